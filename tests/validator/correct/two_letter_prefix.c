/* An opening-range marker whose objects all begin with the two letters "OR": "ORstart<day>" at
 * the session's first bar and "ORend<day>" "Minutes" later. Every object that begins with "OR"
 * is taken for its own, as the interface lets a plug-in take the objects of its prefix: the
 * prune deletes those of old days, OnParamsChange all of them. */
#include <windows.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "plugin_record.h"

static int32_t rangeMinutes = 60, days = 10;

EXPORT void API Init(void) {
  R(TextFn, 6)(C(6), "Opening range");
  R(IntFn, 11)(C(11), 0);
  R(DeclareFn, 1)(C(1), "Minutes", 1, &rangeMinutes);
  R(BoundsFn, 3)(C(3), "Minutes", 5, 240);
  rangeMinutes = 60;
  R(DeclareFn, 1)(C(1), "Days", 1, &days);
  R(BoundsFn, 3)(C(3), "Days", 1, 60);
  days = 10;
  R(IntFn, 7)(C(7), 0);
}

/* Deletes every object of ours ("OR" and anything) whose day, the digits at the end of the
 * name, lies before `first`; a name without digits reads as day 0. */
static void Prune(int32_t first) {
  if (IntrfProcsRec.slot[53].routine == 0) return;
  for (int32_t i = R(CountFn, 53)(C(53)) - 1; i >= 0; --i) {
    const char* name = IntrfProcsRec.slot[54].routine ? R(NameAtFn, 54)(C(54), i) : NULL;
    if (name == NULL || name[0] != 'O' || name[1] != 'R') continue;
    const char* digits = name + strlen(name);
    while (digits > name + 2 && digits[-1] >= '0' && digits[-1] <= '9') --digits;
    if (atoi(digits) >= first) continue;
    if (C(43)) R(TextFn, 43)(C(43), name);
  }
}

static void Line(const char* kind, int32_t day, double time) {
  char name[40];
  snprintf(name, sizeof name, "OR%s%d", kind, (int)day);
  if (C(44) && (R(HasFn, 44)(C(44), name) & 0xFF)) return;
  if (C(42)) R(CreateFn, 42)(C(42), name, 1, 0, time, 0, 0, 0, 0, 0);
}

EXPORT void API Calculate(int32_t bar) {
  const int32_t count = R(CountFn, 36)(C(36));
  if (bar < 0 || bar >= count) return;
  const int32_t period = C(39) ? R(CountFn, 39)(C(39)) : 1;
  if (period < 1 || period >= 1440) return;
  const double time = R(TimeFn, 35)(C(35), bar), newest = R(TimeFn, 35)(C(35), 0);
  if (!(fabs(time) < 1e6 && fabs(newest) < 1e6)) return;
  const int32_t day = (int32_t)floor(time), first = (int32_t)floor(newest) - days + 1;
  if (day < first) return;
  /* The session opens at the first bar of its day. */
  if (bar + 1 < count && floor(R(TimeFn, 35)(C(35), bar + 1)) >= day) return;
  Line("start", day, time);
  Line("end", day, time + rangeMinutes / 1440.0);
  Prune(first);
}

EXPORT void API OnParamsChange(void) { Prune(INT32_MAX); }

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance, (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    memset(IntrfProcsRec.slot, 0, sizeof IntrfProcsRec.slot);
    IntrfProcsRec.size = 580;
  }
  return TRUE;
}
