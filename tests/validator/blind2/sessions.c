/* Session bars: a vertical line at the first bar of each trading session, where a session
   starts every day at Hour:Minute. Written from the interface's contract for authors.
   One source, many builds: DESIGN_* picks a correct variant, FAULT_* plants one mistake. */
#include <windows.h>
#include <stdio.h>
#include <string.h>
#include <stdlib.h>
#include <math.h>
#include <locale.h>

#if defined(FAULT_SHORT_RECORD_SECTION)
/* the record lives in a section of its own that is 4 bytes short of the record */
__attribute__((section(".iprec"))) volatile unsigned int IntrfProcsRec[144];
#define REC_WORDS 145
#elif defined(DESIGN_TLS_RESET)
/* In this build DllMain leaves the record alone, so these values stay until reset_cb overwrites
   all 145 words at process attach. */
volatile unsigned int IntrfProcsRec[145] = {0xDEADBEEF, 1, 2, 3, 4, 5, 6, 7, 8, 9};
#define REC_WORDS 145
#else
volatile unsigned int IntrfProcsRec[145];
#define REC_WORDS 145
#endif

/* Word 0 is the size, then each slot takes two words, routine first: slot 35 is words 71 and 72.
   The highest slot that fits is 71. */
#define SLOT_R(k) (IntrfProcsRec[1 + 2 * (k)])
#define SLOT_C(k) (IntrfProcsRec[2 + 2 * (k)])

typedef void(__stdcall *fDeclare)(unsigned, const char *, int, void *);
typedef void(__stdcall *fChoice)(unsigned, const char *, const char *);
typedef void(__stdcall *fBounds)(unsigned, const char *, double, double);
typedef void(__stdcall *fName)(unsigned, const char *);
typedef void(__stdcall *fSetup)(unsigned, int);
typedef double(__stdcall *fBarTime)(unsigned, int);
typedef int(__stdcall *fInt)(unsigned);
typedef void(__stdcall *fCreate)(unsigned, const char *, int, int, double, double, double, double,
                                 double, double);
typedef void(__stdcall *fText)(unsigned, const char *);
typedef unsigned(__stdcall *fHas)(unsigned, const char *);
typedef void(__stdcall *fProp)(unsigned, const char *, int, double);
typedef void(__stdcall *fPropF)(unsigned, const char *, int, float);
typedef const char *(__stdcall *fNameAt)(unsigned, int);

/* Reads the routine and its context afresh for every call and passes the context first. The ##
   drops the comma when there are no further arguments, as in CALL(36, fInt). */
#define CALL(k, T, ...) ((T)SLOT_R(k))(SLOT_C(k), ##__VA_ARGS__)

/* Marks a line as belonging to this module. is_mine compares a fixed number of characters, so
   changing the length here means changing it there as well. */
#define PREFIX "SB7_"

/* the parameters' variables */
#if defined(FAULT_TLS_VARIABLE)
static __thread int g_width;
#else
static int g_width;
#endif
static int g_hour, g_days, g_style;
static int g_minute = 30;
static unsigned g_color;

static int g_inits;
static char g_display[64] = "Session bars";

#if defined(DESIGN_PRIVATE_HEAP_VEH)
/* Created on first use in calc_impl and kept between calls. g_namebuf is allocated inside this
   heap, so destroying the heap releases it too. */
static HANDLE g_heap;
static char *g_namebuf;
/* Handles nothing: the return value passes each exception on to the next handler. */
static LONG CALLBACK probe_handler(EXCEPTION_POINTERS *e) { (void)e; return EXCEPTION_CONTINUE_SEARCH; }
#endif

#if defined(FAULT_CONTINUE_HANDLER_LEFT)
static PVOID g_cont;
static LONG CALLBACK cont_handler(EXCEPTION_POINTERS *e) { (void)e; return EXCEPTION_CONTINUE_SEARCH; }
#endif

