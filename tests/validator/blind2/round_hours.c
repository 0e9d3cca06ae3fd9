/* Round hours: a line at the first bar of every Step-minute block. Many parameters of every
   kind, settings in one static structure, no OnParamsChange (ReplaceStr is ordinal 4). */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <math.h>
#ifndef HEADING
/* Init passes this text to both HEADING rows, so a build that defines it changes the two together. */
#define HEADING ""
#endif

volatile unsigned int IntrfProcsRec[145];
#define R(k) (IntrfProcsRec[1 + 2 * (k)])
#define C(k) (IntrfProcsRec[2 + 2 * (k)])

typedef void(__stdcall *fDeclare)(unsigned, const char *, int, void *);
typedef void(__stdcall *fChoice)(unsigned, const char *, const char *);
typedef void(__stdcall *fBounds)(unsigned, const char *, double, double);
typedef void(__stdcall *fText)(unsigned, const char *);
typedef void(__stdcall *fSetup)(unsigned, int);
typedef double(__stdcall *fBarTime)(unsigned, int);
typedef int(__stdcall *fInt)(unsigned);
typedef unsigned(__stdcall *fHas)(unsigned, const char *);
typedef void(__stdcall *fProp)(unsigned, const char *, int, double);
typedef void(__stdcall *fCreate)(unsigned, const char *, int, int, double, double, double, double,
                                 double, double);

/* Init hands out the addresses of these members, so the structure must outlive that call, which
   static storage ensures. */
static struct settings {
    int step, shift, mode, style, width, reserved, every_nth;
    unsigned line_colour, spare_colour;
} S;

/* var receives the setting's value; kind 9 rows are headings without a value and pass NULL. */
static void declare(const char *name, int kind, void *var)
{
    ((fDeclare)R(1))(C(1), name, kind, var);
}
static void bounds(const char *name, double lo, double hi)
{
    ((fBounds)R(3))(C(3), name, lo, hi);
}
static void choice(const char *name, const char *text)
{
    ((fChoice)R(2))(C(2), name, text);
}

void __stdcall Init(void)
{
    ((fSetup)R(7))(C(7), 0);
    ((fText)R(6))(C(6), "Round hours");
    ((fSetup)R(11))(C(11), 0);
    declare(HEADING, 9, NULL);
    declare("Step (minutes)", 1, &S.step);
    bounds("Step (minutes)", 1.0, 1440.0);
    S.step = 60;
    declare("Shift (minutes)", 1, &S.shift); /* unbounded */
    /* A negative shift moves block starts later: with -7 and a step of 60, 09:07 is (547 - 7) / 60
       = 9 and 09:06 is still block 8, so blocks begin at seven minutes past. */
    S.shift = -7;
    declare("Every n-th block", 1, &S.every_nth);
    bounds("Every n-th block", 1.0, 2147483647.0);
    /* Works out to 1, so every block is marked by default. */
    S.every_nth = 2147483647 / 2147483647;
    declare(HEADING, 9, NULL);
    declare("Mode", 5, &S.mode);
    choice("Mode", "on");
    S.mode = 0;
    declare("Style", 5, &S.style);
    choice("Style", "solid");
    choice("Style", "dash");
    choice("Style", "dot");
    choice("Style", "dash dot");
    choice("Style", "dash dot dot");
    /* Choices count from 0, so 4 is the fifth one, "dash dot dot". */
    S.style = 4;
    declare("Width", 1, &S.width);
    bounds("Width", 1.0, 5.0);
    S.width = 5;
    declare("Reserved", 1, &S.reserved);
    /* Equal limits leave -5 as the only permitted value, and the default below must agree with it. */
    bounds("Reserved", -5.0, -5.0);
    S.reserved = -5;
    declare("=== Colours ===", 9, NULL);
    declare("Line colour", 11, &S.line_colour);
    S.line_colour = 0;
    declare("Spare colour", 11, &S.spare_colour);
    S.spare_colour = 0x00FFFFFFu;
}

/* Numbers the Step-minute block holding t, counted from day 0 and not from the first bar, so
   numbers stay the same as the chart grows. The 1e-6 minute keeps a time whose fraction was
   rounded just below a whole minute from falling into the block before. The division relies on
   step being at least 1. */
static double block_of(double t)
{
    return floor((t * 1440.0 + 1e-6 + (double)S.shift) / (double)S.step);
}

void __stdcall Calculate(int index)
{
    int n = ((fInt)R(36))(C(36));
    if (index < 0 || index >= n - 1) return;
    double t0 = ((fBarTime)R(35))(C(35), index);
    double t1 = ((fBarTime)R(35))(C(35), index + 1);
    double b0 = block_of(t0), b1 = block_of(t1);
    /* t1 belongs to the older bar, so a difference means bar index opens its block. If the data
       skips blocks, only the one that t0 falls in gets a line. */
    if (b0 == b1) return;
    /* With a setting of 3, blocks 0, 3, 6 and so on pass. fabs gives blocks before day 0 the same
       treatment. */
    if (fmod(fabs(b0), (double)S.every_nth) != 0.0) return;
    char name[48];
    /* b0 is a whole number held in a double; %.0f prints it without a decimal point and without
       narrowing it to int. */
    snprintf(name, sizeof name, "RH_%.0f", b0);
    if (C(44)) {
        unsigned r = ((fHas)R(44))(C(44), name);
        /* An existing line is left as it is, style and width included. */
        if (r & 0xFF) return;
    }
    if (!C(42)) return;
    ((fCreate)R(42))(C(42), name, 1, 0, t0, 0.0, 0.0, 0.0, 0.0, 0.0);
    /* Style goes out as the zero-based choice number, width as entered. */
    if (C(46)) ((fProp)R(46))(C(46), name, 7, (double)S.style);
    if (C(46)) ((fProp)R(46))(C(46), name, 8, (double)S.width);
    if (C(46)) ((fProp)R(46))(C(46), name, 6, (double)S.line_colour);
}

/* Replaces *target with a copy of text that this module allocates. The old pointer must be NULL or
   come from this module's malloc, since it goes to free. */
void __stdcall ReplaceStr(char **target, const char *text)
{
    size_t n = strlen(text);
    char *p = malloc(n + 1);
    /* The old string is still in place here, so a failed allocation leaves *target unchanged. */
    if (!p) return;
    memcpy(p, text, n + 1);
    free(*target);
    *target = p;
}

BOOL WINAPI DllMain(HINSTANCE h, DWORD reason, LPVOID r)
{
    (void)h; (void)r;
    if (reason == DLL_PROCESS_ATTACH) {
        IntrfProcsRec[0] = 580;
        /* Contexts of zero make the tests on C(42), C(44) and C(46) read as absent until the slots
           are filled. */
        for (int i = 1; i < 145; i++) IntrfProcsRec[i] = 0;
    }
    return TRUE;
}
