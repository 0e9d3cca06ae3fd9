// Plug-ins of the interface broken on purpose, for the replay host's fault reports; one source
// built twice:
// - VRM_FAULT_IN_CALCULATE (faulting_plugin.dll): Calculate writes through a null pointer for
//   bar 3, so the host must report the fault with its place instead of dying;
// - VRM_FAIL_IN_DLLMAIN (init_fails_plugin.dll): DllMain answers FALSE to the process attach,
//   so Windows refuses to load it, and the host must say that, not "not a module".
#include <windows.h>

#include <cstdint>

#include "plugin/call_convention.h"

extern "C" {

struct {
  uint32_t Size;
  uint32_t Slots[144];
} IntrfProcsRec;

void VRM_STDCALL Init() {}
void VRM_STDCALL OnParamsChange() {}
void VRM_STDCALL ReplaceStr(char**, const char*) {}

volatile int* volatile nowhere = nullptr;

void VRM_STDCALL Calculate(int32_t index) {
#if defined(VRM_FAULT_IN_CALCULATE)
  if (index == 3) *nowhere = 1;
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