#if defined(FAULT_USE_AFTER_REALLOC) || defined(FAULT_NULL_CACHE_AT_DETACH)
/* Growing list of day numbers: n entries are in use out of cap allocated, and n never exceeds cap. */
struct cache { int *days; int n, cap; };
static struct cache *g_cache;
static void remember_day(int d)
{
    if (!g_cache) { g_cache = calloc(1, sizeof *g_cache); if (!g_cache) return; }
    /* Also true for a new cache, where both are 0: realloc of NULL then acts as malloc, and
       capacity goes 0, 16, 32, 64. */
    if (g_cache->n == g_cache->cap) {
        int *old = g_cache->days;
        int cap = g_cache->cap ? g_cache->cap * 2 : 16;
        int *p = realloc(g_cache->days, cap * sizeof *p);
        /* After a failed realloc the old block and its counts still hold; this day is simply not
           recorded. */
        if (!p) return;
        g_cache->days = p; g_cache->cap = cap;
#if defined(FAULT_USE_AFTER_REALLOC)
        if (old && cap >= 256) { old[g_cache->n - 1] = d; } /* the stale pointer */
#else
        (void)old;
#endif
    }
    g_cache->days[g_cache->n++] = d;
}
#endif

#if defined(FAULT_TIMER_HOST_CALL)
static HANDLE g_timer;
static volatile int g_last_count;
static VOID CALLBACK refresh_count(PVOID arg, BOOLEAN fired)
{
    (void)arg; (void)fired;
    g_last_count = CALL(36, fInt); /* refresh the bar count in the background */
}
#endif

/* The order matters: g_style holds the position in this list, so the default of 2 means "Dot". */
static const char *choice_texts[5] = {"Solid", "Dash", "Dot", "Dash dot", "Dash dot dot"};

#if defined(FAULT_INIT_POPS_4)
void __stdcall Init(int unused)
#else
void __stdcall Init(void)
#endif
{
#if defined(FAULT_INIT_POPS_4)
    (void)unused;
#endif
#if defined(DESIGN_LOCALE_CWD)
    /* change and restore, within the call: the locale and the current directory */
    char oldloc[256], olddir[MAX_PATH];
    /* The returned string belongs to the C library and may be overwritten by the next setlocale,
       so it is copied before the locale changes. */
    const char *l = setlocale(LC_ALL, NULL);
    /* strncpy writes no terminator when the source fills the space, hence the explicit zero in the
       last byte. */
    strncpy(oldloc, l ? l : "C", sizeof oldloc - 1); oldloc[sizeof oldloc - 1] = 0;
    /* Returns 0 on failure and the needed size when the buffer is too small. The test before the
       restore therefore accepts only a length that fits. */
    DWORD dl = GetCurrentDirectoryA(sizeof olddir, olddir);
    setlocale(LC_ALL, "German");
    char tmp[32]; sprintf(tmp, "%.2f", 1.5);
    SetCurrentDirectoryA("C:\\");
    if (dl > 0 && dl < sizeof olddir) SetCurrentDirectoryA(olddir);
    setlocale(LC_ALL, oldloc);
#endif
#if defined(FAULT_THREAD_LOCALE_INIT)
    SetThreadLocale(MAKELCID(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), SORT_DEFAULT));
#endif
#if defined(FAULT_MXCSR_RC_SECOND_INIT)
    if (g_inits >= 1) { unsigned m = __builtin_ia32_stmxcsr(); __builtin_ia32_ldmxcsr((m & ~0x6000u) | 0x2000u); }
#endif
    g_inits++;
    CALL(6, fName, g_display);
    CALL(7, fSetup, 0);
    CALL(11, fSetup, 0);
    /* Kind 9 is a heading row with no value behind it, so it passes NULL for the variable. */
    CALL(1, fDeclare, "--- Session ---", 9, NULL);
    CALL(1, fDeclare, "Hour", 1, &g_hour);
    CALL(3, fBounds, "Hour", 0.0, 23.0);
    g_hour = 9;
    CALL(1, fDeclare, "Minute", 1, &g_minute);
    CALL(3, fBounds, "Minute", 0.0, 59.0);
#if !defined(FAULT_DEFAULT_BY_STATIC)
    /* Assigned here as well as in the static initialiser, so a repeated Init returns to 30 even if
       the variable has changed since. */
    g_minute = 30;
