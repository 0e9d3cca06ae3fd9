// record.*: how the plug-in treats the record of host callbacks.
#include <windows.h>

#include "tools/validate/chart_play.h"
#include "tools/validate/checks.h"

namespace {

CheckResult record_no_slot_writes(const CheckContext& context) {
  return RunGuarded([&] {
    ValidationHost host(context);
    host.Load();
    ExerciseEntryPoints(host);
    Findings findings;
    for (const ValidationHost::SlotFinding& write : host.slotWrites)
      findings.Fail(write.text, write.text.substr(0, write.text.find_first_of("( ")), std::nullopt, write.slot);
    return findings.Result();
  });
}

CheckResult record_contexts(const CheckContext& context) {
  return RunGuarded([&] {
    ValidationHost host(context);
    host.Load();
    ExerciseEntryPoints(host);
    // And once more with every context changed, so that a context kept from Init shows.
    host.RouteThroughForwarders(true);
    host.ClearLog();
    ExerciseEntryPoints(host);
    // And with every context moved before every entry point, with other values and another
    // period, so that a context kept from any earlier entry point shows.
    host.moveContexts = true;
    for (const ValueSet& set : EdgeValueSets(host.parameters)) {
      ApplyValues(host, set);
      host.OnParamsChange();
      PlayChart(host, ChartBars(60, 24 * 10), 60, 3, 1);
    }
    host.Init();
    host.moveContexts = false;
    Findings findings;
    for (const ChartHost::ContextBreach& breach : host.contextBreaches)
      findings.Fail(breach.text, "", std::nullopt, static_cast<int32_t>(breach.routine));
    return findings.Result();
  });
}

CheckResult record_read_afresh(const CheckContext& context) {
  return RunGuarded([&] {
    ValidationHost host(context);
    host.Load();
    host.Init();
    const std::vector<double> bars = ChartBars(15, 6 * 56);
    PlayChart(host, bars, 15, 4, 1);
    // Between two entry points every slot gets a new routine: the next calls must reach it.
    host.RouteThroughForwarders(false);
    host.OnParamsChange();
    host.CalculateAll();
    host.AppendBar(bars.back() + 15.0 / 1440.0);
    host.Init();
    // And a new one before every entry point, with other values and another period, so that
    // a routine kept from any earlier entry point shows.
    host.moveRoutines = true;
    for (const ValueSet& set : EdgeValueSets(host.parameters)) {
      ApplyValues(host, set);
      host.OnParamsChange();
      PlayChart(host, ChartBars(60, 24 * 10), 60, 3, 1);
    }
    host.Init();
    host.moveRoutines = false;
    Findings findings;
    for (const ValidationHost::SlotFinding& call : host.staleCalls) findings.Fail(call.text, "", std::nullopt, call.slot);
    return findings.Result();
  });
}

CheckResult record_inside_entry(const CheckContext& context) {
  return RunGuarded([&] {
    ValidationHost host(context);
    host.Load();
    ExerciseEntryPoints(host);
    // A thread the plug-in started may call a moment later: it is given that moment, and
    // the unload, where a detach handler may call too.
    Sleep(100);
    host.Unload();
    Findings findings;
    for (const std::string& call : host.OutsideCalls())
      findings.Fail(Rule{call.find("at process detach") != std::string::npos ? "attach.unload" : "call.inside_entry"}, call);
    return findings.Result();
  });
}

}  // namespace

void AddRecordChecks(std::vector<Check>& checks) {
  checks.push_back({"record.no_slot_writes", "the plug-in never writes the record, Size or any half of any slot, after any entry point", "record.no_writes", &record_no_slot_writes});
  checks.push_back({"record.contexts", "every host routine receives its own slot's current Context, with the contexts changed at a new load, between sessions and before every entry point", "record.context", &record_contexts});
  checks.push_back({"record.inside_entry", "host routines are called only from inside an entry point, on the thread that called it: not between entry points, not from a thread of the plug-in's own, not at the unload", "call.inside_entry attach.unload", &record_inside_entry});
  checks.push_back({"record.read_afresh", "slots changed between two entry points, then before every entry point: each call reaches the routine its slot holds then", "record.read_afresh", &record_read_afresh});
}
