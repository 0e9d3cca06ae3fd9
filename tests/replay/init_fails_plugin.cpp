// A plug-in whose initialisation fails: DllMain answers FALSE to the process attach, so
// Windows refuses to load it; the replay host must say that, not "not a module".
#include <windows.h>

#include <cstdint>

#include "plugin/call_convention.h"

extern "C" {

struct {
  uint32_t Size;
  uint32_t Slots[144];
} IntrfProcsRec;

void VRM_STDCALL Init() {}
void VRM_STDCALL Calculate(int32_t) {}
void VRM_STDCALL OnParamsChange() {}
void VRM_STDCALL ReplaceStr(char**, const char*) {}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) { return reason != DLL_PROCESS_ATTACH; }
}