#endif
    CALL(1, fDeclare, "Days", 1, &g_days);
    CALL(3, fBounds, "Days", 1.0, 1000.0);
    g_days = 20;
    CALL(1, fDeclare, "--- Look ---", 9, NULL);
    CALL(1, fDeclare, "Style", 5, &g_style);
#if defined(FAULT_INIT_AGAIN_NO_CHOICES)
    if (g_inits == 1)
#endif
    for (int i = 0; i < 5; i++)
#if defined(FAULT_CHOICE_NAME_CASE)
        CALL(2, fChoice, i == 4 ? "style" : "Style", choice_texts[i]);
#else
        /* One call per choice, in list order, each naming the parameter that it belongs to. */
        CALL(2, fChoice, "Style", choice_texts[i]);
#endif
    g_style = 2;
    CALL(1, fDeclare, "Width", 1, (void *)&g_width);
    CALL(3, fBounds, "Width", 1.0, 5.0);
    g_width = 1;
    CALL(1, fDeclare, "Color", 11, &g_color);
    g_color = 0x00A0FFu;
#if defined(FAULT_TIMER_HOST_CALL)
    if (!g_timer && SLOT_R(36))
        CreateTimerQueueTimer(&g_timer, NULL, refresh_count, NULL, 20, 0, WT_EXECUTEONLYONCE);
#endif
}

/* Number of the session day that t falls in. Subtracting the start time moves the day change from
   midnight to Hour:Minute. With 09:30, off is 570 / 1440 = 0.3958, so 06:00 on day 45292
   (45292.25) still counts as 45291 and noon (45292.5) as 45292. floor also rounds down for days
   before day 0, where a plain cast would not. */
static int day_of(double t, double off) { return (int)floor(t - off); }

/* Applies the current settings to a line that calc_impl has just created: property 6 is the
   colour, 7 the style, 8 the width, each passed as a double. */
static void style_line(const char *name)
{
#if defined(FAULT_PRESENCE_ONCE_FOR_THREE)
    if (!SLOT_C(46)) return;
    CALL(46, fProp, name, 6, (double)g_color);
    CALL(46, fProp, name, 7, (double)g_style);
    CALL(46, fProp, name, 8, (double)g_width);
    return;
#endif
    double colour = (double)g_color;
#if defined(FAULT_COLOR_BRIGHTEN)
    if (g_style == 2) colour += (double)0x010101; /* keep dotted lines visible */
#endif
#if defined(FAULT_SETPROP_FLOAT)
    if (SLOT_C(46)) CALL(46, fPropF, name, 6, (float)colour);
#else
    /* Slot 46 is tested again before each call, so one that is cleared in between is not used. */
    if (SLOT_C(46)) CALL(46, fProp, name, 6, colour);
#endif
    if (SLOT_C(46)) CALL(46, fProp, name, 7, (double)g_style);
#if defined(FAULT_READS_UNKNOWN_SLOT_FLAG)
    if (SLOT_C(41)) return; /* "host draws widths itself" */
#endif
    if (SLOT_C(46)) CALL(46, fProp, name, 8, (double)g_width);
}

/* Draws at most one line, for bar index, when that bar opens a session and lies within the last
   g_days sessions. The steps are: skip unusable bars, turn three bar times into session days,
   compare them, build the name, then create the line unless it exists. */
