// hours.cpp - "Session open": a line at the first bar at or after a given hour, for each of
// the last D days. C++; the host table wrapped in a class; per-chart memory of the days already
// drawn in a static ring (cleared when the chart changes). Exports by __declspec(dllexport),
// with a .def for the undecorated names. BUG_xxx switches each plant one mistake.
#include <windows.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <stdexcept>
#ifdef BUG_WORKER_CALLS_HOST
#include <thread>
#endif

namespace {
struct Entry {
  void* routine;
  void* context;
};
}  // namespace

extern "C" {
struct Table {
  std::uint32_t size;
  Entry e[72];
};
__declspec(dllexport) Table IntrfProcsRec;
}

namespace {
class Host {
 public:
  enum { Declare = 1, Choice = 2, Bounds = 3, Name = 6, Setup7 = 7, Setup11 = 11, Time = 35,
         Count = 36, Period = 39, Create = 42, Del = 43, Has = 44, Prop = 46 };
  static volatile Entry& at(int k) { return ((volatile Entry*)IntrfProcsRec.e)[k]; }
  template <typename F>
  static F fn(int k) { return reinterpret_cast<F>(at(k).routine); }
  static void* cx(int k) { return at(k).context; }

  static void declare(const char* n, int kind, void* var) {
    fn<void(__stdcall*)(void*, const char*, int, void*)>(Declare)(cx(Declare), n, kind, var);
  }
  static void choice(const char* p, const char* c) {
    fn<void(__stdcall*)(void*, const char*, const char*)>(Choice)(cx(Choice), p, c);
  }
  static void bounds(const char* p, double lo, double hi) {
    fn<void(__stdcall*)(void*, const char*, double, double)>(Bounds)(cx(Bounds), p, lo, hi);
  }
  static void name(const char* n) { fn<void(__stdcall*)(void*, const char*)>(Name)(cx(Name), n); }
  static void setup(int k) { fn<void(__stdcall*)(void*, int)>(k)(cx(k), 0); }
  static double time(int i) { return fn<double(__stdcall*)(void*, int)>(Time)(cx(Time), i); }
  static int count() { return fn<int(__stdcall*)(void*)>(Count)(cx(Count)); }
  static int period() {
    if (!cx(Period)) return 0;
    return fn<int(__stdcall*)(void*)>(Period)(cx(Period));
  }
  // bool result: the compiler looks at AL only, which is what the host promises.
  static bool has(const char* n, bool& known) {
    if (!cx(Has)) { known = false; return false; }
    known = true;
    return fn<bool(__stdcall*)(void*, const char*)>(Has)(cx(Has), n);
  }
  static void create(const char* n, double t) {
    if (!cx(Create)) return;
    fn<void(__stdcall*)(void*, const char*, int, int, double, double, double, double, double,
                        double)>(Create)(cx(Create), n, 1, 0, t, 0, 0, 0, 0, 0);
  }
  static void prop(const char* n, int p, double v) {
    if (!cx(Prop)) return;
    fn<void(__stdcall*)(void*, const char*, int, double)>(Prop)(cx(Prop), n, p, v);
  }
  static void del(const char* n) {
    if (!cx(Del)) return;
    fn<void(__stdcall*)(void*, const char*)>(Del)(cx(Del), n);
  }
};

std::int32_t gHour, gDays, gStyle, gWidth;
std::uint32_t gColour;

const char* const kStyles[] = {"Solid", "Dash", "Dot", "Dash dot", "Dash dot dot"};

// Per chart: the days drawn lately, so that a tick does not ask the host again.
long gRing[64];
int gRingUsed;
int gLastCount;
int gLastPeriod;
double gLastNewest;

void forget() {
  gRingUsed = 0;
  gLastCount = 0;
  gLastPeriod = 0;
  gLastNewest = 0;
}
bool seen(long d) {
  for (int i = 0; i < gRingUsed && i < 64; ++i)
    if (gRing[i] == d) return true;
  return false;
}
void remember(long d) { gRing[gRingUsed++ % 64] = d; }

#ifdef BUG_DESTRUCTOR_CLEANUP
struct Tidy {
  long last = -1;
  ~Tidy() {  // take our newest line away when the indicator goes
    if (last >= 0) {
      char n[32];
      std::snprintf(n, sizeof n, "SessOpen:%ld", last);
      Host::del(n);
    }
  }
} gTidy;
#endif

#ifdef BUG_CACHED_BAR_COUNT
int gCountOnce = -1;
#endif

// Hour multipliers, one row per day count (0 unused).
#ifdef BUG_AT_THROWS_AT_UPPER
std::vector<int> gSpan(30);  // sized from an old upper bound
#else
std::vector<int> gSpan(31);
#endif
}  // namespace

