/* Marks the first bar of each day of the last "Days" days with a vertical line named by its
 * date, "Day open 2026-12-21": another name scheme than a prefix and a day number. The lines it
 * finds are told by parsing the date back; OnParamsChange removes them all. */
#include <windows.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define EXPORT __declspec(dllexport)
#define API __attribute__((stdcall))

typedef struct {
  uint32_t routine, context;
} Slot;
EXPORT struct {
  uint32_t size;
  Slot slot[72];
} IntrfProcsRec;

enum { DeclareSlot = 1, BoundsSlot = 3, NameSlot = 6, Setup7 = 7, Setup11 = 11, BarTimeSlot = 35,
       BarCountSlot = 36, CreateSlot = 42, DeleteSlot = 43, HasSlot = 44, PropertySlot = 46,
       CountSlot = 53, NameAtSlot = 54 };

#define ROUTINE(type, n) ((type)(uintptr_t)IntrfProcsRec.slot[n].routine)
#define CTX(n) (IntrfProcsRec.slot[n].context)

typedef void(API* DeclareFn)(uint32_t, const char*, int32_t, void*);
typedef void(API* BoundsFn)(uint32_t, const char*, double, double);
typedef void(API* TextFn)(uint32_t, const char*);
typedef void(API* SetupFn)(uint32_t, int32_t);
typedef double(API* TimeFn)(uint32_t, int32_t);
typedef int32_t(API* CountFn)(uint32_t);
typedef void(API* CreateFn)(uint32_t, const char*, int32_t, int32_t, double, double, double,
                            double, double, double);
typedef uint32_t(API* HasFn)(uint32_t, const char*);
typedef void(API* PropertyFn)(uint32_t, const char*, int32_t, double);
typedef const char*(API* NameAtFn)(uint32_t, int32_t);

static const char Prefix[] = "Day open ";
static int32_t days = 20;
static uint32_t colour = 0x0000A5FF; /* orange */

EXPORT void API Init(void) {
  ROUTINE(TextFn, NameSlot)(CTX(NameSlot), "Day openers");
  ROUTINE(SetupFn, Setup11)(CTX(Setup11), 0);
  ROUTINE(DeclareFn, DeclareSlot)(CTX(DeclareSlot), "Days", 1, &days);
  ROUTINE(BoundsFn, BoundsSlot)(CTX(BoundsSlot), "Days", 1, 365);
  days = 20;
  ROUTINE(DeclareFn, DeclareSlot)(CTX(DeclareSlot), "Colour", 11, &colour);
  colour = 0x0000A5FF;
  ROUTINE(SetupFn, Setup7)(CTX(Setup7), 0);
}

/* Day number (0 is 1899-12-30) to a civil date and back. */
static void DateOf(int32_t day, int* y, int* m, int* d) {
  int32_t z = day - 25569 + 719468; /* days since 0000-03-01 */
  const int32_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int32_t doe = z - era * 146097;
  const int32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int32_t mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = yoe + era * 400 + (*m <= 2);
}
static int32_t DayOf(int y, int m, int d) {
  y -= m <= 2;
  const int32_t era = (y >= 0 ? y : y - 399) / 400;
  const int32_t yoe = y - era * 400;
  const int32_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int32_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + 25569;
}

/* The day a name of ours stands for; 0 when it is not one of ours. */
static int ParseName(const char* name, int32_t* day) {
  int y, m, d;
  char rest;
  if (strncmp(name, Prefix, sizeof Prefix - 1) != 0) return 0;
  if (sscanf(name + sizeof Prefix - 1, "%4d-%2d-%2d%c", &y, &m, &d, &rest) != 3) return 0;
  *day = DayOf(y, m, d);
  return 1;
}

/* Removes our lines of days before `first`; every one of ours when `first` is INT32_MAX. */
static void Prune(int32_t first) {
  if (IntrfProcsRec.slot[CountSlot].routine == 0) return;
  for (int32_t i = ROUTINE(CountFn, CountSlot)(CTX(CountSlot)) - 1; i >= 0; --i) {
    if (IntrfProcsRec.slot[NameAtSlot].routine == 0) continue;
    const char* name = ROUTINE(NameAtFn, NameAtSlot)(CTX(NameAtSlot), i);
    int32_t day;
    if (name == NULL || !ParseName(name, &day) || day >= first) continue;
    if (CTX(DeleteSlot) != 0) ROUTINE(TextFn, DeleteSlot)(CTX(DeleteSlot), name);
  }
}

EXPORT void API Calculate(int32_t bar) {
  const int32_t count = ROUTINE(CountFn, BarCountSlot)(CTX(BarCountSlot));
  if (bar < 0 || bar >= count) return;
  const double time = ROUTINE(TimeFn, BarTimeSlot)(CTX(BarTimeSlot), bar);
  const double newest = ROUTINE(TimeFn, BarTimeSlot)(CTX(BarTimeSlot), 0);
  if (!(fabs(time) < 1e6 && fabs(newest) < 1e6)) return; /* no date of a real chart */
  const int32_t day = (int32_t)floor(time), first = (int32_t)floor(newest) - days + 1;
  if (day < first) return;
  /* The first bar of its day: the older neighbour, if any, lies on an earlier day. */
  if (bar + 1 < count && floor(ROUTINE(TimeFn, BarTimeSlot)(CTX(BarTimeSlot), bar + 1)) >= day) return;
  int y, m, d;
  char name[40];
  DateOf(day, &y, &m, &d);
  snprintf(name, sizeof name, "%s%04d-%02d-%02d", Prefix, y, m, d);
  if (CTX(HasSlot) != 0 && (ROUTINE(HasFn, HasSlot)(CTX(HasSlot), name) & 0xFF) != 0) return;
  if (CTX(CreateSlot) != 0)
    ROUTINE(CreateFn, CreateSlot)(CTX(CreateSlot), name, 1, 0, time, 0, 0, 0, 0, 0);
  if (CTX(PropertySlot) != 0) ROUTINE(PropertyFn, PropertySlot)(CTX(PropertySlot), name, 6, (double)colour);
  Prune(first);
}

EXPORT void API OnParamsChange(void) { Prune(INT32_MAX); }

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance, (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    memset(&IntrfProcsRec, 0, sizeof IntrfProcsRec);
    IntrfProcsRec.size = 580;
  }
  return TRUE;
}
