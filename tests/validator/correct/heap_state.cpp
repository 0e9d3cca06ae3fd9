// All state in one heap object made by the first Init and kept until the unload: the
// parameter variables are its members. The host gets their addresses once per Init; they stay
// the same because the object is made only once. Marks the chosen hour on recent days with
// lines "HS/<day>".
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// Init makes the State object once and gives the host the addresses of its members; Calculate and
// OnParamsChange do nothing until it exists. Calculate first clears the lines if the bar period
// changed, then draws one line per day on the bar that covers the chosen hour, and erases days
// that left the window. The day number in each line's name is the only record of what was drawn.
#define API __stdcall

struct Slot {
  uint32_t routine, context;
};
extern "C" __declspec(dllexport) struct Record {
  uint32_t size;
  Slot slot[72];
} IntrfProcsRec;
Record IntrfProcsRec;

namespace {

// Fn is named by the caller and Args are deduced; the slot's context goes in front as the first
// argument. The slot is not checked here, so optional ones need a test before the call.
template <typename Fn, typename... Args>
auto Host(int n, Args... args) {
  return reinterpret_cast<Fn>(static_cast<uintptr_t>(IntrfProcsRec.slot[n].routine))(
      IntrfProcsRec.slot[n].context, args...);
}
bool Offered(int n) { return IntrfProcsRec.slot[n].context != 0; }

using Declare = void(API*)(uint32_t, const char*, int32_t, void*);
using Bounds = void(API*)(uint32_t, const char*, double, double);
using Text = void(API*)(uint32_t, const char*);
using Setup = void(API*)(uint32_t, int32_t);
using Time = double(API*)(uint32_t, int32_t);
using Count = int32_t(API*)(uint32_t);
using Create = void(API*)(uint32_t, const char*, int32_t, int32_t, double, double, double, double,
                          double, double);
using Has = uint32_t(API*)(uint32_t, const char*);
using NameAt = const char*(API*)(uint32_t, int32_t);

struct State {
  int32_t hour = 14;
  int32_t days = 6;
  uint32_t colour = 0x00808080;
  // No period the chart can have, so the first Calculate sees a change and clears lines left from
  // before.
  int32_t lastPeriod = -1;

  void Defaults() {
    hour = 14;
    days = 6;
    colour = 0x00808080;
  }
  // Counts down because deleting a line may shift the indexes after it. The day is read behind the
  // three characters of the prefix, and beforeDay itself is kept.
  void Erase(int32_t beforeDay) const {
    if (IntrfProcsRec.slot[53].routine == 0) return;
    for (int32_t i = Host<Count>(53) - 1; i >= 0; --i) {
      if (IntrfProcsRec.slot[54].routine == 0) continue;
      const char* name = Host<NameAt>(54, i);
      if (name == nullptr || std::strncmp(name, "HS/", 3) != 0 || std::atoi(name + 3) >= beforeDay) continue;
      if (Offered(43)) Host<Text>(43, name);
    }
  }
};

State* state;  // made by the first Init, never freed: it lives as long as the module

}  // namespace

extern "C" __declspec(dllexport) void API Init() {
  if (state == nullptr) state = new (std::nothrow) State;
  // The nothrow form yields null instead of an exception that would cross into the host.
  if (state == nullptr) return;
  Host<Text>(6, "Heap state");
  Host<Setup>(11, 0);
  Host<Declare>(1, "Hour", 1, &state->hour);
  Host<Bounds>(3, "Hour", 0.0, 23.0);
  Host<Declare>(1, "Days", 1, &state->days);
  Host<Bounds>(3, "Days", 1.0, 30.0);
  Host<Declare>(1, "Colour", 11, &state->colour);
  // Runs on every Init, since a later one finds the old object with its changed values; it comes
  // after the declarations so that the defaults have the last word.
  state->Defaults();
  Host<Setup>(7, 0);
}

extern "C" __declspec(dllexport) void API Calculate(int32_t bar) {
  if (state == nullptr) return;
  const int32_t count = Host<Count>(36);
  if (bar < 0 || bar >= count) return;
  const int32_t period = Offered(39) ? Host<Count>(39) : 1;
  // The names do not hold the period, so old lines would pass for current ones. This stands before
  // the range check, so a change to a period above 240 clears them too.
  if (period != state->lastPeriod) {
    state->Erase(INT32_MAX);
    state->lastPeriod = period;
  }
  if (period < 1 || period > 240) return;
  const double time = Host<Time>(35, bar), newest = Host<Time>(35, 0);
  if (!(std::fabs(time) < 1e6 && std::fabs(newest) < 1e6)) return;
  const double day = std::floor(time);
  const int32_t minute = static_cast<int32_t>(std::floor((time - day) * 1440.0 + 0.5));
  const int32_t target = state->hour * 60;
  // With hour 14 the target is 840: a 60-minute bar opening at 13:30 spans 810 to 870 and matches.
  if (!(minute <= target && target < minute + period)) return;
  const int32_t first = static_cast<int32_t>(std::floor(newest)) - state->days + 1;
  if (day < first) return;
  char name[32];
  std::snprintf(name, sizeof name, "HS/%d", static_cast<int>(day));
  if (Offered(44) && (Host<Has>(44, name) & 0xFF) != 0) return;
  if (Offered(42)) Host<Create>(42, name, 1, 0, target / 1440.0 + day, 0.0, 0.0, 0.0, 0.0, 0.0);
  using Property = void(API*)(uint32_t, const char*, int32_t, double);
  if (Offered(46)) Host<Property>(46, name, 6, static_cast<double>(state->colour));
  state->Erase(first);
}

extern "C" __declspec(dllexport) void API OnParamsChange() {
  if (state == nullptr) return;
  state->Erase(INT32_MAX);
  // Makes the next Calculate treat the period as new.
  state->lastPeriod = -1;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    std::memset(IntrfProcsRec.slot, 0, sizeof IntrfProcsRec.slot);
    IntrfProcsRec.size = sizeof IntrfProcsRec;
  }
  return TRUE;
}
