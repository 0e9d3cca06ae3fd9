// Month openers: a line at the first bar of each calendar month. C++ with the standard library,
// exceptions thrown and caught inside Calculate, SSE2 arithmetic, per-chart state in a std::set
// keyed by the chart it was built for.
#include <windows.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>

extern "C" {
volatile unsigned int IntrfProcsRec[145];
}

namespace {
typedef void(__stdcall *DeclareFn)(unsigned, const char *, int, void *);
typedef void(__stdcall *ChoiceFn)(unsigned, const char *, const char *);
typedef void(__stdcall *BoundsFn)(unsigned, const char *, double, double);
typedef void(__stdcall *TextFn)(unsigned, const char *);
typedef void(__stdcall *SetupFn)(unsigned, int);
typedef double(__stdcall *BarTimeFn)(unsigned, int);
typedef int(__stdcall *IntFn)(unsigned);
typedef unsigned(__stdcall *HasFn)(unsigned, const char *);
typedef void(__stdcall *PropFn)(unsigned, const char *, int, double);
typedef const char *(__stdcall *NameAtFn)(unsigned, int);
typedef void(__stdcall *CreateFn)(unsigned, const char *, int, int, double, double, double, double,
                                  double, double);

unsigned R(int k) { return IntrfProcsRec[1 + 2 * k]; }
unsigned C(int k) { return IntrfProcsRec[2 + 2 * k]; }
template <typename F> F fn(int k) { return reinterpret_cast<F>(R(k)); }

// The newest month counts as the first: 1 marks only that month, 240 covers twenty years.
int g_months_back;   // 1..240
int g_thick;         // choice: thin, medium, thick
unsigned g_colour;

// Fingerprint of the chart g_drawn belongs to. A new bar changes it as well as a new chart. The
// default of -1 bars matches no real count, so the first Calculate to reach the comparison starts
// with an empty set.
struct ChartKey {
    int bars = -1;
    double oldest = 0, newest = 0;
    bool operator!=(const ChartKey &o) const {
        return bars != o.bars || oldest != o.oldest || newest != o.newest;
    }
};
ChartKey g_key;
// Only a shortcut: after it is cleared, the query on slot 44 still keeps a month from being
// created twice.
std::set<long> g_drawn; // months already drawn on this chart
#ifdef OWN_NAMES_ONLY
std::set<std::string> g_created; // every name this module created
#endif

// Signals the ordinary case of two bars in one month. check_new_month throws it and Calculate
// catches it, so it does not cross the __stdcall boundary into the caller.
struct NotANewMonth : std::runtime_error {
    NotANewMonth() : std::runtime_error("same month") {}
};

// civil date from a day number whose day 0 is 30 Dec 1899
void civil(long day, long &y, int &m) {
    long z = day - 25569 + 719468; // to days since 0000-03-01 via 1970-01-01
    // 146097 days make 400 Gregorian years. Subtracting 146096 first makes the division round down
    // for negative z, so doe stays within 0..146096.
    long era = (z >= 0 ? z : z - 146096) / 146097;
    long doe = z - era * 146097;
    // Takes out the leap days before dividing by 365. For the last day of an era, 146096 - 100 + 4
    // - 1 = 145999, which gives year 399 and not 400.
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    // mp counts from March = 0, so 10 and 11 are January and February. These belong to the next
    // calendar year, hence the extra 1 in y.
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

long month_of(double t) {
    long y; int m;
    civil((long)std::floor(t), y, m);
    // One running number per month lets months be subtracted across years: January 2024 is 2024 *
    // 12 + 0 = 24288, December 2023 is 24287.
    return y * 12 + (m - 1);
}

// Returns the month of t0, the newer bar, when the older bar t1 lies in another month.
long check_new_month(double t0, double t1) {
    long a = month_of(t0), b = month_of(t1);
    if (a == b) throw NotANewMonth();
    return a;
}
} // namespace

extern "C" void __stdcall Init() {
    fn<TextFn>(6)(C(6), "Month openers");
    fn<SetupFn>(7)(C(7), 0);
    fn<SetupFn>(11)(C(11), 0);
    fn<DeclareFn>(1)(C(1), "Months back", 1, &g_months_back);
    fn<BoundsFn>(3)(C(3), "Months back", 1.0, 240.0);
    // Assigned in Init and not by a static initialiser, so a repeated Init starts from the same
    // default.
    g_months_back = 240;
    fn<DeclareFn>(1)(C(1), "Thickness", 5, &g_thick);
    fn<ChoiceFn>(2)(C(2), "Thickness", "thin");
    fn<ChoiceFn>(2)(C(2), "Thickness", "medium");
    fn<ChoiceFn>(2)(C(2), "Thickness", "thick");
    g_thick = 0;
    fn<DeclareFn>(1)(C(1), "Colour", 11, &g_colour);
    g_colour = 0x808080u;
    g_drawn.clear();
    g_key = ChartKey();
}

extern "C" void __stdcall Calculate(int index) {
    int n = fn<IntFn>(36)(C(36));
    if (index < 0 || index > n - 2) return;
    ChartKey key;
    key.bars = n;
    // Index 0 is the newest bar and n - 1 the oldest. The check above has already ensured at least
    // two bars, so both indexes exist.
    key.oldest = fn<BarTimeFn>(35)(C(35), n - 1);
    key.newest = fn<BarTimeFn>(35)(C(35), 0);
    if (key != g_key) { g_drawn.clear(); g_key = key; }
    double t0 = fn<BarTimeFn>(35)(C(35), index);
    double t1 = fn<BarTimeFn>(35)(C(35), index + 1);
    long month;
    try {
        month = check_new_month(t0, t1);
    } catch (const NotANewMonth &) {
        return;
    }
    // With the newest bar in month 24288 and a setting of 1, month 24288 gives 0 and goes on,
    // while 24287 gives 1 and stops here.
    if (month_of(key.newest) - month >= g_months_back) return;
    if (g_drawn.count(month)) return;
    std::string name = "MO_" + std::to_string(month / 12) + "_" + std::to_string(month % 12 + 1);
    if (C(44)) {
        unsigned r = fn<HasFn>(44)(C(44), name.c_str());
        // A line that already exists is remembered too, so later calls for this month skip the
        // query. Only the low byte of the answer is tested.
        if (r & 0xFF) { g_drawn.insert(month); return; }
    }
    if (!C(42)) return;
    fn<CreateFn>(42)(C(42), name.c_str(), 1, 0, t0, 0.0, 0.0, 0.0, 0.0, 0.0);
#ifdef OWN_NAMES_ONLY
    g_created.insert(name);
#endif
    // Recorded only after the create call; the early returns above leave the month open for a
    // later attempt.
    g_drawn.insert(month);
    if (C(46)) fn<PropFn>(46)(C(46), name.c_str(), 6, (double)g_colour);
    // Maps the choices 0, 1, 2 to widths 1, 3, 5.
    if (C(46)) fn<PropFn>(46)(C(46), name.c_str(), 8, (double)(1 + 2 * g_thick));
}

// Removes the module's lines and forgets the drawn months, so later Calculate calls can create
// them again with the new settings.
extern "C" void __stdcall OnParamsChange() {
    g_drawn.clear();
    if (!R(53)) return;
    int n = fn<IntFn>(53)(C(53));
    // Counting down means that when a deletion closes up the list, the entries still to be visited
    // keep their indexes.
    for (int i = n - 1; i >= 0; --i) {
        if (!R(54)) return;
        const char *nm = fn<NameAtFn>(54)(C(54), i);
        #ifdef OWN_NAMES_ONLY
        if (!nm) continue;
        auto it = g_created.find(nm);
        if (it == g_created.end()) continue;
        std::string copy = *it; // the lent name is not read after the next host call
        if (C(43)) { fn<TextFn>(43)(C(43), copy.c_str()); g_created.erase(copy); }
#else
        if (nm && std::strncmp(nm, "MO_", 3) == 0 && C(43)) fn<TextFn>(43)(C(43), nm);
#endif
    }
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        IntrfProcsRec[0] = 580;
        for (int i = 1; i < 145; i++) IntrfProcsRec[i] = 0;
    }
    return TRUE;
}
