/* A small, correct plug-in of the host interface, and the faults the validator must catch.
 *
 * Built once as baseline.dll, which must pass every check, and once per fault with one
 * -DFAULT_... definition, which breaks it in exactly that one way and no other (the list is in
 * CMakeLists.txt beside this file). Each fault sits where a plug-in author would really make the
 * mistake, marked "Fault:", so that the correct path next to it stays readable.
 *
 * What the baseline does: Init declares a group heading, two bounded integers, a choice and a
 * colour; Calculate marks the chosen hour on each of the last few days with a vertical line
 * named FLT_<day> and prunes its lines older than that; OnParamsChange removes all its lines so
 * the next Calculate draws them afresh; ReplaceStr keeps a copy of the host's text. */
#include <windows.h>

#if defined(FAULT_ASSUMES_ALIGNED_STACK)
#include <emmintrin.h>
#endif
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Every exported routine and every host routine is 32-bit stdcall. */
#define STDCALL __attribute__((stdcall))

/* ---- The machine state an entry point hands back ---------------------------------------- */

/* Fault (one of them, when defined): an entry point hands back the x87 control word, the x87
 * stack, MXCSR or the direction flag other than it found them, as a fast-math set-up call or a
 * hand-written copy loop does when nobody undoes it. Done just before returning, so that the
 * plug-in's own code never runs on the changed state. */
#if defined(FAULT_X87_PRECISION) || defined(FAULT_ATTACH_X87_CONTROL)
/* Single precision "for speed", rounding to nearest kept. */
#define LEAVE_STATE()                                                     \
  do {                                                                    \
    unsigned short control;                                               \
    __asm__ volatile("fnstcw %0" : "=m"(control));                        \
    control &= (unsigned short)~0x0300;                                   \
    __asm__ volatile("fldcw %0" : : "m"(control));                        \
  } while (0)
#elif defined(FAULT_X87_ROUNDING)
/* Rounding toward zero, set for a quick truncation and left so. */
#define LEAVE_STATE()                                                     \
  do {                                                                    \
    unsigned short control;                                               \
    __asm__ volatile("fnstcw %0" : "=m"(control));                        \
    control |= 0x0C00;                                                    \
    __asm__ volatile("fldcw %0" : : "m"(control));                        \
  } while (0)
#elif defined(FAULT_X87_VALUE_LEFT) || defined(FAULT_ATTACH_X87_VALUE_LEFT)
/* A result loaded and never popped: after eight calls the caller's x87 stack overflows. */
#define LEAVE_STATE() __asm__ volatile("fld1")
#elif defined(FAULT_MXCSR_FTZ) || defined(FAULT_MXCSR_DAZ) || defined(FAULT_MXCSR_UNMASKED) || \
    defined(FAULT_ATTACH_MXCSR)
#if defined(FAULT_MXCSR_DAZ)
#define MXCSR_SET 0x0040u   /* denormals are zero */
#define MXCSR_CLEAR 0u
#elif defined(FAULT_MXCSR_UNMASKED)
#define MXCSR_SET 0u
#define MXCSR_CLEAR 0x0280u /* invalid and zero-divide unmasked, "to catch bugs" */
#else
#define MXCSR_SET 0x8000u   /* flush to zero */
#define MXCSR_CLEAR 0u
#endif
#define LEAVE_STATE()                                                     \
  do {                                                                    \
    unsigned int mxcsr;                                                   \
    __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));                         \
    mxcsr = (mxcsr | MXCSR_SET) & ~MXCSR_CLEAR;                           \
    __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));                        \
  } while (0)
#elif defined(FAULT_DIRECTION_FLAG) || defined(FAULT_ATTACH_DIRECTION_FLAG)
/* A backward copy loop that sets the flag and never clears it. */
#define LEAVE_STATE() __asm__ volatile("std")
#endif

#if defined(FAULT_X87_PRECISION) || defined(FAULT_X87_ROUNDING) || defined(FAULT_X87_VALUE_LEFT) || \
    defined(FAULT_MXCSR_FTZ) || defined(FAULT_MXCSR_DAZ) || defined(FAULT_MXCSR_UNMASKED) ||       \
    defined(FAULT_DIRECTION_FLAG)
#define ENTRY_STATE() LEAVE_STATE()
#define STATE_AT_EVERY_RETURN /* Calculate returns in many places: a wrapper leaves it */
#else
#define ENTRY_STATE() ((void)0)
#endif
#if defined(FAULT_ATTACH_X87_CONTROL) || defined(FAULT_ATTACH_X87_VALUE_LEFT) || defined(FAULT_ATTACH_MXCSR) || \
    defined(FAULT_ATTACH_DIRECTION_FLAG)
#define ATTACH_STATE() LEAVE_STATE()
#else
#define ATTACH_STATE() ((void)0)
#endif

/* ---- The callback record and one call-through per host slot ---------------------------- */

typedef struct {
  uint32_t Routine; /* the host routine's entry, 0 when the host offers none */
  uint32_t Context; /* passed back as the routine's first argument */
} HostSlot;

typedef struct {
  uint32_t Size; /* 580, written at process attach */
  HostSlot Slots[72];
} HostRecord;

enum {
  DeclareParameterSlot = 1, AddParameterChoiceSlot = 2, SetParameterBoundsSlot = 3,
  SetDisplayNameSlot = 6, SetupCall7Slot = 7, SetupCall11Slot = 11,
  BarTimeSlot = 35, BarCountSlot = 36, TimeframeMinutesSlot = 39,
  CreateObjectSlot = 42, DeleteObjectSlot = 43, HasObjectSlot = 44, SetObjectPropertySlot = 46,
  ObjectCountSlot = 53, ObjectNameAtSlot = 54,
};

enum { ParamKindInteger = 1, ParamKindChoice = 5, ParamKindGroup = 9, ParamKindColor = 11 };
enum { ObjectKindVerticalLine = 1, MainWindow = 0 };
enum { PropColor = 6, PropStyle = 7, PropWidth = 8 };

