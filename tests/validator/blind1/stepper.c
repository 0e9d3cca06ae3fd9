/* stepper.c - "Bar stepper": a line every K bars counted from the newest, for the last L
 * lines; sixteen parameters of every kind under headings that share a text; object names in
 * the user's 8-bit code page. Uses the project's header for the types. The record has initial
 * data in the file, which the module entry overwrites. */
#include "chart_plugin.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

/* Draws vertical lines at a fixed bar spacing, counted from the newest bar. DllMain clears the
   record, Init declares the settings through its slots, and Calculate decides from the index alone
   whether a bar gets a line, then names, creates and styles it. Calculate leaves an object whose
   name already exists untouched, so OnParamsChange deletes the old lines by their name prefix to
   let changed settings show. ReplaceStr stands apart and swaps one heap string for another. */
IntrfProcsRecLayout IntrfProcsRec = {HostRecordSize, {{1, 1}, {2, 2}}};
#define SL(k) (((volatile HostSlot*)IntrfProcsRec.Slots)[k])

/* Static storage keeps these addresses valid after Init has handed them out. */
static int32_t Step, Lines, Offset, Style, Width, Shift, Spare1, Spare2, Mode, Skew;
static uint32_t ColA, ColB, ColC;
static int32_t Flavour, Side, Bias;

static const char* const Styles[5] = {"solid", "dash", "dot", "dash-dot", "dash-dot-dot"};

#define CALL(k, T) ((T)SL(k).Routine)

static void decl(const char* n, int32_t kind, void* v) { CALL(1, DeclareParameterRoutine)(SL(1).Context, n, kind, v); }
static void ch(const char* n, const char* c) { CALL(2, AddParameterChoiceRoutine)(SL(2).Context, n, c); }
static void bd(const char* n, double lo, double hi) { CALL(3, SetParameterBoundsRoutine)(SL(3).Context, n, lo, hi); }

void CHART_PLUGIN_STDCALL Init(void) {
  CALL(6, SetDisplayNameRoutine)(SL(6).Context, "Bar stepper");
  decl("------", ParamKindGroup, NULL);
  decl("Step (bars)", ParamKindInteger, &Step); Step = 20; bd("Step (bars)", 2, 500);
  decl("Lines", ParamKindInteger, &Lines); Lines = 12; bd("Lines", 1, 200);
  decl("Offset", ParamKindInteger, &Offset); Offset = 0; bd("Offset", -50, 50);
  decl("Shift", ParamKindInteger, &Shift); Shift = -3; bd("Shift", -3, 3); /* default at its low bound */
  decl("------", ParamKindGroup, NULL);
  decl("Style", ParamKindChoice, &Style); for (int i = 0; i < 5; ++i) ch("Style", Styles[i]); Style = 4;
  decl("Width", ParamKindInteger, &Width); Width = 3; bd("Width", 1, 3); /* default at its high bound */
  decl("Colour A", ParamKindColor, &ColA); ColA = 0x000000FFu;
  decl("Colour B", ParamKindColor, &ColB); ColB = 0x00FFFFFFu;
  decl("Colour C", ParamKindColor, &ColC); ColC = 0;
  decl("------", ParamKindGroup, NULL);
  decl("Mode", ParamKindChoice, &Mode); ch("Mode", "A only"); ch("Mode", "A and B"); ch("Mode", "A, B and C"); Mode = 2;
  /* The hex escape ends at "p", which is not a hex digit, so the first byte is E4. */
  decl("Flavour", ParamKindChoice, &Flavour); ch("Flavour", "\xE4pfel"); Flavour = 0; /* one choice */
  decl("Side", ParamKindChoice, &Side); ch("Side", "left"); ch("Side", "right"); Side = 1;
  decl("Skew", ParamKindInteger, &Skew); Skew = 0; /* no bounds at all */
  /* The lowest value is written as a subtraction because 2147483648 does not fit an int. A double
     holds both bounds exactly. */
  decl("Bias", ParamKindInteger, &Bias); Bias = -2147483647 - 1; bd("Bias", -2147483648.0, 2147483647.0);
  decl("Spare 1", ParamKindInteger, &Spare1); Spare1 = 7; bd("Spare 1", 7, 7);
  decl("Spare 2", ParamKindInteger, &Spare2); Spare2 = 0; bd("Spare 2", 0, 1);
  CALL(7, SetupCall7Routine)(SL(7).Context, 0);
  CALL(11, SetupCall11Routine)(SL(11).Context, 0);
}

