// The validator's host: our chart host with every entry point called through the stack
// probe (so a wrong calling convention or a clobbered register is measured, then repaired, and
// the check carries on), the 57 unknown slots holding traps, the record watched for writes,
// and the progress of every call kept in the record shared with the validator.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/chart_host.h"
#include "host/guarded_names.h"
#include "host/stack_probe.h"
#include "tools/validate/check.h"
#include "tools/validate/process_state.h"

// Ends a check early with its result (a trap reached, the plug-in not loadable). Thrown in
// the validator's own code only, never through the plug-in's frames.
struct CheckEnded {
  CheckResult result;
};

enum class EntryPoint { Init, Calculate, OnParamsChange, ReplaceStr };

// The stack of a thread, from its reserved bottom to its top.
struct StackRange {
  const char* low = nullptr;
  const char* high = nullptr;
  bool Holds(const void* address) const { return address >= low && address < high; }
};
StackRange ThisStack();

const char* EntryName(EntryPoint entry);
uint32_t ExpectedBytes(EntryPoint entry);  // the argument bytes it must remove: 0, 4, 0, 8

class ValidationHost : public ChartHost {
 public:
  explicit ValidationHost(const CheckContext& context);
  ~ValidationHost();

  // Loads the plug-in (or another file of this interface); the record is made writable if it
  // is not, and the slots are filled. Away from the preferred base: the module's preferred
  // range is reserved first, as address-space layout randomisation leaves it taken.
  void Load(bool awayFromPreferredBase = false);
  void Load(const std::string& path, bool awayFromPreferredBase = false);
  void Unload();
  // The fifteen routines, the traps, and a fresh copy of the record to watch for writes.
  void FillSlots();
  // Changes a slot as a host may between two entry points: each half filled with this host's
  // routine and context, or 0; or given values.
  void SetSlot(HostRoutine routine, bool withRoutine, bool withContext);
  void SetSlot(int slot, uint32_t routine, uint32_t context);
  uintptr_t Base() const { return reinterpret_cast<uintptr_t>(Module().handle); }
  uintptr_t PreferredBase() const { return preferredBase_; }

  bool HasOnParamsChange() const { return Module().OnParamsChange != nullptr; }
  bool HasReplaceStr() const { return Module().ReplaceStr != nullptr; }

  // The entry points, through the probe; each ends the check (CheckEnded) when the plug-in
  // reached a trap.
  void Init();
  void Calculate(int32_t index);
  void OnParamsChange();  // nothing when not exported
  void ReplaceStr(char** target, const char* text);
  void CalculateAll();            // history: oldest bar to newest
  void AppendBar(double time);    // a new newest bar, then Calculate(0)

  // Runs after every entry point, with its text ("Calculate(5)"), before the findings are
  // collected.
  std::function<void(const std::string&)> afterEntry;

  // How the entry points are called.
  uint32_t alignment = 0;     // the stack pointer at the call, modulo 16
  bool onOtherThread = false; // each call from a thread of its own, with another thread
                              // started and ended around it

  // Names lent by ObjectNameAt on guard pages instead of stable copies.
  void GuardLentNames();
  // ReplaceStr's texts handed over on pages of their own, read-only during the call and
  // inaccessible once it returned, instead of the caller's own text.
  void GuardReplaceTexts();
  const GuardedNameLender* ReplaceTexts() const { return replaceTexts_.get(); }
  const GuardedNameLender* Guarded() const { return guarded_.get(); }

  // Routes the fifteen slots through forwarding stubs (with new contexts when `newContexts`),
  // so that every later host call shows whether it came through its slot as the slot stands
  // and what the plug-in does to the stack after the routine returns.
  void RouteThroughForwarders(bool newContexts);
  // Before every entry point, each offered slot moved as a host may between two entry points:
  // its Routine to the other of two banks of forwarding stubs (a call through the stub it held
  // before is a stale one), its Context to another non-zero value of the host's.
  bool moveRoutines = false, moveContexts = false;
  void MoveSlots();
  int ForwardBank() const { return forwardBank_; }
  // What the watches below found: a text naming the culprit, and the slot it concerns.
  struct SlotFinding {
    std::string text;
    std::optional<int32_t> slot;
  };
  std::vector<SlotFinding> staleCalls;       // a routine reached other than through its slot
  std::vector<SlotFinding> cleanupBreaches;  // the plug-in adjusts the stack after a routine
  // A host routine called with the stack pointer, x87 control word, MXCSR or x87 register
  // stack other than a caller owes it; first occurrence per routine and kind.
  std::vector<SlotFinding> callStateBreaches;

