// A host of our own for plug-ins of this interface: it fills the callback slots with its own
// routines, keeps a chart (bars, bar period, object list) and a parameter list, and records the
// calls it receives. The tests script scenarios with it, the replay tool plays whole charts.
//
// It keeps every promise a host makes to the plug-in: object names are copied, deleting the
// object at index i leaves lower indices as they were, a name returned by ObjectNameAt stays
// valid until the next host call (and no longer: the next call poisons it, the one after frees it, so a
// plug-in that holds on to it is caught), and parameter addresses are kept for writing values.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/chart_objects.h"
#include "host/plugin_module.h"

// The host's value codes, written down on this side independently of the plug-in's headers,
// so that a wrong code on either side shows up in a test.
namespace HostCode {
constexpr int32_t ParamKindInteger = 1, ParamKindChoice = 5, ParamKindGroup = 9,
                  ParamKindColor = 11;
constexpr int32_t ObjectKindVerticalLine = 1;
constexpr int32_t PropColor = 6, PropStyle = 7, PropWidth = 8;
}  // namespace HostCode

// The slots a plug-in of ours uses, with the routine names a log shows.
enum class HostRoutine : int {
  DeclareParameter = 1,
  AddParameterChoice = 2,
  SetParameterBounds = 3,
  SetDisplayName = 6,
  SetupCall7 = 7,
  SetupCall11 = 11,
  BarTime = 35,
  BarCount = 36,
  TimeframeMinutes = 39,
  CreateObject = 42,
  DeleteObject = 43,
  HasObject = 44,
  SetObjectProperty = 46,
  ObjectCount = 53,
  ObjectNameAt = 54,
};
const char* RoutineName(HostRoutine routine);
// The bytes of the routine's argument list, context included, which it removes on return.
uint32_t ArgumentBytes(HostRoutine routine);
constexpr std::array<HostRoutine, 15> AllRoutines = {
    HostRoutine::DeclareParameter, HostRoutine::AddParameterChoice,
    HostRoutine::SetParameterBounds, HostRoutine::SetDisplayName, HostRoutine::SetupCall7,
    HostRoutine::SetupCall11, HostRoutine::BarTime, HostRoutine::BarCount,
    HostRoutine::TimeframeMinutes, HostRoutine::CreateObject, HostRoutine::DeleteObject,
    HostRoutine::HasObject, HostRoutine::SetObjectProperty, HostRoutine::ObjectCount,
    HostRoutine::ObjectNameAt};

// One call the host received: the routine, the context it was passed, and its arguments
// written as a call, e.g. CreateObject("VRM_09_00_46377", 1, 0, 46377.375, 0, 0, 0, 0, 0).
struct HostCall {
  HostRoutine routine;
  uint32_t context;
  std::string text;
};

struct Parameter {
  std::string name;
  int32_t kind = 0;
  void* variable = nullptr;
  bool bounded = false;
  double low = 0, high = 0;
  std::vector<std::string> choices;
  // The texts as the plug-in passed them: a host may keep these pointers for as long as the
  // module is loaded, and read them again.
  const char* namePointer = nullptr;
  std::vector<const char*> choicePointers;
};

// Where the names that ObjectNameAt hands out live, when a host wants them elsewhere than
// in its default poisoned blocks: Lend places a copy, Retire ends the last one's validity.
class NameLender {
 public:
  virtual ~NameLender() = default;
  virtual const char* Lend(const std::string& name, int32_t index) = 0;
  virtual void Retire() = 0;
};

class ChartHost {
 public:
  ChartHost();
  ~ChartHost();
  ChartHost(const ChartHost&) = delete;
  ChartHost& operator=(const ChartHost&) = delete;

  // --- the module ---
  bool Load(const std::string& path, std::string& error);
  // A module this host does not load or unload itself (one linked into the program).
  void Use(const PluginModule& module) { module_ = module; }
  void Unload(UnloadReport* report = nullptr);
  const PluginModule& Module() const { return module_; }
  uint32_t RecordSize() const { return module_.Record[0]; }

