// Plug-ins of the interface for the replay host's own tests, broken on purpose or odd in a
// way a host must handle; one source built several times:
// - VRM_FAULT_IN_CALCULATE (faulting_plugin.dll): Calculate writes through a null pointer for
//   bar 3, so the host must report the fault with its place instead of dying;
// - VRM_FAULT_IN_NEWEST (newest_fault_plugin.dll): Calculate(0) faults once the chart has 25
//   bars, which during a stream is a new newest bar: the report must name that bar;
// - VRM_FAIL_IN_DLLMAIN (init_fails_plugin.dll): DllMain answers FALSE to the process attach,
//   so Windows refuses to load it, and the host must say that, not "not a module";
// - VRM_EIGHT_BIT_NAMES (eight_bit_plugin.dll): a correct plug-in whose parameter and choice
//   names are Windows-1252 texts ("St\xE4rke"), as a plug-in's 8-bit texts are.
#include <windows.h>

#include <cstdint>

#include "plugin/call_convention.h"

namespace {

enum { DeclareParameterSlot = 1, AddParameterChoiceSlot = 2, SetParameterBoundsSlot = 3, SetDisplayNameSlot = 6,
       BarCountSlot = 36 };

}  // namespace

struct HostRecord {
  uint32_t Size;
  uint32_t Slots[144];
};
extern "C" {
HostRecord IntrfProcsRec;
}

namespace {

template <typename Fn>
Fn Routine(int slot) {
  return reinterpret_cast<Fn>(IntrfProcsRec.Slots[2 * slot]);
}
uint32_t Context(int slot) { return IntrfProcsRec.Slots[2 * slot + 1]; }

int32_t strength = 0, size = 0;

}  // namespace

extern "C" {

void VRM_STDCALL Init() {
#if defined(VRM_EIGHT_BIT_NAMES)
  using Declare = void(VRM_STDCALL*)(uint32_t, const char*, int32_t, void*);
  using Choice = void(VRM_STDCALL*)(uint32_t, const char*, const char*);
  using Bounds = void(VRM_STDCALL*)(uint32_t, const char*, double, double);
  using Name = void(VRM_STDCALL*)(uint32_t, const char*);
  Routine<Name>(SetDisplayNameSlot)(Context(SetDisplayNameSlot), "Eight-bit names");
  Routine<Declare>(DeclareParameterSlot)(Context(DeclareParameterSlot), "St\xE4rke", 1, &strength);
  Routine<Bounds>(SetParameterBoundsSlot)(Context(SetParameterBoundsSlot), "St\xE4rke", 1, 9);
  Routine<Declare>(DeclareParameterSlot)(Context(DeclareParameterSlot), "Gr\xF6\xDF" "e", 5, &size);
  Routine<Choice>(AddParameterChoiceSlot)(Context(AddParameterChoiceSlot), "Gr\xF6\xDF" "e", "klein");
  Routine<Choice>(AddParameterChoiceSlot)(Context(AddParameterChoiceSlot), "Gr\xF6\xDF" "e", "gro\xDF");
  strength = 5;
  size = 0;
#endif
}
void VRM_STDCALL OnParamsChange() {}
void VRM_STDCALL ReplaceStr(char**, const char*) {}

volatile int* volatile nowhere = nullptr;

void VRM_STDCALL Calculate(int32_t index) {
#if defined(VRM_FAULT_IN_CALCULATE)
  if (index == 3) *nowhere = 1;
#elif defined(VRM_FAULT_IN_NEWEST)
  using Count = int32_t(VRM_STDCALL*)(uint32_t);
  if (index == 0 && Routine<Count>(BarCountSlot)(Context(BarCountSlot)) == 25) *nowhere = 1;
#else
  (void)index;
#endif
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
#if defined(VRM_FAIL_IN_DLLMAIN)
  return reason != DLL_PROCESS_ATTACH;
#else
  (void)reason;
  return TRUE;
#endif
}
}