  // The plug-in's breaches of the host's contract, each with the entry point in progress:
  // the chart host's (bar indices, missing names, undeclared parameters) and CreateObject over
  // a name the chart held while HasObject was there to ask.
  struct Breach {
    std::string text;  // ends "in Calculate(5)"
    EntryPoint entry;
    std::optional<int32_t> bar;
  };
  std::vector<Breach> breaches;

  // What the probe and the record watch found, first occurrence of each kind per entry point.
  std::vector<SlotFinding> stackBreaches, registerBreaches, slotWrites;

  // The machine state an entry point handed back (the module entry at attach and detach
  // included), and the parameter variables it wrote after Init: first occurrence of each kind
  // per entry point (per variable for the variables). `entry` is the report's entry point.
  struct StateFinding {
    std::string text;
    std::string entry;  // "Calculate", "module entry"
    std::optional<int32_t> bar;
  };
  std::vector<StateFinding> x87Breaches, mxcsrBreaches, directionBreaches, variableWrites;
  // Host routines called while no entry point ran or from a thread other than the one that
  // runs the entry point, first occurrence per routine and kind; and the first fault raised
  // while the module unloaded (its detach handler).
  // Threads of the plug-in's own add to them: read them through OutsideCalls().
  std::vector<std::string> outsideCalls;
  std::vector<std::string> OutsideCalls() const;
  std::vector<std::string> unloadFaults;
  // The host's process state (process_state.h) an entry point or the module entry left
  // changed, first occurrence of each change per entry point; put back at once.
  std::vector<StateFinding> processBreaches;
  // Faults raised while Windows notified the module of a thread the host started or ended
  // (its entry or a TLS callback at thread attach or detach), which the loader swallows.
  std::vector<std::string> threadNotificationFaults;
  // What the module entry did at thread attach, thread detach and process detach, which the
  // loader calls it for through a wrapper of the host's: a result other than 1, the bytes it
  // removed, the registers it kept; and a record changed by a thread notification. First per rule.
  struct EntryBreach {
    std::string rule, text;
  };
  std::vector<EntryBreach> entryBreaches;
  void NoteEntryBreach(const char* rule, const std::string& text);
  // What the plug-in left running or hooked after each unload (process_state.h).
  std::vector<std::string> leftAfterUnload;
  // Starts a thread of the host's and ends it, so that the module sees thread attach and
  // detach now.
  void StartAndEndThread();
  // After a thread notification: the record as the host wrote it, put back if it is not
  // (noted under attach.success).
  void ExpectRecordAfterNotification();
  // Writes a value as the chart host does and notes it as the host's; a variable on this
  // thread's stack is left alone (init.parameters reports it), as writing there would change
  // the validator's own frames.
  void SetValue(const std::string& name, int64_t value);
  // The call log as one text per call, for comparing two runs.
  std::vector<std::string> Log() const { return CallTexts(); }

  const CheckContext& context;

 private:
  void Call(EntryPoint entry, std::optional<int32_t> bar, const std::vector<uint32_t>& items);
  void NoteMachineState(int entryIndex, const std::string& entryText, const std::string& entryName,
                        std::optional<int32_t> bar, const ProbeCall& call);
  void NoteProcessState(const ProcessState& before, const std::string& entryText, const std::string& entryName,
                        std::optional<int32_t> bar);
  void TakeVariables();  // what Init left in the variables, as the host's from now on
  void CompareVariables(const std::string& entryText, const std::string& entryName, std::optional<int32_t> bar);
  struct HostValue {
    void* variable;
    std::string name;
    uint32_t value;
  };
  std::vector<HostValue> hostValues_;
  StackRange entryStack_;  // of the thread that ran the last entry point
  std::set<const void*> variableNoted_;
  void WatchRecord(EntryPoint entry, std::optional<int32_t> bar);
  void GuardSlot(int slot);
  void CollectBreaches(EntryPoint entry, std::optional<int32_t> bar);
  std::vector<uint32_t> filled_;  // the record as the host filled it
  std::vector<DWORD> threadsBeforeLoad_;
  int forwardBank_ = 0;
  uint32_t moves_ = 0;
  ModuleRange range_;
  std::set<std::string> processNoted_;  // "entry|change kind" already noted
  uintptr_t preferredBase_ = 0;
  void* reservation_ = nullptr;
  std::unique_ptr<NameLender> interned_;
  std::unique_ptr<GuardedNameLender> guarded_, replaceTexts_;
  // Per entry point (the four exports, then the module entry at attach and at detach): the
  // stack, registers, slot writes, x87 control word, x87 stack, MXCSR, direction flag already
  // noted.
  bool noted_[6][7] = {};
};

// Whether `address` lies in the stack of the calling thread, whose frames die with the call:
// no home for a parameter variable, and no place the host writes into.
bool OnThisStack(const void* address);

// "Calculate(5)", "Init".
std::string EntryText(EntryPoint entry, std::optional<int32_t> bar);