  // --- the slots ---
  // The context this host puts into a slot: distinct and non-zero for every slot.
  static uint32_t ContextFor(int slot) { return 0xC0DE0000u + static_cast<uint32_t>(slot); }
  void Fill(HostRoutine routine);             // both halves
  void FillAll();                             // the fifteen slots
  void FillRoutineOnly(HostRoutine routine);  // Context stays 0
  void FillContextOnly(HostRoutine routine);  // Routine stays 0
  void Empty(HostRoutine routine);
  uint32_t& RoutineHalf(int slot) { return module_.Record[1 + 2 * slot]; }
  uint32_t& ContextHalf(int slot) { return module_.Record[2 + 2 * slot]; }

  // --- the chart ---
  // Bars oldest first, as a chart file lists them; BarTime(0) answers with the last one.
  std::vector<double> bars;
  int32_t period = 15;
  ChartObjects objects;
  const ChartObject* Find(std::string_view name) const;
  void AddObject(const std::string& name, double time = 0.0);  // e.g. an object the user drew
  std::vector<std::string> ObjectNames() const;

  // --- behaviours a scenario can change ---
  // A name lent by ObjectNameAt is a fresh block, poisoned at the next host call and freed at
  // the one after, so that a plug-in holding on to it reads '#' (never the next name, which a
  // block handed out again would hold) and is caught. Off, the host lends its own copy of the
  // name, as a fast host would (benchmarks, long replays).
  bool poisonLentNames = true;
  NameLender* lender = nullptr;  // when set, it lends the names instead (not owned)
  std::optional<int32_t> objectCountAnswer;        // answer other than the list's size
  std::set<int32_t> nullNameAt;                    // ObjectNameAt gives null for these indices
  std::function<uint32_t(bool exists)> hasObjectAnswer;  // default: 1 or 0
  // Runs as every host routine counts its call, before it carries it out; a plain function,
  // cheap enough for the longest replay.
  void (*onEnter)(HostRoutine) = nullptr;
  // Runs as every host routine ends its call, after onCall.
  void (*onLeave)(HostRoutine) = nullptr;

  // Runs first in every host routine that takes a text, for each text passed (not null; its
  // role: "name", "choice"), before the routine reads it: a host as strict as the contract
  // allows ends the call there when the text is one the plug-in may not pass.
  void (*checkText)(HostRoutine routine, const char* text, const char* role) = nullptr;
  // Runs inside every host routine, after the call is recorded and carried out.
  std::function<void(ChartHost&, const HostCall&)> onCall;
  // The raw arguments of the call in progress, for an onCall that checks what the plug-in
  // passed: the name pointer as passed, a copy of its text, the integer and double arguments,
  // and the answer given.
  struct RawCall {
    const char* name = nullptr;
    std::string nameText;
    int32_t integer = 0;  // index, kind or property
    int32_t window = 0;
    std::array<double, 6> values{};
    int32_t countAnswer = 0;
    const char* lent = nullptr;  // what ObjectNameAt returned
    const void* variable = nullptr;  // DeclareParameter's address
    std::string choiceText;          // AddParameterChoice's choice
    double answer = 0;  // what BarTime, BarCount, TimeframeMinutes and HasObject return
  } raw;

  // --- the parameter list and values ---
  std::string displayName;
  const char* displayNamePointer = nullptr;  // as the plug-in passed it
  std::vector<Parameter> parameters;
  const Parameter* FindParameter(const std::string& name) const;
  // Writes a value through the address the plug-in declared, as a host's dialog does.
  void SetValue(const std::string& name, int64_t value);
  int64_t Value(const std::string& name) const;

  // --- the plug-in's entry points ---
  void Init() { module_.Init(); }
  void Calculate(int32_t index) { module_.Calculate(index); }
  void OnParamsChange() {  // nothing when the module does not export it
    if (module_.OnParamsChange != nullptr) module_.OnParamsChange();
  }
  // History load: every bar from the oldest to the newest.
  void CalculateAll();
  // A new newest bar arrives: indices shift and the host calls Calculate(0).
  void AppendBar(double time);

