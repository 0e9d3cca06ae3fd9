// A plug-in of the interface that faults on purpose: Calculate writes through a null pointer
// for bar 3, so the replay host must report the fault with its place instead of dying.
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
  if (index == 3) *nowhere = 1;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
}