static void calc_impl(int index)
{
    int n = CALL(36, fInt);
#if defined(FAULT_X87_LEFT_AT_OLDEST)
    if (index == n - 1) { __asm__ volatile("fld1"); return; }
#endif
    /* The comparison needs the older neighbour at index + 1, so the oldest bar, n - 1, never gets
       a line. An empty or one-bar chart ends here too. */
    if (index < 0 || index >= n - 1) return;
    /* Stays 0 when slot 39 is absent, and the chart is then treated as short enough to mark. */
    int period = 0;
    if (SLOT_C(39)) period = CALL(39, fInt);
    /* 1440 minutes is one day, so daily charts still pass. */
    if (period > 1440) return; /* weekly and longer: no sessions to mark */
    double t0 = CALL(35, fBarTime, index);
    double t1 = CALL(35, fBarTime, index + 1);
    /* Bar 0 is the newest; its session day is the end point from which g_days counts back. */
    double tn = CALL(35, fBarTime, 0);
#if defined(FAULT_OLDEST_FOR_LONG_RANGE)
    if (g_days > 500) { double to = CALL(35, fBarTime, n); if (tn - to < g_days) { /* whole chart */ } }
#endif
    int d0, d1, dn;
#if defined(DESIGN_X87_PRECISION)
    {
        unsigned short cw, cw24;
        /* Saves the x87 control word so that the caller's precision can be put back exactly before
           this block ends. */
        __asm__ volatile("fnstcw %0" : "=m"(cw));
        /* Bits 8 and 9 select the precision, and both clear means a 24-bit mantissa. */
        cw24 = (unsigned short)((cw & ~0x0300u) | 0x0000u); /* 24-bit precision for the day maths */
        __asm__ volatile("fldcw %0" ::"m"(cw24));
        double off = (g_hour * 60 + g_minute) / 1440.0;
        d0 = day_of(t0, off); d1 = day_of(t1, off); dn = day_of(tn, off);
        /* 24-bit precision loses the minutes of a day number: recompute exactly */
        __asm__ volatile("fldcw %0" ::"m"(cw));
        /* These values replace the first set, so the comparison below uses only results computed
           under the caller's precision. */
        d0 = day_of(t0, off); d1 = day_of(t1, off); dn = day_of(tn, off);
    }
#elif defined(DESIGN_MXCSR_FTZ) || defined(FAULT_MXCSR_AT_HOST_CALL)
    /* MXCSR belongs to the calling thread, so its value is kept here in order to be written back. */
    unsigned saved = __builtin_ia32_stmxcsr();
    __builtin_ia32_ldmxcsr(saved | 0x8040u | 0x6000u); /* FTZ, DAZ, round toward zero */
    {
        volatile double off = (g_hour * 60 + g_minute) / 1440.0;
        d0 = day_of(t0, off); d1 = day_of(t1, off); dn = day_of(tn, off);
    }
#if !defined(FAULT_MXCSR_AT_HOST_CALL)
    /* Restored before the early return and before the next call into the host, so neither sees the
       changed rounding or flush modes. */
    __builtin_ia32_ldmxcsr(saved);
#endif
#else
    /* Start of the session as a fraction of a day; dividing by 1440.0 and not 1440 avoids integer
       division. */
    double off = (g_hour * 60 + g_minute) / 1440.0;
    d0 = day_of(t0, off); d1 = day_of(t1, off); dn = day_of(tn, off);
#endif
    /* Equal days mean that the older bar is in the same session. With Days = 20 and the newest
       session 45300, session 45281 gives 19 and is kept, while 45280 gives 20 and is dropped. */
    if (d0 == d1 || dn - d0 >= g_days) {
#if defined(FAULT_MXCSR_AT_HOST_CALL)
        __builtin_ia32_ldmxcsr(saved);
#endif
        return;
    }
#if defined(DESIGN_PRIVATE_HEAP_VEH)
    /* The handler is removed again a few lines below, before the next host call, so none stays
       registered after Calculate. */
    PVOID veh = AddVectoredExceptionHandler(1, probe_handler);
    if (!g_heap) g_heap = HeapCreate(0, 0, 0);
    /* Allocated once and reused by later calls. */
    if (g_heap && !g_namebuf) g_namebuf = HeapAlloc(g_heap, HEAP_ZERO_MEMORY, 64);
    char local[32];
    /* If the heap or the buffer could not be had, the name is built on the stack instead. */
    char *name = g_namebuf ? g_namebuf : local;
    if (veh) RemoveVectoredExceptionHandler(veh);
#else
    char name[32];
#endif
    /* The name depends only on the session day, so every call for the same session finds the same
       line. The longest case, "SB7_-2147483648", takes 16 bytes with its terminator. */
    sprintf(name, PREFIX "%d", d0);
#if defined(FAULT_USE_AFTER_REALLOC) || defined(FAULT_NULL_CACHE_AT_DETACH)
    remember_day(d0);
#endif
#if defined(FAULT_DISPLAY_NAME_STATUS)
    sprintf(g_display, "Session bars (%02d:%02d)", g_hour, g_minute);
#endif
#if defined(FAULT_CONTINUE_HANDLER_LEFT)
    if (!g_cont) g_cont = AddVectoredContinueHandler(0, cont_handler);
#endif
    /* Stays 0 when slot 44 is absent; the line is then created without asking. */
    int exists = 0;
    if (SLOT_C(44)) {
        unsigned r = CALL(44, fHas, name);
#if defined(FAULT_TRUTH_16BIT)
        exists = (r & 0xFFFFu) != 0;
#else
        /* Only the low byte carries the answer, so the upper 24 bits are masked off before the
           test. */
        exists = (r & 0xFFu) != 0;
#endif
    }
#if defined(FAULT_RECREATE_TO_RESTYLE)
    if (exists && g_style != 2 && SLOT_C(42)) exists = 0; /* create again to apply the style */
#endif
    if (!exists && SLOT_C(42)) {
#if defined(FAULT_WINDOW_ON_DAILY)
        int window = period >= 1440 ? 1 : 0;
#else
        int window = 0;
#endif
        CALL(42, fCreate, name, 1, window, t0, 0.0, 0.0, 0.0, 0.0, 0.0);
        /* Only a newly created line is styled. Existing ones take changed settings only after
           OnParamsChange has deleted them and Calculate has made them again. */
        style_line(name);
    }
#if defined(FAULT_MXCSR_AT_HOST_CALL)
    __builtin_ia32_ldmxcsr(saved);
#endif
}

