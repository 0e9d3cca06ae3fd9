// The validator's host: our chart host with every entry point called through the stack
// probe (so a wrong calling convention or a clobbered register is measured, then repaired, and
// the check carries on), the 57 unknown slots holding traps, the record watched for writes,
// and the progress of every call kept in the result file.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/chart_host.h"
#include "host/guarded_names.h"
#include "tools/validate/check.h"

// Ends a check early with its result (a trap reached, the plug-in not loadable). Thrown in
// the validator's own code only, never through the plug-in's frames.
struct CheckEnded {
  CheckResult result;
};

enum class EntryPoint { Init, Calculate, OnParamsChange, ReplaceStr };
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

  // How the entry points are called.
  uint32_t alignment = 0;     // the stack pointer at the call, modulo 16
  bool onOtherThread = false; // each call from a thread of its own, with another thread
                              // started and ended around it

  // Names lent by ObjectNameAt on guard pages instead of stable copies.
  void GuardLentNames();
  const GuardedNameLender* Guarded() const { return guarded_.get(); }

  // Routes the fifteen slots through forwarding stubs (with new contexts when `newContexts`),
  // so that every later host call shows whether it came through its slot as the slot stands
  // and what the plug-in does to the stack after the routine returns.
  void RouteThroughForwarders(bool newContexts);
  // What the watches below found: a text naming the culprit, and the slot it concerns.
  struct SlotFinding {
    std::string text;
    std::optional<int32_t> slot;
  };
  std::vector<SlotFinding> staleCalls;       // a routine reached other than through its slot
  std::vector<SlotFinding> cleanupBreaches;  // the plug-in adjusts the stack after a routine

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
  // The call log as one text per call, for comparing two runs.
  std::vector<std::string> Log() const { return CallTexts(); }

  const CheckContext& context;

 private:
  void Call(EntryPoint entry, std::optional<int32_t> bar, const std::vector<uint32_t>& items);
  void WatchRecord(EntryPoint entry, std::optional<int32_t> bar);
  void CollectBreaches(EntryPoint entry, std::optional<int32_t> bar);
  std::vector<uint32_t> filled_;  // the record as the host filled it
  uintptr_t preferredBase_ = 0;
  void* reservation_ = nullptr;
  std::unique_ptr<NameLender> interned_;
  std::unique_ptr<GuardedNameLender> guarded_;
  bool noted_[4][3] = {};  // per entry point: stack, registers, slot writes already noted
};

// "Calculate(5)", "Init".
std::string EntryText(EntryPoint entry, std::optional<int32_t> bar);
