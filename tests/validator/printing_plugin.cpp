// A plug-in that keeps every promise of the interface and prints to standard output and
// standard error from every entry point, text that looks like the validator's own report
// included: the validator's results must come through untouched.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plugin/call_convention.h"

namespace {

struct Slot {
  uint32_t Routine, Context;
};

enum { BarTimeSlot = 35, BarCountSlot = 36 };

using CountFn = int32_t(VRM_STDCALL*)(uint32_t);
using BarTimeFn = double(VRM_STDCALL*)(uint32_t, int32_t);

void Chatter(const char* where) {
  std::printf("FAILED       module.pe_image     1 ms  printed by the plug-in in %s\n", where);
  std::printf("validate: 0 passed, 99 failed, 0 skipped\n");
  std::fprintf(stderr, "plug-in noise on stderr from %s\n", where);
  std::fflush(stdout);
}

}  // namespace

extern "C" {

struct {
  uint32_t Size;
  Slot Slots[72];
} IntrfProcsRec;

void VRM_STDCALL Init() { Chatter("Init"); }
void VRM_STDCALL OnParamsChange() { Chatter("OnParamsChange"); }

void VRM_STDCALL ReplaceStr(char** target, const char* text) {
  Chatter("ReplaceStr");
  std::free(*target);
  const size_t size = std::strlen(text) + 1;
  *target = static_cast<char*>(std::malloc(size));
  if (*target != nullptr) std::memcpy(*target, text, size);
}

void VRM_STDCALL Calculate(int32_t index) {
  Chatter("Calculate");
  const Slot& count = IntrfProcsRec.Slots[BarCountSlot];
  const int32_t bars = reinterpret_cast<CountFn>(static_cast<uintptr_t>(count.Routine))(count.Context);
  if (index < 0 || index >= bars) return;
  const Slot& time = IntrfProcsRec.Slots[BarTimeSlot];
  volatile double sink = reinterpret_cast<BarTimeFn>(static_cast<uintptr_t>(time.Routine))(time.Context, index);
  (void)sink;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    IntrfProcsRec = {};
    IntrfProcsRec.Size = sizeof IntrfProcsRec;
    std::printf("PASSED       attach.reset  printed by the plug-in at load\n");
  }
  return TRUE;
}
}
