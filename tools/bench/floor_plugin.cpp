// The floor for the benchmark: a plug-in of the same interface that makes exactly the host
// calls any plug-in of ours must make on a bar that draws nothing, and no other work. The gap
// between it and Varnostrelium.dll is the cost of the indicator's own work.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "plugin/call_convention.h"

namespace {

struct Slot {
  uint32_t Routine, Context;
};

enum { BarTimeSlot = 35, BarCountSlot = 36, TimeframeMinutesSlot = 39 };

using CountFn = int32_t(VRM_STDCALL*)(uint32_t);
using BarTimeFn = double(VRM_STDCALL*)(uint32_t, int32_t);

}  // namespace

extern "C" {

struct {
  uint32_t Size;
  Slot Slots[72];
} IntrfProcsRec;

void VRM_STDCALL Init() {}
void VRM_STDCALL OnParamsChange() {}
// What every plug-in's ReplaceStr must do: the text copied into a block of its own, the old
// block released.
void VRM_STDCALL ReplaceStr(char** target, const char* text) {
  std::free(*target);
  const size_t size = std::strlen(text) + 1;
  *target = static_cast<char*>(std::malloc(size));
  if (*target != nullptr) std::memcpy(*target, text, size);
}

void VRM_STDCALL Calculate(int32_t index) {
  const Slot& period = IntrfProcsRec.Slots[TimeframeMinutesSlot];
  if (period.Context != 0 && period.Routine != 0)
    reinterpret_cast<CountFn>(static_cast<uintptr_t>(period.Routine))(period.Context);
  const Slot& count = IntrfProcsRec.Slots[BarCountSlot];
  const int32_t bars = reinterpret_cast<CountFn>(static_cast<uintptr_t>(count.Routine))(count.Context);
  if (index < 0 || index >= bars) return;
  const Slot& time = IntrfProcsRec.Slots[BarTimeSlot];
  const auto barTime = reinterpret_cast<BarTimeFn>(static_cast<uintptr_t>(time.Routine));
  volatile double sink = barTime(time.Context, index);
  sink = barTime(time.Context, 0);
  (void)sink;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    IntrfProcsRec = {};
    IntrfProcsRec.Size = sizeof IntrfProcsRec;
  }
  return TRUE;
}
}