extern "C" __declspec(dllexport) void __stdcall Init() {
  Host::name("Session open");
  Host::setup(Host::Setup7);
  Host::setup(Host::Setup11);
  Host::declare("Session", 9, nullptr);
  Host::declare("Hour", 1, &gHour);
  gHour = 9;
  Host::bounds("Hour", 0, 23);
  Host::declare("Days", 1, &gDays);
  gDays = 10;
  Host::bounds("Days", 1, 30);
  Host::declare("Look", 9, nullptr);
  Host::declare("Style", 5, &gStyle);
  for (const char* s : kStyles) Host::choice("Style", s);
  gStyle = 1;
  Host::declare("Width", 1, &gWidth);
  gWidth = 1;
  Host::bounds("Width", 1, 4);
  Host::declare("Colour", 11, &gColour);
  gColour = 0x00C08000u;
  for (int i = 0; i < (int)gSpan.size(); ++i) gSpan[i] = i;
  forget();
#ifdef BUG_CACHED_BAR_COUNT
  gCountOnce = -1;
#endif
}

static long day_of(double t) { return (long)std::floor(t); }
static int minute_of(double t) {
  double f = t - std::floor(t);
  return (int)std::floor(f * 1440.0 + 1e-6);
}
static bool ok_time(double t) { return std::isfinite(t) && t > -1e6 && t < 1e7; }

extern "C" __declspec(dllexport) void __stdcall Calculate(int index) {
#ifdef BUG_CACHED_BAR_COUNT
  if (gCountOnce < 0) gCountOnce = Host::count();  // the chart only grows
  int n = gCountOnce;
#else
  int n = Host::count();
#endif
  if (index < 0 || index >= n) return;
#ifdef BUG_WORKER_CALLS_HOST
  if (index == 0) {
    double sum = 0;
    std::thread w([&sum, n] {  // average bar spacing, off the caller's thread
      int k = n < 8 ? n : 8;
      for (int i = 0; i + 1 < k; ++i) sum += Host::time(i) - Host::time(i + 1);
    });
    w.join();
    (void)sum;
  }
#endif
  int per = Host::period();
  double newest = Host::time(0);
  if (!ok_time(newest)) return;
  if (n < gLastCount || per != gLastPeriod || newest < gLastNewest) forget();
  gLastCount = n;
  gLastPeriod = per;
  gLastNewest = newest;
  if (index > n - 2) return;
  double t = Host::time(index);
  double prev = Host::time(index + 1);
  if (!ok_time(t) || !ok_time(prev)) return;
  long d = day_of(t);
  int days = gDays;
  int span = (days >= 1 && days <= 30) ? gSpan.at(days) : days;
#ifdef BUG_AT_THROWS_AT_UPPER
  (void)span;
#endif
  if (day_of(newest) - d >= span) return;
  int h = gHour * 60;
  bool first = (day_of(prev) != d && minute_of(t) >= h) ||
               (day_of(prev) == d && minute_of(prev) < h && minute_of(t) >= h);
  if (!first) return;
  if (seen(d)) return;
  char nm[32];
  std::snprintf(nm, sizeof nm, "SessOpen:%ld", d);
  bool known;
  bool exists = Host::has(nm, known);
  if (!known) return;
  if (!exists) {
    Host::create(nm, t);
    Host::prop(nm, 6, (double)gColour);
    Host::prop(nm, 7, (double)gStyle);
    Host::prop(nm, 8, (double)gWidth);
  }
  remember(d);
#ifdef BUG_DESTRUCTOR_CLEANUP
  if (d > gTidy.last) gTidy.last = d;
#endif
}

extern "C" __declspec(dllexport) void __stdcall OnParamsChange() { forget(); }

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    IntrfProcsRec.size = 580;
    std::memset(IntrfProcsRec.e, 0, sizeof IntrfProcsRec.e);
  }
  return TRUE;
}