  // --- what the host saw ---
  bool logging = true;  // the text log; counts are always kept
  std::vector<HostCall> calls;
  std::array<uint64_t, 72> callCounts{};
  uint64_t linesCreated = 0, objectsDeleted = 0;
  // Breaches of the host's side of the contract that a plug-in committed (bar index out of
  // range, a name not found); tests expect none.
  std::vector<std::string> contractBreaches;
  // With contextsApart, a routine passed a context other than its slot's goes here instead.
  bool contextsApart = false;
  struct ContextBreach {
    HostRoutine routine;
    std::string text;
  };
  std::vector<ContextBreach> contextBreaches;
  // CreateObject calls over a name the chart already held (refused, as a chart refuses them).
  // Only a breach where the plug-in could have asked HasObject first.
  std::vector<std::string> refusedCreates;
  std::vector<std::string> CallTexts() const;
  std::vector<std::string> CallTexts(HostRoutine only) const;
  void ClearLog();

  // The routines' bodies; public for the stdcall trampolines only.
  // Counts the call and checks its context; builds the log text only when logging, so that a
  // long replay pays nothing for it.
  template <typename MakeText>
  void Record(HostRoutine routine, uint32_t context, MakeText&& makeText) {
    Count(routine, context);
    if (logging || onCall) current_ = HostCall{routine, context, makeText()};
    if (logging) calls.push_back(current_);
  }
  // Both run in every host call, bar routines of a long replay too: the common case (nothing
  // watching, the slot's own context, no name lent) is a few compares, the rest out of line.
  void Count(HostRoutine routine, uint32_t context) {
    if (onEnter != nullptr) onEnter(routine);
    ++callCounts[static_cast<size_t>(routine)];
    if (context != ContextHalf(static_cast<int>(routine))) WrongContext(routine, context);
  }
  void EndCall(HostRoutine routine) {
    // A name lent by ObjectNameAt is valid only until the next host call: this is that call.
    if (routine != HostRoutine::ObjectNameAt && (lender != nullptr || retiredName_ != nullptr || lentName_ != nullptr))
      ReleaseLentName();
    if (onCall) onCall(*this, current_);
    if (onLeave != nullptr) onLeave(routine);
  }
  void WrongContext(HostRoutine routine, uint32_t context);
  // Nothing watches or logs the calls and no lent name waits to be released: a valid call
  // then only needs counting and answering, which the routines that run on every bar or for
  // every object of a walk do straight away.
  bool Unwatched() const {
    return !logging && !onCall && onEnter == nullptr && onLeave == nullptr && lender == nullptr &&
           retiredName_ == nullptr && lentName_ == nullptr;
  }
  // Whether a call may take the short way: nothing watches, and it carries its slot's context.
  // The short way counts the call itself (CountShort) once its own arguments are valid too.
  bool ShortWay(HostRoutine routine, uint32_t context) {
    return Unwatched() && context == ContextHalf(static_cast<int>(routine));
  }
  void CountShort(HostRoutine routine) { ++callCounts[static_cast<size_t>(routine)]; }
  void ReleaseLentName();
  const char* LendName(const std::string& name, int32_t index);
  int IndexOf(std::string_view name) const { return objects.IndexOf(name); }

 private:
  PluginModule module_;
  HostCall current_{};
  char* lentName_ = nullptr;  // the text ObjectNameAt handed out, valid until the next call
  char* retiredName_ = nullptr;  // the one before, poisoned, freed at the next call
  friend struct HostRoutines;
};

// Formats a double exactly and shortest (round-trip), as the call log writes it.
std::string FormatDouble(double value);
// "0xC0DE0024": a context or a slot's word, as the call log and the tools' reports write it.
std::string Hex(uint32_t value);