/* Names a line by its time rounded to the minute: 45002.5 gives 64803600. Bars within the same
   minute therefore share a name. */
static void name_for(char* buf, size_t n, double t) {
  long long m = (long long)(t * 1440.0 + 0.5);
  snprintf(buf, n, "\xA7Schritt %lld", m);
}

void CHART_PLUGIN_STDCALL Calculate(int32_t index) {
  int32_t n = CALL(36, BarCountRoutine)(SL(36).Context);
  /* The oldest bar is allowed here, since no older neighbour is read. */
  if (index < 0 || index >= n) return;
  int32_t step = Step, lines = Lines, off = Offset + Shift;
  /* Also keeps a zero step away from the remainder and division below. */
  if (step < 2) return;
  /* The wider type keeps the subtraction from overflowing. With the defaults off is -3, so index
     17 gives k = 20 and line number 1, and index 18 gives 21 and no line. */
  long long k = (long long)index - off;
  if (k < 0 || k % step != 0 || k / step >= lines) return;
#ifdef BUG_SIDE_LEFT_SHIFT
  int32_t at = Side == 0 ? index + Shift : index; /* "left": place the line Shift bars over */
#else
  int32_t at = index;
  /* Moves the line only if the target bar exists: with Shift -3, index 2 would become -1, so it
     stays at 2. */
  if (Side == 0 && index + Shift >= 0 && index + Shift < n) at = index + Shift;
#endif
  double t = CALL(35, BarTimeRoutine)(SL(35).Context, at);
  if (!(t > -1e6 && t < 1e7)) return;
  char nm[48];
  name_for(nm, sizeof nm, t);
  if (!SL(44).Context) return;
  /* Only the low byte of the answer counts; the upper bits are ignored. */
  if (CALL(44, HasObjectRoutine)(SL(44).Context, nm) & 0xFFu) return;
  if (!SL(42).Context) return;
  CALL(42, CreateObjectRoutine)(SL(42).Context, nm, ObjectKindVerticalLine, MainWindow, t, 0, 0, 0, 0, 0);
  uint32_t c = ColA;
  long long which = (k / step) % (Mode + 1);
  if (which == 1) c = ColB; else if (which == 2) c = ColC;
  if (SL(46).Context) CALL(46, SetObjectPropertyRoutine)(SL(46).Context, nm, PropColor, (double)c);
  if (SL(46).Context) CALL(46, SetObjectPropertyRoutine)(SL(46).Context, nm, PropStyle, (double)(Style >= 0 && Style <= 4 ? Style : 0));
  if (SL(46).Context) CALL(46, SetObjectPropertyRoutine)(SL(46).Context, nm, PropWidth, (double)Width);
}

void CHART_PLUGIN_STDCALL OnParamsChange(void) {
  /* Take away every line of ours; the host calculates again after this. */
  if (!SL(53).Routine) return;
  int32_t c = CALL(53, ObjectCountRoutine)(SL(53).Context);
  /* Counting down means that a deletion, if it closes up the list, moves only entries already
     visited. */
  for (int32_t i = c - 1; i >= 0; --i) {
    if (!SL(54).Routine) return;
    const char* nm = CALL(54, ObjectNameAtRoutine)(SL(54).Context, i);
    /* The prefix is 9 bytes long: the A7 byte, seven letters and the space. Objects with other
       names are left alone. */
    if (!nm || strncmp(nm, "\xA7Schritt ", 9) != 0) continue;
    if (SL(43).Context) CALL(43, DeleteObjectRoutine)(SL(43).Context, nm);
  }
}

/* *target must be NULL or a block from this module's heap. The old string is freed only after the
   copy, so it survives a failed allocation and text may point into it. */
void CHART_PLUGIN_STDCALL ReplaceStr(char** target, const char* text) {
  size_t n = strlen(text);
  char* b = (char*)malloc(n + 1);
  if (!b) return;
  memcpy(b, text, n + 1);
  free(*target);
  *target = b;
}

BOOL WINAPI DllMain(HINSTANCE h, DWORD why, LPVOID r) {
  (void)h; (void)r;
  if (why == DLL_PROCESS_ATTACH) {
    IntrfProcsRec.Size = HostRecordSize;
    /* Also wipes the initial nonzero contexts, which the presence tests would otherwise take for
       filled slots. */
    memset((void*)IntrfProcsRec.Slots, 0, sizeof IntrfProcsRec.Slots);
  }
  return TRUE;
}
