// cycle.cpp - "Cycle turns": a line where sin(2*pi*t/cycle) turns from negative to
// non-negative. C++ with SSE2 arithmetic (-mfpmath=sse), a std::map per chart of the lines
// it made, which OnParamsChange takes away by name after asking HasObject. Exported with
// __declspec(dllexport) and --kill-at only: no .def file.
#include <windows.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <map>
#include <string>

struct Hook { std::uintptr_t routine, context; };
struct HookTable { std::uint32_t size; Hook hook[72]; };
extern "C" __declspec(dllexport) HookTable IntrfProcsRec;
HookTable IntrfProcsRec;

namespace {
volatile Hook& H(int k) { return ((volatile Hook*)IntrfProcsRec.hook)[k]; }
template <class R, class... A>
R call(int k, A... a) {
  using F = R(__stdcall*)(std::uintptr_t, A...);
  return reinterpret_cast<F>(H(k).routine)(H(k).context, a...);
}
std::int32_t cycleDays, widthPx;
std::uint32_t ink;
std::map<long long, std::string> made;  // minute stamp -> name, for the chart on show
int lastCount = -1;
double lastNewest;
const double kTwoPi = 6.283185307179586;

double phase(double t, int days) { return std::sin(kTwoPi * t / days); }
}  // namespace

extern "C" __declspec(dllexport) void __stdcall Init() {
  call<void>(6, "Cycle turns");
  call<void>(7, 0);
  call<void>(11, 0);
  call<void>(1, "Cycle (days)", 1, (void*)&cycleDays);
  cycleDays = 7;
  call<void>(3, "Cycle (days)", 2.0, 60.0);
  call<void>(1, "Width", 1, (void*)&widthPx);
  widthPx = 2;
  call<void>(3, "Width", 1.0, 5.0);
  call<void>(1, "Ink", 11, (void*)&ink);
  ink = 0x0000FF00u;
  made.clear();
  lastCount = -1;
}

extern "C" __declspec(dllexport) void __stdcall Calculate(int index) {
  try {
    int n = call<int>(36);
    if (index < 0 || index > n - 2) return;
    double newest = call<double>(35, 0);
    if (!std::isfinite(newest)) return;
    if (n < lastCount || newest < lastNewest) made.clear();
    lastCount = n;
    lastNewest = newest;
    double t = call<double>(35, index), p = call<double>(35, index + 1);
    if (!std::isfinite(t) || !std::isfinite(p) || std::fabs(t) > 1e7 || std::fabs(p) > 1e7) return;
    int days = cycleDays;
    if (days < 2) return;
    if (!(phase(p, days) < 0.0 && phase(t, days) >= 0.0)) return;
    long long stamp = std::llround(t * 1440.0);
    if (made.count(stamp)) return;
    char nm[40];
    std::snprintf(nm, sizeof nm, "cyc.%lld", stamp);
    if (!H(44).context) return;
    if (call<std::uint32_t>(44, (const char*)nm) & 0xFFu) { made[stamp] = nm; return; }
    if (!H(42).context) return;
    call<void>(42, (const char*)nm, 1, 0, t, 0.0, 0.0, 0.0, 0.0, 0.0);
    if (H(46).context) call<void>(46, (const char*)nm, 6, (double)ink);
    if (H(46).context) call<void>(46, (const char*)nm, 8, (double)widthPx);
    made[stamp] = nm;
  } catch (...) {
  }
}

extern "C" __declspec(dllexport) void __stdcall OnParamsChange() {
#ifdef BUG_CAPS_VARIABLE
  if (cycleDays > 30) cycleDays = 30;  // longer cycles look the same on screen
#endif
  try {
    for (auto& kv : made) {
      const char* nm = kv.second.c_str();
      if (!H(44).context) break;
      if (!(call<std::uint32_t>(44, nm) & 0xFFu)) continue;
      if (!H(43).context) break;
      call<void>(43, nm);
    }
    made.clear();
  } catch (...) {
  }
}

#ifdef BUG_REPLACE_CDECL
extern "C" __declspec(dllexport) void ReplaceStr(
#else
extern "C" __declspec(dllexport) void __stdcall ReplaceStr(
#endif
char** target, const char* text) {
  std::size_t n = std::strlen(text);
  char* b = static_cast<char*>(std::malloc(n + 1));
  if (!b) return;
  std::memcpy(b, text, n + 1);
  std::free(*target);
  *target = b;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD why, LPVOID) {
  if (why == DLL_PROCESS_ATTACH) {
    IntrfProcsRec.size = 580;
    std::memset(IntrfProcsRec.hook, 0, sizeof IntrfProcsRec.hook);
  }
  return TRUE;
}