/* Written by the host between our entry points (and possibly from inside its own routines), so
 * every call-through reads its slot at the moment of the call. */
#if defined(FAULT_READ_ONLY_RECORD)
/* Fault: the record is placed in a read-only section of its own. */
__attribute__((section(".hostrec"))) const
#elif defined(FAULT_SHARED_RECORD)
/* Fault: the record in a section shared by every process that loads the module, "so that the
 * slots need filling only once". */
__attribute__((section(".shared"), shared))
#endif
HostRecord IntrfProcsRec
#if defined(FAULT_NO_ATTACH_RESET) || defined(FAULT_READ_ONLY_RECORD) || defined(FAULT_RESET_ONE_WORD_SHORT) || \
    defined(FAULT_SHARED_RECORD)
    /* An initial image that is already right: without the reset, only a host that loads a
     * patched copy of the file can tell that nothing resets it; the read-only record keeps
     * its reset, and this image in the file is what that host patches. */
    = {580, {{0, 0}}}
#endif
    ;

#if defined(FAULT_READ_ONLY_RECORD)
/* The compiler must not fold the read-only record's zeros into the code: the host writes it. */
#define RECORD (*(volatile HostRecord*)&IntrfProcsRec)
#else
#define RECORD IntrfProcsRec
#endif

#define ROUTINE(slot, type) ((type)(uintptr_t)RECORD.Slots[slot].Routine)
#define CONTEXT(slot) (RECORD.Slots[slot].Context)

typedef void(STDCALL* DeclareParameterFn)(uint32_t, const char*, int32_t, void*);
typedef void(STDCALL* AddParameterChoiceFn)(uint32_t, const char*, const char*);
typedef void(STDCALL* SetParameterBoundsFn)(uint32_t, const char*, double, double);
typedef void(STDCALL* TextFn)(uint32_t, const char*);
typedef void(STDCALL* IntegerFn)(uint32_t, int32_t);
typedef double(STDCALL* BarTimeFn)(uint32_t, int32_t);
typedef int32_t(STDCALL* CountFn)(uint32_t);
typedef void(STDCALL* CreateObjectFn)(uint32_t, const char*, int32_t, int32_t, double, double,
                                      double, double, double, double);
typedef uint32_t(STDCALL* HasObjectFn)(uint32_t, const char*);
typedef void(STDCALL* SetObjectPropertyFn)(uint32_t, const char*, int32_t, double);
typedef const char*(STDCALL* ObjectNameAtFn)(uint32_t, int32_t);

/* Init's slots, BarTime and BarCount: the host fills them before it calls us. */
static void HostDeclareParameter(const char* name, int32_t kind, void* variable) {
  ROUTINE(DeclareParameterSlot, DeclareParameterFn)(CONTEXT(DeclareParameterSlot), name, kind,
                                                    variable);
}
static void HostAddParameterChoice(const char* name, const char* choice) {
  ROUTINE(AddParameterChoiceSlot, AddParameterChoiceFn)(CONTEXT(AddParameterChoiceSlot), name,
                                                        choice);
}
static void HostSetParameterBounds(const char* name, double low, double high) {
  ROUTINE(SetParameterBoundsSlot, SetParameterBoundsFn)(CONTEXT(SetParameterBoundsSlot), name,
                                                        low, high);
}
static void HostSetDisplayName(const char* name) {
  ROUTINE(SetDisplayNameSlot, TextFn)(CONTEXT(SetDisplayNameSlot), name);
}
static void HostSetupCall(int slot) { ROUTINE(slot, IntegerFn)(CONTEXT(slot), 0); }

static double HostBarTime(int32_t index) {
  return ROUTINE(BarTimeSlot, BarTimeFn)(CONTEXT(BarTimeSlot), index);
}

#if defined(FAULT_KEPT_ROUTINE)
/* Fault: BarCount's routine is taken once in Init and called from this copy ever after. */
static CountFn KeptBarCount; /* set by Init */
#endif

static int32_t HostBarCount(void) {
#if defined(FAULT_KEPT_ROUTINE)
  return KeptBarCount(CONTEXT(BarCountSlot));
#elif defined(FAULT_WRONG_CONTEXT)
  /* Fault: BarCount is handed BarTime's Context, a slip of copy and paste. */
  return ROUTINE(BarCountSlot, CountFn)(CONTEXT(BarTimeSlot));
#else
  return ROUTINE(BarCountSlot, CountFn)(CONTEXT(BarCountSlot));
#endif
}

/* The slots a host may leave empty: tested before every call, on the half the interface names. */

/* The bar period in minutes; 1 when the host offers none. */
static int32_t HostTimeframeMinutes(void) {
  if (CONTEXT(TimeframeMinutesSlot) == 0) return 1;
  return ROUTINE(TimeframeMinutesSlot, CountFn)(CONTEXT(TimeframeMinutesSlot));
}

static void HostCreateVerticalLine(const char* name, double time) {
  if (CONTEXT(CreateObjectSlot) == 0) return;
  ROUTINE(CreateObjectSlot, CreateObjectFn)(CONTEXT(CreateObjectSlot), name,
                                            ObjectKindVerticalLine, MainWindow, time, 0.0, 0.0,
                                            0.0, 0.0, 0.0);
}

#if defined(FAULT_PARAMS_CHANGE_UNGUARDED_DELETE)
static int InParamsChange; /* set while OnParamsChange runs */
#endif

static void HostDeleteObject(const char* name) {
#if defined(FAULT_PARAMS_CHANGE_UNGUARDED_DELETE)
  /* Fault: the walk of OnParamsChange deletes whether the host offers DeleteObject or not. */
  if (CONTEXT(DeleteObjectSlot) == 0 && !InParamsChange) return;
#else
  if (CONTEXT(DeleteObjectSlot) == 0) return;
#endif
  ROUTINE(DeleteObjectSlot, TextFn)(CONTEXT(DeleteObjectSlot), name);
}

