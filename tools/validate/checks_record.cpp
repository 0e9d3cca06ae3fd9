// record.*: how the plug-in treats the record of host callbacks.
#include <windows.h>

#include "tools/validate/chart_play.h"
#include "tools/validate/checks.h"
#include "host/trap_slots.h"

namespace {

CheckResult record_no_slot_writes(const CheckContext& context) {
  return RunGuarded([&] {
    ValidationHost host(context);
    host.Load();
    WideSession(host);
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
    PlayEdgeValueSessions(host);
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
    PlayEdgeValueSessions(host);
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

// A session's host calls as they come with the unknown slots as the host filled them (traps
// with contexts of their own) and with them empty: a plug-in that reads one, even without
// calling it, behaves otherwise. Compared only where two sessions alike agree, so that a
// plug-in that differs from run to run is determinism's concern.
std::vector<std::string> UnknownSlotsSession(const CheckContext& context, bool empty) {
  ValidationHost host(context);
  host.Load();
  if (empty)
    for (int slot = 0; slot < 72; ++slot)
      if (IsTrapSlot(slot)) host.SetSlot(slot, 0, 0);
  ExerciseEntryPoints(host);
  return host.Log();
}

CheckResult record_unknown_slots(const CheckContext& context) {
  return RunGuarded([&] {
    Findings findings;
    const std::vector<std::string> filled = UnknownSlotsSession(context, false);
    if (!FirstDifference(filled, UnknownSlotsSession(context, false), "", "").empty())
      return Findings::Skip("two sessions alike give different host calls (determinism.two_processes judges that)");
    const std::string difference =
        FirstDifference(filled, UnknownSlotsSession(context, true), "with the 57 unknown slots filled", "with them 0");
    if (!difference.empty())
      findings.Fail("the plug-in reads slots this interface does not describe: " + difference);
    return findings.Result();
  });
}

}  // namespace

void AddRecordChecks(std::vector<Check>& checks) {
  checks.push_back({"record.no_slot_writes", "the plug-in never writes the record, Size or any half of any slot, after any entry point", "record.no_writes", &record_no_slot_writes});
  checks.push_back({"record.contexts", "every host routine receives its own slot's current Context, with the contexts changed at a new load, between sessions and before every entry point", "record.context", &record_contexts});
  checks.push_back({"record.inside_entry", "host routines are called only from inside an entry point, on the thread that called it: not between entry points, not from a thread of the plug-in's own, not at the unload", "call.inside_entry attach.unload", &record_inside_entry});
  checks.push_back({"record.unknown_slots", "a session gives the same host calls with the 57 slots this interface does not describe filled as with them 0: the plug-in does not read them", "record.unknown_slots", &record_unknown_slots});
  checks.push_back({"record.read_afresh", "slots changed between two entry points, then before every entry point: each call reaches the routine its slot holds then", "record.read_afresh", &record_read_afresh});
}
