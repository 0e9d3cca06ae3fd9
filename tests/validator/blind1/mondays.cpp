// mondays.cpp - "Week gaps": a line at the first bar after a break of two days or more
// (a weekend). C++, settings as members of one heap object created on first Init and kept to
// the unload, virtual dispatch, and a per-chart std::vector of bar times that grows with the
// chart (filled lazily, dropped when the chart changes).
#include <windows.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>
#include <string>

extern "C" {
// Marks the first bar after a gap in days by comparing the day numbers of neighbouring bars.
// Loading the module clears the record, and its slots must hold routine and context pairs before
// Init runs, since Init calls through them. Init makes one WeekGaps object and declares its
// settings; Calculate hands that object a bar index through the Indicator interface. bar() then
// takes times from a cache, tests the gap, and creates and styles a named line.
struct SlotPair { std::uint32_t r, c; };
struct ProcsRec { std::uint32_t size; SlotPair s[72]; };
__declspec(dllexport) ProcsRec IntrfProcsRec = {580, {{7, 7}, {8, 8}, {9, 9}}};
}

namespace {
// Volatile makes each call read the pair afresh instead of reusing an earlier value.
inline volatile SlotPair& slot(int k) { return ((volatile SlotPair*)IntrfProcsRec.s)[k]; }

struct Indicator {
  virtual ~Indicator() {}
  virtual void declare() = 0;
  virtual void bar(int index) = 0;
};

struct WeekGaps : Indicator {
  std::int32_t minDays = 0, width = 0, style = 0;
  std::uint32_t colour = 0;
  std::vector<double> times;  // times[i] = BarTime(i) or NaN while not asked yet
  double newest = 0;

  void declare() override {
    auto d = (void(__stdcall*)(std::uint32_t, const char*, int, void*))slot(1).r;
    auto b = (void(__stdcall*)(std::uint32_t, const char*, double, double))slot(3).r;
    auto c = (void(__stdcall*)(std::uint32_t, const char*, const char*))slot(2).r;
    ((void(__stdcall*)(std::uint32_t, const char*))slot(6).r)(slot(6).c, "Week gaps");
    ((void(__stdcall*)(std::uint32_t, int))slot(11).r)(slot(11).c, 0);
    ((void(__stdcall*)(std::uint32_t, int))slot(7).r)(slot(7).c, 0);
    d(slot(1).c, "Gap", 9, nullptr);
    d(slot(1).c, "Days of break", 1, &minDays);
    minDays = 2;
    b(slot(3).c, "Days of break", 1, 7);
    d(slot(1).c, "Line", 9, nullptr);
    d(slot(1).c, "Line style", 5, &style);
#ifdef BUG_TEMP_CHOICE_TEXTS
    std::vector<std::string> names;
    for (const char* w : {"Solid", "Dashes", "Dots"}) names.push_back(std::string(w) + " line");
    for (auto& n : names) c(slot(2).c, "Line style", n.c_str());
#else
    static const char* const names[] = {"Solid line", "Dashes line", "Dots line"};
    for (auto n : names) c(slot(2).c, "Line style", n);
#endif
    style = 2;
    d(slot(1).c, "Line width", 1, &width);
    width = 1;
    b(slot(3).c, "Line width", 1, 4);
    d(slot(1).c, "Line colour", 11, &colour);
    colour = 0x00336699u;
    times.clear();
  }

  // Needs 0 <= i < n. A NaN answer looks the same as an unasked entry, so such a bar is asked for
  // again.
  double at(int i, int n) {
    if ((int)times.size() != n) times.assign(n, NAN);
    if (std::isnan(times[i]))
      times[i] = ((double(__stdcall*)(std::uint32_t, int))slot(35).r)(slot(35).c, i);
    return times[i];
  }

  void bar(int index) override {
    int n = ((int(__stdcall*)(std::uint32_t))slot(36).r)(slot(36).c);
    if (index < 0 || index > n - 2) return;
    double t0 = ((double(__stdcall*)(std::uint32_t, int))slot(35).r)(slot(35).c, 0);
    // A new newest bar or a new count shifts what an index means, so the whole cache is dropped.
    if (t0 != newest || (int)times.size() != n) { times.assign(n, NAN); newest = t0; }
    double t = at(index, n), p = at(index + 1, n);
    // The negated test also catches NaN, which fails both comparisons.
    if (!(std::fabs(t) < 1e7 && std::fabs(p) < 1e7)) return;
    // For times 45002.96 and 45005.0 the floors differ by 3, so the default of 2 draws a line;
    // consecutive days give 1 and do not.
    if (std::floor(t) - std::floor(p) < minDays) return;
    char nm[32];
    // The name depends only on the day number, so a repeated call for that day finds the object
    // and stops.
    std::snprintf(nm, sizeof nm, "WG-%.0f", std::floor(t));
    if (!slot(44).c) return;
    if (((std::uint32_t(__stdcall*)(std::uint32_t, const char*))slot(44).r)(slot(44).c, nm) & 0xFF) return;
    if (!slot(42).c) return;
    ((void(__stdcall*)(std::uint32_t, const char*, int, int, double, double, double, double, double,
                       double))slot(42).r)(slot(42).c, nm, 1, 0, t, 0, 0, 0, 0, 0);
    auto prop = (void(__stdcall*)(std::uint32_t, const char*, int, double))slot(46).r;
    if (slot(46).c) prop(slot(46).c, nm, 6, (double)colour);
    if (slot(46).c) prop(slot(46).c, nm, 7, (double)style);
    if (slot(46).c) prop(slot(46).c, nm, 8, (double)width);
  }
};

Indicator* the;  // made on the first Init, kept to the unload
}  // namespace

extern "C" __declspec(dllexport) void __stdcall Init() {
  // Later Inits reuse the object, so setting addresses handed out earlier stay valid.
  if (!the) the = new (std::nothrow) WeekGaps;
  if (the) the->declare();
}
extern "C" __declspec(dllexport) void __stdcall Calculate(int index) {
  if (!the) return;
  // Keeps a failed vector allocation from throwing out through the exported function.
  try { the->bar(index); } catch (...) {}
}

BOOL WINAPI DllMain(HINSTANCE, DWORD why, LPVOID) {
  if (why == DLL_PROCESS_ATTACH) {
    IntrfProcsRec.size = 580;
    for (int k = 0; k < 72; ++k) { slot(k).r = 0; slot(k).c = 0; }
  }
  return TRUE;
}