/* True when an object of exactly this name exists; false when the host cannot say. */
__attribute__((unused)) /* left out by one fault */ static int HostHasObject(const char* name) {
#if !defined(FAULT_UNGUARDED_OPTIONAL_SLOT)
  /* Fault (when defined): HasObject is called whether the host offers it or not. */
  if (CONTEXT(HasObjectSlot) == 0) return 0;
#endif
#if defined(FAULT_DIRECTION_FLAG_AT_HOST_CALL)
  /* Fault: a backward copy just before the call leaves the direction flag set for the host. */
  __asm__ volatile("std");
#endif
#if defined(FAULT_WHOLE_REGISTER_TRUTH)
  /* Fault: the whole register taken for the truth, as for a BOOL, though only its low 8 bits
   * carry it. */
  return ROUTINE(HasObjectSlot, HasObjectFn)(CONTEXT(HasObjectSlot), name) != 0;
#else
  return (ROUTINE(HasObjectSlot, HasObjectFn)(CONTEXT(HasObjectSlot), name) & 0xFF) != 0;
#endif
}

/* Returns 0 once the host has withdrawn the routine, so the caller skips the properties left. */
static int HostSetObjectProperty(const char* name, int32_t property, double value) {
  if (CONTEXT(SetObjectPropertySlot) == 0) return 0;
#if defined(FAULT_WRONG_HOST_ARGUMENTS)
  /* Fault: the value is passed as a 32-bit integer where the host takes a double, so the host
   * routine finds 4 bytes fewer of arguments than it removes. */
  typedef void(STDCALL * IntegerPropertyFn)(uint32_t, const char*, int32_t, int32_t);
  ROUTINE(SetObjectPropertySlot, IntegerPropertyFn)(CONTEXT(SetObjectPropertySlot), name,
                                                    property, (int32_t)value);
#else
  ROUTINE(SetObjectPropertySlot, SetObjectPropertyFn)(CONTEXT(SetObjectPropertySlot), name,
                                                      property, value);
#endif
  return CONTEXT(SetObjectPropertySlot) != 0;
}

/* The object count; 0 when the host offers no list. */
static int32_t HostObjectCount(void) {
  if (RECORD.Slots[ObjectCountSlot].Routine == 0) return 0;
  return ROUTINE(ObjectCountSlot, CountFn)(CONTEXT(ObjectCountSlot));
}

/* The name at index, valid only until our next host call; null when the host has none. */
static const char* HostObjectNameAt(int32_t index) {
  if (RECORD.Slots[ObjectNameAtSlot].Routine == 0) return NULL;
  return ROUTINE(ObjectNameAtSlot, ObjectNameAtFn)(CONTEXT(ObjectNameAtSlot), index);
}

/* ---- Parameters ------------------------------------------------------------------------ */

/* Written by the host at any time between our entry points: read afresh at every use. */
#if defined(VARIANT_HEAP_VARIABLES)
/* Correct, another design: the variables are members of one heap object that the first Init
 * makes and that lives until the unload. */
struct Settings {
  int32_t hour, days, lineStyle;
  uint32_t lineColor;
};
static struct Settings* TheSettings; /* made by the first Init */
#define Hour (TheSettings->hour)
#define Days (TheSettings->days)
#define LineStyle (TheSettings->lineStyle)
#define LineColor (TheSettings->lineColor)
#else
#if defined(FAULT_ONE_BYTE_VARIABLE)
/* Fault: the hour is declared as one byte, and the three bytes after it keep the plug-in's own
 * note of whether it has drawn yet: the host writes all four. */
static struct {
  uint8_t hour;
  uint8_t drawn;
  uint16_t spare;
} __attribute__((aligned(4))) HourAndNote;
#define Hour (HourAndNote.hour)
#else
static int32_t Hour;        /* the hour of day marked, 0 to 23 */
#endif
static int32_t Days = 0;    /* how many days back lines are drawn, 1 to 100 */
static int32_t LineStyle;   /* position in StyleChoices */
static uint32_t LineColor;  /* COLORREF */
#endif

static const char* const StyleChoices[] = {"Solid", "Dash"};
static const int32_t StyleCodes[] = {0, 1}; /* the host's pen style codes of StyleChoices */
enum { StyleChoiceCount = 2 };

#if defined(FAULT_DEFAULT_OUTSIDE_BOUNDS)
enum { DefaultHour = 24 }; /* Fault: the hours run from 0 to 23 */
#else
enum { DefaultHour = 9 };
#endif
enum { DefaultDays = 5, DefaultLineStyle = 1 };
static const uint32_t DefaultLineColor = 0x00FF901E;

#if defined(FAULT_SHARED_VARIABLE)
/* Fault: "Days" is handed the same variable as "Hour". */
#define DAYS_VARIABLE (&Hour)
#else
#define DAYS_VARIABLE (&Days)
#endif

#if defined(FAULT_INIT_NOT_REPEATABLE)
static int Declared; /* Fault: the colour is declared by the first Init only */
#endif

#if defined(FAULT_HOST_CALL_FROM_THREAD)
/* Fault: Init has a worker of the plug-in's own ask the host for the bar period, and waits
 * for it: the host is called from a thread other than the one that called Init. */
static DWORD WINAPI AskPeriodInBackground(LPVOID unused) {
  (void)unused;
  volatile int32_t period = HostTimeframeMinutes();
  (void)period;
  return 0;
}
#endif

#if defined(FAULT_INIT_TEXTS_ON_STACK)
/* Fault: the parameter names are built in one buffer on Init's stack, which the host keeps a
 * pointer to and reads again after Init has returned. */
#define PARAMETER_NAME(text) (strcpy(nameBuffer, text), nameBuffer)
#else
#define PARAMETER_NAME(text) (text)
#endif