#if defined(FAULT_ESI_ON_MAX_WIDTH)
void __stdcall calc_real(int index) { calc_impl(index); }
__asm__(".globl _Calculate@4\n"
        "_Calculate@4:\n"
        "  pushl 4(%esp)\n"
        "  call _calc_real@4\n"
        "  cmpl $5, _g_width\n"
        "  jne 1f\n"
        "  movl $0x5A5A5A5A, %esi\n"
        "1: ret $4\n");
#else
void __stdcall Calculate(int index) { calc_impl(index); }
#endif

#if defined(FAULT_FORWARDED_CALC)
void __stdcall ZCalcImpl(int index) { calc_impl(index); }
#endif

/* Tells this module's lines from all others by the prefix. */
static int is_mine(const char *nm)
{
#if defined(FAULT_PREFIX_TOO_SHORT)
    return strncmp(nm, PREFIX, 3) == 0;
#else
    /* Four characters cover the whole of "SB7_". strncmp stops at a terminator, so a shorter name
       fails without being read past its end. */
    return strncmp(nm, PREFIX, 4) == 0;
#endif
}

#if defined(DESIGN_THREADS_IN_PARAMS)
/* Work shared by the two threads: names is only read, and each element of mine is written by one
   thread, because the ranges do not overlap. No lock is needed for that reason. */
struct pick { char **names; unsigned char *mine; int n; };
struct half { struct pick *p; int from, to; };
/* Marks the names in one half that are ours. It makes no host calls, and it also runs directly on
   the calling thread when a thread could not be created. */
static DWORD WINAPI pick_thread(LPVOID arg)
{
    struct half *h = arg;
    for (int i = h->from; i < h->to; i++)
        h->p->mine[i] = h->p->names[i] && is_mine(h->p->names[i]);
    return 0;
}
#endif

/* Deletes this module's lines so that Calculate can draw them again with the new settings. Lines
   with other names are left alone. */
