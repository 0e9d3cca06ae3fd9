// presence.*: the seven slots a host may leave empty, emptied in turn. For the five tested on
// Context, Context 0 with the Routine filled (the plug-in must not call) and then the whole
// slot; for ObjectCount and ObjectNameAt, tested on Routine, Routine 0 with the Context filled
// (a call would go to address 0) and then the whole slot. A Context-tested slot with its
// Context filled and its Routine 0 is outside the interface's contract (it leaves to the
// plug-in whether it tests that half too), so it is not tried.
#include "tools/validate/chart_play.h"
#include "tools/validate/checks.h"
#include "tools/validate/crash_context.h"

namespace {

struct SlotForm {
  HostRoutine routine;
  bool withRoutine, withContext;
  const char* text;  // what is empty
};

const std::vector<SlotForm>& Forms() {
  static const std::vector<SlotForm> forms = [] {
    std::vector<SlotForm> all;
    for (HostRoutine routine : {HostRoutine::TimeframeMinutes, HostRoutine::CreateObject, HostRoutine::DeleteObject,
                                HostRoutine::HasObject, HostRoutine::SetObjectProperty}) {
      all.push_back({routine, true, false, "Context 0, Routine filled"});
      all.push_back({routine, false, false, "empty"});
    }
    for (HostRoutine routine : {HostRoutine::ObjectCount, HostRoutine::ObjectNameAt}) {
      all.push_back({routine, false, true, "Routine 0, Context filled"});
      all.push_back({routine, false, false, "empty"});
    }
    return all;
  }();
  return forms;
}

bool TestedOnContext(HostRoutine routine) {
  return routine != HostRoutine::ObjectCount && routine != HostRoutine::ObjectNameAt;
}

std::string FormText(const SlotForm& form) {
  return "slot " + std::to_string(static_cast<int>(form.routine)) + " " + RoutineName(form.routine) + " " + form.text;
}

enum class Phase { Init, Replay, ParamsChange };

// One run of the phase with one slot in one form: no call through the tested half when it is
// 0 (a call through a Routine of 0 faults, and the fault handler names it), no crash.
void RunForm(const CheckContext& context, const SlotForm& form, Phase phase, Findings& findings) {
  NoteStage(FormText(form));
  SetEmptiedSlot(static_cast<int>(form.routine));
  ValidationHost host(context);
  host.Load();
  host.AddObject("My trend line", 46370.5);
  const std::vector<double> bars = ChartBars(15, 6 * 56 * 2);
  auto empty = [&] { host.SetSlot(form.routine, form.withRoutine, form.withContext); };
  // Where the first call through the emptied half came: the entry point and the stage.
  std::string firstCall;
  const int tested = static_cast<int>(form.routine);
  host.onCall = [&firstCall, tested, &form](ChartHost& h, const HostCall& call) {
    const uint32_t half = TestedOnContext(form.routine) ? h.ContextHalf(tested) : h.RoutineHalf(tested);
    if (static_cast<int>(call.routine) != tested || half != 0 || !firstCall.empty()) return;
    const ProgressRecord& progress = Progress();
    firstCall = std::string(progress.entry) + (progress.stage[0] ? std::string(" (") + progress.stage + ")" : "");
  };
  if (phase == Phase::Init) empty();
  host.Init();
  if (phase == Phase::Replay) empty();
  // The calls counted start where the slot was emptied: Init's own count when it was emptied
  // before Init.
  if (phase == Phase::Replay) host.ClearLog();
  PlayChart(host, bars, 15, 4, 1);
  if (phase == Phase::ParamsChange) {
    empty();
    host.ClearLog();
    host.OnParamsChange();
    host.CalculateAll();
  }
  // And with other values than the defaults, at their edges: a call that only some values
  // bring must meet the slot's test too.
  const std::vector<Parameter> declared = host.parameters;
  // A crash there that is no call through the emptied slot is the values' doing, within their
  // bounds.
  NoteStageRule("param.host_owned");
  for (const ValueSet& set : EdgeValueSets(declared)) {
    NoteStage(FormText(form) + ", " + set.name);
    ApplyValues(host, set);
    host.OnParamsChange();
    PlayChart(host, ChartBars(15, 56 * 4), 15, 2, 1);
  }
  const int slot = tested;
  const uint64_t calls = host.callCounts[static_cast<size_t>(slot)];
  const bool testedHalfEmpty = TestedOnContext(form.routine) ? !form.withContext : !form.withRoutine;
  if (testedHalfEmpty && calls > 0)
    findings.Fail(std::string(RoutineName(form.routine)) + " (slot " + std::to_string(slot) + ") was called " +
                      (calls == 1 ? std::string("once") : std::to_string(calls) + " times") + " although its " +
                      (TestedOnContext(form.routine) ? "Context" : "Routine") + " is 0 (" + form.text + ")" +
                      (firstCall.empty() ? "" : ", first in " + firstCall),
                  "", std::nullopt, slot);
  NoteStageRule("");
  host.onCall = nullptr;
  NoteStage("");
  SetEmptiedSlot(-1);
}

// The slot emptied from inside one of the host's own routines: at the first host call of an
// entry point (Calculate(0) of a new bar, or OnParamsChange), as a host may. A plug-in that
// tested the slot once at the start of the entry point and then calls on is caught; one that
// tests before every call makes none.
void RunFormInsideCall(const CheckContext& context, const SlotForm& form, bool inParamsChange, int afterCalls,
                       Findings& findings) {
  const std::string where = inParamsChange ? "OnParamsChange" : "Calculate(0) of a new bar";
  // afterCalls 0: from inside the first call of the slot's own routine.
  const std::string which = afterCalls == 0 ? "own first" : afterCalls == 1 ? "first" : afterCalls == 2 ? "second" : std::to_string(afterCalls) + "th";
  NoteStage(FormText(form) + " from inside the " + which + " host call of " + where);
  SetEmptiedSlot(static_cast<int>(form.routine));
  ValidationHost host(context);
  host.Load();
  host.AddObject("My trend line", 46370.5);
  host.Init();
  const std::vector<double> bars = ChartBars(15, 56 * 4);
  PlayChart(host, bars, 15, 2, 1);
  const int tested = static_cast<int>(form.routine);
  int before = afterCalls == 0 ? -1 : afterCalls;
  uint64_t calls = 0;
  host.onCall = [&](ChartHost& h, const HostCall& call) {
    const uint32_t half = TestedOnContext(form.routine) ? h.ContextHalf(tested) : h.RoutineHalf(tested);
    if (before == 0 && static_cast<int>(call.routine) == tested && half == 0) ++calls;
    if (before > 0 && --before == 0) host.SetSlot(form.routine, form.withRoutine, form.withContext);
    if (before < 0 && static_cast<int>(call.routine) == tested) {
      before = 0;
      host.SetSlot(form.routine, form.withRoutine, form.withContext);
    }
  };
  if (inParamsChange) host.OnParamsChange();
  else host.AppendBar(bars.back() + 15.0 / 1440.0);
  host.onCall = nullptr;
  if (calls > 0)
    findings.Fail(std::string(RoutineName(form.routine)) + " (slot " + std::to_string(tested) + ") was called " +
                      (calls == 1 ? std::string("once") : std::to_string(calls) + " times") + " in " + where +
                      " after the host emptied it (" + form.text + ") from inside its " + which + " host call there: the test comes before every call",
                  inParamsChange ? "OnParamsChange" : "Calculate", inParamsChange ? std::nullopt : std::optional<int32_t>(0), tested);
  NoteStage("");
  SetEmptiedSlot(-1);
}

CheckResult Presence(const CheckContext& context, Phase phase) {
  return RunGuarded([&] {
    Findings findings;
    if (phase == Phase::ParamsChange) {
      ValidationHost probe(context);
      probe.Load();
      if (!probe.HasOnParamsChange()) return Findings::Skip("OnParamsChange is not exported");
    }
    for (const SlotForm& form : Forms()) RunForm(context, form, phase, findings);
    // Emptied from inside a host routine: in a new bar's Calculate for the replay, in
    // OnParamsChange for its own phase.
    if (phase != Phase::Init)
      for (const SlotForm& form : Forms())
        if (form.withContext || form.withRoutine)
          for (int afterCalls : {0, 1, 2, 3}) RunFormInsideCall(context, form, phase == Phase::ParamsChange, afterCalls, findings);
    return findings.Result();
  });
}

CheckResult presence_init(const CheckContext& context) { return Presence(context, Phase::Init); }
CheckResult presence_replay(const CheckContext& context) { return Presence(context, Phase::Replay); }
CheckResult presence_params_change(const CheckContext& context) { return Presence(context, Phase::ParamsChange); }

}  // namespace

void AddPresenceChecks(std::vector<Check>& checks) {
  checks.push_back({"presence.init", "the seven optional slots emptied in turn (tested half alone, then whole) from before Init: no call through them, no crash", "record.presence", &presence_init});
  checks.push_back({"presence.replay", "the same, emptied after Init, for a replay", "record.presence", &presence_replay});
  checks.push_back({"presence.params_change", "the same, emptied after a replay, for OnParamsChange and the replay after it", "record.presence", &presence_params_change});
}