void STDCALL Init(void) {
#if defined(FAULT_THREAD_LEFT_SLEEPING)
  /* Fault: a thread that sleeps for good in Windows' own code, started by every Init and never
   * ended: it outlives the unload. */
  {
    HANDLE sleeper = CreateThread(NULL, 0, (LPTHREAD_START_ROUTINE)(void (*)(void))Sleep, (LPVOID)INFINITE, 0, NULL);
    if (sleeper != NULL) CloseHandle(sleeper);
  }
#endif
#if defined(FAULT_CRASH_AFTER_AN_UNLOAD)
  if (GetEnvironmentVariableA("VRM_UNLOADED_BEFORE", NULL, 0) > 0) {
    volatile int32_t* volatile settings = NULL;
    settings[0] = 1;
  }
#endif
#if defined(FAULT_INIT_TEXTS_ON_STACK)
  char nameBuffer[16];
#endif
#if defined(VARIANT_HEAP_VARIABLES)
  if (TheSettings == NULL) TheSettings = calloc(1, sizeof *TheSettings);
  if (TheSettings == NULL) return;
#endif
  HostSetDisplayName("Faulty baseline");
  HostSetupCall(SetupCall11Slot);
  HostDeclareParameter("Lines", ParamKindGroup, NULL);
  HostDeclareParameter(PARAMETER_NAME("Hour"), ParamKindInteger, &Hour);
  HostSetParameterBounds(PARAMETER_NAME("Hour"), 0, 23);
  Hour = DefaultHour;
#if defined(FAULT_VARIABLE_ON_STACK)
  /* Fault: the day count is declared through a local copy on Init's stack, which the host
   * keeps writing into long after Init has returned; Calculate reads the global. */
  int32_t daysCopy = DefaultDays;
  HostDeclareParameter("Days", ParamKindInteger, &daysCopy);
  HostSetParameterBounds("Days", 1, 100);
  Days = DefaultDays;
  __asm__ volatile("" : : "r"(&daysCopy) : "memory");
#else
  HostDeclareParameter(PARAMETER_NAME("Days"), ParamKindInteger, DAYS_VARIABLE);
  HostSetParameterBounds(PARAMETER_NAME("Days"), 1, 100);
  *DAYS_VARIABLE = DefaultDays;
#endif
#if defined(DESIGN_REPEATED_HEADINGS)
  /* Not a fault: two headings of the same text, a line of dashes as a separator. */
  HostDeclareParameter("------------", ParamKindGroup, NULL);
#endif
#if defined(FAULT_PARAMETER_DECLARED_TWICE)
  /* Fault: a second "Hour", for the end of the session, under the name of the first. */
  static int32_t EndHour;
  HostDeclareParameter("Hour", ParamKindInteger, &EndHour);
  HostSetParameterBounds("Hour", 0, 23);
  EndHour = DefaultHour;
#endif
  HostDeclareParameter("Style", ParamKindChoice, &LineStyle);
  for (int i = 0; i < StyleChoiceCount; ++i) HostAddParameterChoice("Style", StyleChoices[i]);
  LineStyle = DefaultLineStyle;
#if defined(FAULT_INIT_NOT_REPEATABLE)
  if (!Declared)
#endif
    HostDeclareParameter("Colour", ParamKindColor, &LineColor);
  LineColor = DefaultLineColor;
#if defined(FAULT_INIT_NOT_REPEATABLE)
  Declared = 1;
#endif
#if defined(DESIGN_REPEATED_HEADINGS)
  HostDeclareParameter("------------", ParamKindGroup, NULL);
#endif
#if defined(FAULT_EIGHT_BIT_NAME)
  /* Fault: a "Strength" in the author's 8-bit code page, its name carrying a terminal escape
   * left from a copy, and a default of 0 below its bound of 1. */
  static int32_t Strength;
  HostDeclareParameter("St\xe4rke\x1b[1m", ParamKindInteger, &Strength);
  HostSetParameterBounds("St\xe4rke\x1b[1m", 1, 10);
  Strength = 0;
#endif
  HostSetupCall(SetupCall7Slot);
#if defined(FAULT_KEPT_ROUTINE)
  KeptBarCount = ROUTINE(BarCountSlot, CountFn);
#endif
#if defined(FAULT_INIT_PERIOD_TESTED_ON_ROUTINE)
  /* Fault: Init asks the bar period once, testing the slot's Routine where the host's test is
   * on its Context: a host that offers the routine but no period (Context 0) is called anyway. */
  if (RECORD.Slots[TimeframeMinutesSlot].Routine != 0) {
    volatile int32_t period = ROUTINE(TimeframeMinutesSlot, CountFn)(CONTEXT(TimeframeMinutesSlot));
    (void)period;
  }
#endif
#if defined(FAULT_INIT_UNGUARDED_OBJECT_COUNT)
  /* Fault: Init looks at the object list without asking whether the host offers one. */
  (void)ROUTINE(ObjectCountSlot, CountFn)(CONTEXT(ObjectCountSlot));
#endif
#if defined(FAULT_BARS_IN_INIT)
  /* Fault (beyond the contract): Init sizes a table by the bar count, which a host need offer
   * only from the first Calculate on. */
  volatile int32_t bars = HostBarCount();
  (void)bars;
#endif
#if defined(FAULT_HOST_CALL_FROM_THREAD)
  HANDLE worker = CreateThread(NULL, 0, AskPeriodInBackground, NULL, 0, NULL);
  if (worker != NULL) {
    WaitForSingleObject(worker, INFINITE);
    CloseHandle(worker);
  }
#endif
  ENTRY_STATE();
}

/* ---- Lines ----------------------------------------------------------------------------- */

static const char LinePrefix[] = "FLT_";
enum { LinePrefixLength = sizeof LinePrefix - 1, LineNameSize = 32 };