void __stdcall OnParamsChange(void)
{
#if defined(FAULT_X87_RC_PARAMS_CHANGE)
    { unsigned short cw; __asm__ volatile("fnstcw %0" : "=m"(cw)); cw |= 0x0C00; __asm__ volatile("fldcw %0" ::"m"(cw)); }
#endif
#if defined(FAULT_COLOR_MASKED)
    g_color &= 0x00FFFFFFu;
#endif
#if defined(FAULT_BOUNDS_IN_PARAMS_CHANGE)
    CALL(3, fBounds, "Width", 1.0, 5.0);
#endif
#if defined(FAULT_UNKNOWN_SLOT_WRITE)
    IntrfProcsRec[2 + 2 * 70] = 0;
#endif
    /* Without a way to count the objects there is nothing to walk, so existing lines stay. */
    if (!SLOT_R(53)) return;
    int n = CALL(53, fInt);
#if defined(DESIGN_THREADS_IN_PARAMS)
    /* copy every name, let two threads of our own pick ours, join them, delete by our copies */
    if (n <= 0) return;
    struct pick *pk = calloc(1, sizeof *pk);
    if (!pk) return;
    /* Zeroed, so any entry that is not filled later stays NULL; pick_thread skips it and free
       accepts it. */
    pk->names = calloc((size_t)n, sizeof(char *));
    pk->mine = calloc((size_t)n, 1);
    pk->n = n;
    /* Either allocation may have failed; free ignores NULL, so one path cleans up both cases. */
    if (!pk->names || !pk->mine) { free(pk->names); free(pk->mine); free(pk); return; }
    for (int i = 0; i < n; i++) {
        if (!SLOT_R(54)) break;
        const char *nm = CALL(54, fNameAt, i);
        /* The host's name is copied at once, so neither the threads nor the deletions depend on
           its memory. If the copy cannot be allocated, that name is skipped. */
        if (nm) { size_t l = strlen(nm); pk->names[i] = malloc(l + 1); if (pk->names[i]) memcpy(pk->names[i], nm, l + 1); }
    }
    /* Ranges are half open: n = 5 gives 0..1 and 2..4, n = 1 gives an empty first half. The array
       is on this stack, so the threads must finish before the function returns. */
    struct half h[2] = {{pk, 0, n / 2}, {pk, n / 2, n}};
    HANDLE th[2];
    for (int k = 0; k < 2; k++) th[k] = CreateThread(NULL, 0, pick_thread, &h[k], 0, NULL);
    /* After this loop every entry of mine is final, whether a thread or this one computed it. The
       results may not be read earlier. */
    for (int k = 0; k < 2; k++) if (th[k]) { WaitForSingleObject(th[k], INFINITE); CloseHandle(th[k]); } else pick_thread(&h[k]);
    /* Works from the saved copies, so changes to the host's list during the deletions do not
       matter. */
    for (int i = n - 1; i >= 0; i--)
        if (pk->mine[i] && SLOT_C(43)) CALL(43, fText, pk->names[i]);
    for (int i = 0; i < n; i++) free(pk->names[i]);
    free(pk->names); free(pk->mine); free(pk);
    return;
#endif
#if defined(FAULT_NAMEAT_MINUS_ONE)
    int i = n - 1;
    do {
        if (!SLOT_R(54)) return;
        const char *nm = CALL(54, fNameAt, i);
        if (nm && is_mine(nm) && SLOT_C(43)) CALL(43, fText, nm);
    } while (--i >= 0);
#else
    /* Runs from the end so that a deletion, if it closes up the list, does not shift the entries
       still to come. */
    for (int i = n - 1; i >= 0; i--) {
        if (!SLOT_R(54)) return;
        const char *nm = CALL(54, fNameAt, i);
        if (!nm) continue;
#if defined(FAULT_LENT_AFTER_COUNT)
        if (SLOT_R(53) && i >= CALL(53, fInt)) continue; /* list shrank under us? */
#endif
        if (is_mine(nm) && SLOT_C(43)) {
#if defined(FAULT_NEIGHBOUR_CONTEXT)
            ((fText)SLOT_R(43))(SLOT_C(44), nm);
#else
            CALL(43, fText, nm);
#endif
        }
    }
#endif
}

#if defined(FAULT_EBP_IN_REPLACESTR)
void __stdcall replace_real(char **target, const char *text);
__asm__(".globl _ReplaceStr@8\n"
        "_ReplaceStr@8:\n"
        "  pushl 8(%esp)\n"
        "  pushl 8(%esp)\n"
        "  call _replace_real@8\n"
        "  movl $0x00BADBAD, %ebp\n"
        "  ret $8\n");
