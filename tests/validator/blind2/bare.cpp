// Fortnights: a vertical line at the first bar of every second week, no C runtime, no
// parameters, C++ classes without exceptions or RTTI. Only the slots it needs.
#include <windows.h>

extern "C" {
// Word 0 is the record's size in bytes, 145 * 4 = 580. The other 144 words form 72 pairs of
// routine address and context. This module only zeroes the pairs, so they must be filled from
// outside before Init runs.
volatile unsigned int IntrfProcsRec[145];
}

namespace {
typedef double(__stdcall *BarTimeFn)(unsigned, int);
typedef int(__stdcall *IntFn)(unsigned);
typedef void(__stdcall *TextFn)(unsigned, const char *);
typedef void(__stdcall *SetupFn)(unsigned, int);
typedef unsigned(__stdcall *HasFn)(unsigned, const char *);
typedef void(__stdcall *CreateFn)(unsigned, const char *, int, int, double, double, double, double,
                                  double, double);

template <int K> struct Slot {
    static unsigned routine() { return IntrfProcsRec[1 + 2 * K]; }
    static unsigned context() { return IntrfProcsRec[2 + 2 * K]; }
    // The context always goes first. The cast to F supplies the real prototype, so F must match
    // the routine exactly: with __stdcall the callee pops the arguments.
    template <typename F, typename... A> static auto call(A... a) {
        return reinterpret_cast<F>(routine())(context(), a...);
    }
};

class Name {
    char buf[24];
  public:
    // Digits come out lowest first into tmp and are copied back reversed: -12 gives "21" in tmp,
    // then "FN_-12".
    explicit Name(long v) {
        const char *p = "FN_";
        int i = 0;
        while (*p) buf[i++] = *p++;
        char tmp[16];
        int k = 0;
        bool neg = v < 0;
        // Negating in unsigned arithmetic also works for the lowest long, whose positive value
        // does not fit in a long.
        unsigned long u = neg ? 0UL - (unsigned long)v : (unsigned long)v;
        do { tmp[k++] = char('0' + u % 10); u /= 10; } while (u);
        if (neg) buf[i++] = '-';
        while (k) buf[i++] = tmp[--k];
        buf[i] = 0;
    }
    const char *c_str() const { return buf; }
};

// The cast truncates towards zero, so negative quotients need a step down: -0.5 becomes 0, 0 >
// -0.5, result -1.
long floor_div(double t, double unit) {
    double q = t / unit;
    long f = (long)q;
    if ((double)f > q) f -= 1;
    return f;
}
} // namespace

extern "C" void __stdcall Init() {
    Slot<6>::call<TextFn>("Fortnights");
    Slot<7>::call<SetupFn>(0);
    Slot<11>::call<SetupFn>(0);
}

extern "C" void __stdcall Calculate(int index) {
    int n = Slot<36>::call<IntFn>();
    if (index < 0 || index + 1 >= n) return;
    double t0 = Slot<35>::call<BarTimeFn>(index);
    double t1 = Slot<35>::call<BarTimeFn>(index + 1);
    // day 0 of this time scale fell on a Saturday; shift so fortnights start on Mondays
    long f0 = floor_div(t0 - 2.0, 14.0), f1 = floor_div(t1 - 2.0, 14.0);
    // Index + 1 is the older neighbour. Day 45292 gives 45290 / 14 = 3235 and day 45291 gives
    // 3234, so a line named FN_3235 is due.
    if (f0 == f1) return;
    Name name(f0);
    if (Slot<44>::context()) {
        unsigned r = Slot<44>::call<HasFn>(name.c_str());
        if (r & 0xFF) return;
    }
    if (Slot<42>::context())
        Slot<42>::call<CreateFn>(name.c_str(), 1, 0, t0, 0.0, 0.0, 0.0, 0.0, 0.0);
}

extern "C" BOOL WINAPI BareEntry(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        IntrfProcsRec[0] = 580;
        // Because the array is volatile this loop cannot become a memset call, which needs a C
        // runtime.
        for (int i = 1; i < 145; i++) IntrfProcsRec[i] = 0;
    }
    return TRUE;
}