/* The day of one of our line names, or 0 when the name is not one of ours. */
static int IsLineName(const char* name, int32_t* day) {
#if defined(FAULT_LENT_NAME_WRITTEN)
  /* Fault: the prefix is compared by cutting the host's text short for a moment. */
  if (strlen(name) < LinePrefixLength) return 0;
  char* cut = (char*)name + LinePrefixLength;
  const char kept = *cut;
  *cut = '\0';
  const int ours = strcmp(name, LinePrefix) == 0;
  *cut = kept;
  if (!ours) return 0;
#else
  if (strncmp(name, LinePrefix, LinePrefixLength) != 0) return 0;
#endif
  char* end;
  long value = strtol(name + LinePrefixLength, &end, 10);
  if (end == name + LinePrefixLength || *end != '\0') return 0;
  *day = (int32_t)value;
  return 1;
}

/* Deletes our lines of days before keepFromDay. The list is walked from its top down, since a
 * deletion leaves the indices below it as they were. */
static void DeleteLinesBefore(int64_t keepFromDay) {
#if defined(FAULT_LENT_NAME_KEPT)
  /* Fault: the previous name is kept to skip repeated names, and read after the host has been
   * called again. */
  const char* previous = NULL;
#endif
  for (int32_t i = HostObjectCount() - 1; i >= 0; --i) {
    const char* name = HostObjectNameAt(i);
    if (name == NULL) continue;
#if defined(FAULT_LENT_NAME_KEPT)
    if (previous != NULL && strcmp(previous, name) == 0) continue;
    previous = name;
#endif
    int32_t day;
    if (IsLineName(name, &day) && day < keepFromDay) HostDeleteObject(name);
  }
}

#if defined(FAULT_DELETES_USER_OBJECTS)
/* Fault: the prune after a new line is a walk of its own that compares no prefix, so any name
 * whose fifth character on is not a recent day number (a user's "Trend line") is taken for an
 * old line of ours. */
static void DeleteOldObjects(int64_t keepFromDay) {
  for (int32_t i = HostObjectCount() - 1; i >= 0; --i) {
    const char* name = HostObjectNameAt(i);
    if (name != NULL && strlen(name) > LinePrefixLength &&
        atoi(name + LinePrefixLength) < keepFromDay)
      HostDeleteObject(name);
  }
}
#define PRUNE DeleteOldObjects
#else
#define PRUNE DeleteLinesBefore
#endif