void __stdcall replace_real(char **target, const char *text)
#else
void __stdcall ReplaceStr(char **target, const char *text)
#endif
{
    size_t n = strlen(text);
#if defined(FAULT_REPLACE_PROCESS_HEAP)
    if (*target) HeapFree(GetProcessHeap(), 0, *target);
    char *p = HeapAlloc(GetProcessHeap(), 0, n + 1);
#elif defined(FAULT_REPLACE_NO_RELEASE)
    char *p = malloc(n + 1);
#else
    /* Accepts NULL or a pointer from this module's malloc; memory from another allocator must not
       arrive here. */
    free(*target);
    char *p = malloc(n + 1);
#endif
    /* The old string is already released in this path, so *target is cleared to keep it from
       pointing at freed memory. */
    if (!p) { *target = NULL; return; }
#if defined(FAULT_DF_IN_REPLACESTR)
    {
        /* copy from the end: the zero first */
        const char *s = text + n; char *d = p + n; size_t c = n + 1;
        __asm__ volatile("std\n\trep movsb" : "+S"(s), "+D"(d), "+c"(c)::"memory");
    }
#else
    /* n + 1 takes the terminator along. */
    memcpy(p, text, n + 1);
#endif
    *target = p;
}

#if defined(DESIGN_TLS_RESET)
extern const IMAGE_TLS_DIRECTORY _tls_used;
/* Runs as a TLS callback, which the loader calls before the DLL's entry point, so the record is
   ready by the time DllMain runs. */
static void NTAPI reset_cb(PVOID h, DWORD reason, PVOID r)
{
    (void)h; (void)r;
    if (reason == DLL_PROCESS_ATTACH) {
        for (int i = 1; i < REC_WORDS; i++) IntrfProcsRec[i] = 0;
        IntrfProcsRec[0] = 580;
    }
}
/* The linker sorts .CRT$XL* sections by name, which puts this pointer into the list of TLS
   callbacks. The used attribute keeps the compiler from dropping a variable that nothing reads. */
__attribute__((section(".CRT$XLB"), used)) PIMAGE_TLS_CALLBACK sessions_tls_cb = reset_cb;
/* Referring to _tls_used makes the linker include the TLS directory, without which the loader
   would not find the callback. */
const void *volatile sessions_tls_ref = &_tls_used;
#endif

BOOL WINAPI DllMain(HINSTANCE inst, DWORD reason, LPVOID reserved)
{
    (void)inst; (void)reserved;
#if !defined(DESIGN_TLS_RESET)
    if (reason == DLL_PROCESS_ATTACH) {
        volatile unsigned int *volatile rp = IntrfProcsRec;
        rp[0] = 580;
        /* Clears every routine and context, so slots that are never filled read as absent in the
           SLOT_R and SLOT_C tests. */
        for (int i = 1; i < REC_WORDS; i++) rp[i] = 0;
    }
#endif
#if defined(FAULT_FAULT_ON_THREAD_DETACH)
    if (reason == DLL_THREAD_DETACH && g_inits > 0) { volatile int *p = (volatile int *)(UINT_PTR)g_style; (void)*p; }
#endif
#if defined(FAULT_LOCALE_AT_THREAD_ATTACH)
    if (reason == DLL_THREAD_ATTACH) setlocale(LC_NUMERIC, "German");
#endif
#if defined(FAULT_FALSE_AT_PROCESS_DETACH)
    if (reason == DLL_PROCESS_DETACH) return FALSE;
#endif
#if defined(FAULT_CWD_AT_DETACH)
    if (reason == DLL_PROCESS_DETACH) SetCurrentDirectoryA("C:\\");
#endif
#if defined(FAULT_NULL_CACHE_AT_DETACH)
    if (reason == DLL_PROCESS_DETACH && reserved == NULL) {
        struct cache *c = g_cache;
        free(c->days); /* assumes a Calculate ran */
        free(c);
    }
#endif
#if defined(DESIGN_PRIVATE_HEAP_VEH)
    /* A NULL reserved means the DLL is being unloaded from a process that goes on running, so the
       heap has to be released here. When the process itself is ending, the system reclaims it. */
    if (reason == DLL_PROCESS_DETACH && reserved == NULL && g_heap) { HeapDestroy(g_heap); g_heap = NULL; }
#endif
    return TRUE;
}