/* The prefix and the day's decimal digits; the longest 32-bit day fits the 32-byte buffer. */
static void LineName(char* name, int32_t day) {
  memcpy(name, LinePrefix, LinePrefixLength);
  char* out = name + LinePrefixLength;
  int64_t rest = day;
  if (rest < 0) {
    *out++ = '-';
    rest = -rest;
  }
  char digits[12];
  int count = 0;
  do {
    digits[count++] = (char)('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  while (count > 0) *out++ = digits[--count];
  *out = '\0';
}

#if defined(FAULT_FOREIGN_IMPORT)
__declspec(dllimport) void** __cdecl __current_exception(void);
#endif

#if defined(FAULT_STACK_OVERFLOW_ON_INT_MIN)
/* Each step keeps a scratch row on the stack, as the real search kept its candidates. */
static int32_t SeekBar(int32_t index, int32_t depth) {
  volatile char row[256];
  row[0] = (char)depth;
  const int32_t half = index / 2 + (index < 0 ? -(INT32_MAX / 2) - 1 : 0);
  return index == 0 ? depth + row[0] : SeekBar(half, depth + 1) + row[1];
}
#endif

/* ---- Entry points ---------------------------------------------------------------------- */

#if defined(VARIANT_BAR_BUFFER)
static int32_t* BarMinutes; /* one per bar, -1 until the bar is seen */
static int32_t BufferBars;
#endif
#if defined(FAULT_REPLACE_STR_TEXT_KEPT)
/* Fault: the host's text is kept by pointer "to compare with the next one", and its length
 * read at every Calculate, after ReplaceStr has returned. */
static const char* LastHostText;
static volatile size_t LastHostTextLength;
#endif

#if defined(FAULT_THREAD_LOCAL_STATE)
/* Fault: the attach handler marks the module ready in a thread-local value, so on any thread
 * but the loading one Calculate takes itself for not ready and draws nothing. */
static DWORD ReadyIndex = TLS_OUT_OF_INDEXES;
#endif

#if defined(FAULT_CLOBBER_EBX)
#define CALCULATE CalculateBody
#elif defined(STATE_AT_EVERY_RETURN)
#define CALCULATE CalculateBody
static void STDCALL CalculateBody(int32_t index);
void STDCALL Calculate(int32_t index) {
  CalculateBody(index);
  ENTRY_STATE();
}
#else
#define CALCULATE Calculate
#endif

#if defined(VARIANT_THREAD_PER_CALCULATE)
static DWORD WINAPI NoWork(LPVOID unused) {
  (void)unused;
  return 0;
}
#endif

#if defined(FAULT_CDECL_CALCULATE)
/* Fault: Calculate leaves its argument on the stack for the caller to remove. */
__attribute__((cdecl)) void Calculate(int32_t index)
#elif defined(STATE_AT_EVERY_RETURN)
static void STDCALL CALCULATE(int32_t index)
#else
void STDCALL CALCULATE(int32_t index)
#endif
{
#if defined(VARIANT_SLOW_FIRST_LONG_REPLAY)
  /* Correct, and as fast as the baseline but once: the first replay of a long chart in the
   * process runs a third of a millisecond a bar, as if the machine were busy for that moment.
   * Counted in the process's environment, which outlives the module's unloads. */
  {
    static int replayNumber; /* this load's long replay: 0 none yet */
    if (replayNumber == 0 && HostBarCount() > 5000) {
      char seen[16] = "0";
      GetEnvironmentVariableA("VRM_LONG_REPLAYS", seen, sizeof seen);
      replayNumber = atoi(seen) + 1;
      snprintf(seen, sizeof seen, "%d", replayNumber);
      SetEnvironmentVariableA("VRM_LONG_REPLAYS", seen);
    }
    if (replayNumber == 1) {
      LARGE_INTEGER frequency, now, until;
      QueryPerformanceFrequency(&frequency);
      QueryPerformanceCounter(&until);
      until.QuadPart += frequency.QuadPart / 3000;
      do QueryPerformanceCounter(&now);
      while (now.QuadPart < until.QuadPart);
    }
  }
#endif
#if defined(VARIANT_THREAD_PER_CALCULATE)
  /* Correct, another design: each bar's work done on a thread of its own, started and joined
   * within the call, which costs a millisecond or more a call. */
  {
    HANDLE worker = CreateThread(NULL, 0, NoWork, NULL, 0, NULL);
    if (worker != NULL) {
      WaitForSingleObject(worker, INFINITE);
      CloseHandle(worker);
    }
  }
#endif
#if defined(FAULT_THREAD_LOCAL_STATE)
  if (TlsGetValue(ReadyIndex) == NULL) return;
#endif
#if defined(FAULT_REPLACE_STR_TEXT_KEPT)
  if (LastHostText != NULL) LastHostTextLength = strlen(LastHostText);
#endif
#if defined(FAULT_CRASH_ON_MINUS_ONE)
  /* Fault: -1 is taken for "the bar being formed", whose row of a table that was never made is
   * then written. */
  if (index == -1) {
    volatile int32_t* formingBar = NULL;
    *formingBar = index;
  }
#endif
#if defined(FAULT_STACK_OVERFLOW_ON_INT_MIN)
  /* Fault: the bar is found by halving the distance to it, which never ends for the lowest
   * index, whose magnitude has no positive counterpart. */
  if (index == INT32_MIN) {
    volatile int32_t depth = SeekBar(index, 0);
    (void)depth;
  }
#endif
#if defined(FAULT_FAST_FAIL_ON_INT_MAX)
  /* Fault: a bounds check in the style of a hardened runtime, which ends the process at once
   * (__fastfail, as a stack cookie check does) for an index it cannot hold. */
  if (index == INT32_MAX) __asm__ volatile("movl $2, %%ecx\n\tint $0x29" : : : "ecx", "memory");
#endif
#if defined(FAULT_CXX_EXCEPTION_ON_MINUS_TWO)
  /* Fault: an error thrown the way C++ code built by MSVC throws it (exception 0xE06D7363),
   * and nothing catches it before it leaves the export. */
  if (index == -2) {
    ULONG_PTR arguments[3] = {0x19930520, 0, 0};
    RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 3, arguments);
  }
#endif
#if defined(FAULT_LEAK_PER_BAR)
  /* Fault: a scratch block per bar, never released. */
  char* scratch = malloc(256);
  if (scratch != NULL) scratch[0] = 0;
  __asm__ volatile("" : : "r"(scratch) : "memory"); /* kept, so the allocation stays */
#endif
#if defined(VARIANT_BAR_BUFFER)
  /* Correct, another design: one value per bar (the bar's time of day in minutes), in a
   * buffer rebuilt whenever the chart's bar count changes. It grows with the chart, never with
   * the calls on one chart. */
  {
    const int32_t count = HostBarCount();
    if (count != BufferBars) {
      free(BarMinutes);
      BarMinutes = count > 0 ? malloc((size_t)count * sizeof *BarMinutes) : NULL;
      BufferBars = BarMinutes != NULL ? count : 0;
      for (int32_t i = 0; i < BufferBars; ++i) BarMinutes[i] = -1;
    }
  }
#endif
#if defined(FAULT_UNKNOWN_SLOT)
  /* Fault: a slot outside the fifteen of the interface, guessed to "refresh the chart". */
  if (RECORD.Slots[40].Routine != 0) ROUTINE(40, CountFn)(CONTEXT(40));
#endif
#if defined(FAULT_SLOT_WRITE)
  /* Fault: an unused slot of the record taken for a scratch field. */
  IntrfProcsRec.Slots[0].Context = (uint32_t)index;
#endif
  const int32_t period = HostTimeframeMinutes();
#if defined(FAULT_ENDLESS_LOOP_ON_PERIOD_0)
  /* Fault: the bars of a day are counted in steps of the period; negative periods are turned
   * away but 0 never moves the count on. */
  if (period >= 0) {
    volatile int32_t barsPerDay = 0;
    for (int64_t minute = 0; minute < 1440; minute += period) barsPerDay = barsPerDay + 1;
  }
#endif
  const int32_t bars = HostBarCount();
#if defined(FAULT_UNKNOWN_SLOT_ON_EMPTY_CHART)
  /* Fault: a slot outside the fifteen, guessed to "ask the host for history" when the chart
   * has no bars. */
  if (bars <= 0 && RECORD.Slots[40].Routine != 0) ROUTINE(40, CountFn)(CONTEXT(40));
#endif
  if (index < 0 || index >= bars) return;
#if defined(FAULT_QUADRATIC_ON_LONG_CHARTS)
  /* Fault (beyond the contract, a host would not like it): on a long chart each bar walks the
   * history above it, so a chart of n bars costs n * n / 2 calls. */
  if (bars > 150000)
    for (int32_t older = bars - 1; older > index; --older) (void)HostBarTime(older);
#endif
#if defined(FAULT_CRASH_AT_UPPER_BOUND) || defined(FAULT_CRASH_JUST_ABOVE_BOUND)
  /* Fault: a table of one row per day count, with a null row closing it. The first fault reads
   * the closing row for the bound itself (the table one row short), a value the host may write;
   * the second only for the count just past the bound, which a host never writes. */
  {
#if defined(FAULT_CRASH_AT_UPPER_BOUND)
    enum { Rows = 100 };
#else
    enum { Rows = 101 };
#endif
    static volatile int32_t row = 0;
    static volatile int32_t* const table[2] = {&row, NULL};
    if (Days >= Rows - 1 && Days <= Rows) *table[Days - (Rows - 1)] = Days;
  }
#endif
  if (period <= 0 || period >= 1440) return; /* lines mark a time of day on intraday bars only */

  const double time = HostBarTime(index);
  if (!(time > -1e7 && time < 1e7)) return; /* also NaN: no day of a real chart */
#if defined(FAULT_ASSUMES_ALIGNED_STACK)
  /* Fault: built to assume a 16-byte aligned stack on entry (as some compilers do for 32-bit
   * Linux), so this aligned spill faults when the host calls with only 4-byte alignment. */
  __m128d spill;
  __asm__ volatile("movapd %1, %0" : "=m"(spill) : "x"(_mm_set1_pd(time)));
#endif
#if defined(FAULT_BAR_TIME_PAST_END)
  /* Fault: the older neighbour's time is read to see whether this bar opens a day, without
   * asking whether there is an older bar. */
  volatile double older = HostBarTime(index + 1);
  (void)older;
#endif
#if defined(FAULT_OBJECT_PER_TICK)
  /* Fault: a marker of the latest price on the newest bar, under a new name at every call, so
   * that each tick adds one more and none is ever deleted. */
  if (index == 0) {
    static int32_t ticks;
    char marker[LineNameSize];
    LineName(marker, 1000000 + ticks++);
    HostCreateVerticalLine(marker, time);
  }
#endif
  const double day = floor(time);
  /* Rounded, not floored: a time built as minute / 1440 + day may come back a hair below. */
  const int64_t barMinute = (int64_t)floor((time - day) * 1440.0 + 0.5);
#if defined(VARIANT_BAR_BUFFER)
  if (index < BufferBars) BarMinutes[index] = (int32_t)barMinute;
#endif
  const int64_t target = (int64_t)Hour * 60; /* the minute of the day marked */
  if (!(barMinute <= target && target < barMinute + period)) return;

  const double newest = HostBarTime(0);
  if (!(newest > -1e7 && newest < 1e7)) return;
#if defined(FAULT_DIVIDES_BY_DAYS)
  /* Fault: a figure divided by the day count, trusting the host to keep it at 1 or more. */
  volatile int32_t barsPerShownDay = bars / Days;
  (void)barsPerShownDay;
#endif
  const int64_t firstDay = (int64_t)floor(newest) - (int64_t)Days + 1;
  if ((int64_t)day < firstDay) return;

  char name[LineNameSize];
  LineName(name, (int32_t)day);
#if !defined(FAULT_NO_EXISTENCE_TEST)
  if (HostHasObject(name)) return;
#endif
  HostCreateVerticalLine(name, (double)target / 1440.0 + day);
#if defined(FAULT_ONE_BYTE_VARIABLE)
  HourAndNote.drawn = 1;
#endif
  const int32_t style = LineStyle >= 0 && LineStyle < StyleChoiceCount ? StyleCodes[LineStyle] : 0;
#if defined(FAULT_NONDETERMINISTIC)
  /* Fault: the colour is varied by the process, "so that two charts tell their lines apart":
   * by its creation time, which no two processes share (a process id can be reused). */
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  const uint32_t color = LineColor ^ (created.dwLowDateTime & 0x00FFFFFF);
#else
  const uint32_t color = LineColor;
#endif
  if (HostSetObjectProperty(name, PropColor, (double)color) &&
      HostSetObjectProperty(name, PropStyle, (double)style))
    HostSetObjectProperty(name, PropWidth, 1.0);
#if defined(FAULT_DELETES_UNLISTED_NAME)
  /* Fault: the line that just left the window is deleted by its made-up name, whether the
   * chart holds it or not. */
  LineName(name, (int32_t)(firstDay - 1));
  HostDeleteObject(name);
#endif
  PRUNE(firstDay);
}

#if defined(FAULT_CLOBBER_EBX)
/* Fault: a hand-written wrapper that leaves its own value in EBX, which the caller keeps. */
__asm__(".globl _Calculate@4\n"
        "_Calculate@4:\n"
        "  pushl 4(%esp)\n"
        "  call _CalculateBody@4\n"
        "  movl $0x0BADF00D, %ebx\n"
        "  ret $4\n");
#endif

void STDCALL OnParamsChange(void) {
  /* Every line goes: the next Calculate draws them again with the new values. */
#if defined(FAULT_VARIABLE_WRITTEN)
  /* Fault: "the lines start afresh" taken to mean the settings too: the day count goes back
   * to its default, over the value the host wrote. */
  Days = DefaultDays;
#endif
#if defined(FAULT_PARAMS_CHANGE_UNGUARDED_DELETE)
  InParamsChange = 1;
#endif
#if defined(FAULT_PARAMS_CHANGE_CLEARS_CHART)
  /* Fault: "start afresh" taken to mean every object of the chart, the user's as well. */
  for (int32_t i = HostObjectCount() - 1; i >= 0; --i) {
    const char* name = HostObjectNameAt(i);
    if (name != NULL) HostDeleteObject(name);
  }
#elif defined(FAULT_RESTYLES_USER_OBJECTS)
  /* Fault: instead of drawing its lines again, it gives "every line" the new colour: every
   * object of the chart, the user's as well. */
  for (int32_t i = HostObjectCount() - 1; i >= 0; --i) {
    const char* name = HostObjectNameAt(i);
    if (name != NULL && !HostSetObjectProperty(name, PropColor, (double)LineColor)) break;
  }
#else
  DeleteLinesBefore(INT64_MAX);
#endif
#if defined(FAULT_PARAMS_CHANGE_UNGUARDED_DELETE)
  InParamsChange = 0;
#endif
  ENTRY_STATE();
}

void STDCALL ReplaceStr(char** target, const char* text) {
#if !defined(FAULT_REPLACE_STR_KEEPS_OLD)
  /* Fault (when defined): the old copy is never released. */
  free(*target);
#endif
#if defined(VARIANT_STRDUP_REPLACE_STR)
  /* Correct, another design: the runtime's own copy routine, whose block free releases. */
  *target = _strdup(text);
#else
  const size_t length = strlen(text);
  *target = malloc(length + 1);
  if (*target != NULL) memcpy(*target, text, length + 1);
#endif
#if defined(FAULT_REPLACE_STR_TEXT_KEPT)
  LastHostText = text;
#endif
  ENTRY_STATE();
}

#if defined(FAULT_DETACH_FAULT)
static int32_t* volatile DayTable; /* to be made by Calculate one day; never yet */
#endif

#if defined(FAULT_ATTACH_WAITS_FOR_THREAD) || defined(FAULT_DETACH_WAITS_FOR_THREAD)
/* A helper thread of the module's own, that ends at once when asked. */
static volatile LONG HelperStop;
static DWORD WINAPI Helper(LPVOID unused) {
  (void)unused;
  while (!HelperStop) Sleep(1);
  return 0;
}
#endif
#if defined(FAULT_DETACH_WAITS_FOR_THREAD)
static HANDLE HelperThread;
#endif

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reserved;
#if defined(FAULT_ATTACH_WAITS_FOR_THREAD)
  /* Fault: the attach handler starts its helper and waits for it to be running. The thread
   * cannot start while the loader lock is held, so the load never ends. */
  if (reason == DLL_PROCESS_ATTACH) {
    HelperStop = 1;
    HANDLE thread = CreateThread(NULL, 0, Helper, NULL, 0, NULL);
    if (thread != NULL) WaitForSingleObject(thread, INFINITE);
  }
#endif
#if defined(FAULT_DETACH_WAITS_FOR_THREAD)
  /* Fault: the helper started at attach is stopped and waited for at detach, under the loader
   * lock, which the thread needs to end: the unload never ends. */
  if (reason == DLL_PROCESS_ATTACH) HelperThread = CreateThread(NULL, 0, Helper, NULL, 0, NULL);
  if (reason == DLL_PROCESS_DETACH && HelperThread != NULL) {
    HelperStop = 1;
    WaitForSingleObject(HelperThread, INFINITE);
  }
#endif
#if defined(FAULT_ATTACH_FAULT)
  /* Fault: the attach handler reads a table that nothing has made yet. */
  if (reason == DLL_PROCESS_ATTACH) {
    volatile int32_t* volatile table = NULL;
    table[2] = 1;
  }
#endif
#if defined(FAULT_CRASH_AFTER_AN_UNLOAD)
  /* Fault: the detach handler leaves a mark in the process's environment, which outlives the
   * unload, and Init (below) faults on finding it: the plug-in fails in a process that loaded
   * it before, and only there. */
  if (reason == DLL_PROCESS_DETACH) SetEnvironmentVariableA("VRM_UNLOADED_BEFORE", "1");
#endif
#if defined(FAULT_EXIT_AT_DETACH)
  /* Fault: the detach handler ends the process, as a runtime's exit() would, with code 5: the
   * validator's own code for a fault of its own, which must not make it the validator's. */
  if (reason == DLL_PROCESS_DETACH) ExitProcess(5);
#endif
#if defined(FAULT_HOST_CALL_AT_DETACH)
  /* Fault: the plug-in removes its lines when it is unloaded, calling the host from the
   * detach handler, after the last entry point and under the loader lock. */
  if (reason == DLL_PROCESS_DETACH) DeleteLinesBefore(INT64_MAX);
#endif
#if defined(FAULT_DETACH_FAULT)
  /* Fault: the detach handler releases a table that only Calculate makes, through a pointer
   * never set. */
  if (reason == DLL_PROCESS_DETACH) {
    volatile int32_t* table = DayTable;
    table[1] = 0;
  }
#endif
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
#if !defined(FAULT_NO_ATTACH_RESET)
#if defined(FAULT_READ_ONLY_RECORD)
  /* Our own read-only section: unlocked for the reset alone. */
  DWORD protection;
  VirtualProtect((void*)&IntrfProcsRec, sizeof IntrfProcsRec, PAGE_READWRITE, &protection);
  memset((void*)&IntrfProcsRec, 0, sizeof IntrfProcsRec);
  RECORD.Size = sizeof IntrfProcsRec;
  VirtualProtect((void*)&IntrfProcsRec, sizeof IntrfProcsRec, protection, &protection);
#elif defined(FAULT_RESET_ONE_WORD_SHORT)
  /* Fault: the slots cleared as 143 words, counted from the slot numbers' top, 71, times two
   * plus one: the last slot's Context keeps what the file held. */
  memset(&IntrfProcsRec.Slots, 0, (71 * 2 + 1) * sizeof(uint32_t));
  IntrfProcsRec.Size = sizeof IntrfProcsRec;
#else
  memset(&IntrfProcsRec, 0, sizeof IntrfProcsRec);
#if defined(FAULT_SIZE_OF_SLOTS)
  IntrfProcsRec.Size = sizeof IntrfProcsRec.Slots; /* Fault: the slots' size, not the record's */
#else
  IntrfProcsRec.Size = sizeof IntrfProcsRec;
#endif
#endif
#endif
#if defined(FAULT_THREAD_LOCAL_STATE)
  ReadyIndex = TlsAlloc();
  TlsSetValue(ReadyIndex, (void*)1);
#endif
#if defined(FAULT_FOREIGN_IMPORT)
  /* Fault: a routine of the Visual C++ runtime DLL, which not every Windows has. */
  void** volatile exception = __current_exception();
  (void)exception;
#endif
#if defined(FAULT_PINNED_MODULE)
  /* Fault: the module pins itself, so an unload leaves it, and its record, as they were. */
  HMODULE self;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     (LPCSTR)&IntrfProcsRec, &self);
#endif
  ATTACH_STATE();
  return TRUE;
}

#if defined(FAULT_NOT_A_DLL)
/* Fault: linked as a program, whose exports a host cannot use as a plug-in's. */
int main(void) { return 0; }
#endif

_Static_assert(sizeof(HostRecord) == 580, "the record is 580 bytes");
_Static_assert(offsetof(HostRecord, Slots[1].Routine) == 12, "slot 1 at 12");
_Static_assert(offsetof(HostRecord, Slots[71].Context) == 576, "slot 71 ends at 579");
