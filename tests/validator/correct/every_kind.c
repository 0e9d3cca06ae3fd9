/* Parameters of every kind the host knows: three group headings, integers with bounds and one
 * without, a choice of five, a colour. Draws a line at the chosen time of day on the last
 * "Days" days, named "EK<hhmm>-<day>", styled by the choice. Built by GCC and by clang. */
#include <windows.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "plugin_record.h"

/* Init hands the host the addresses of the static variables, and Calculate reads them to see
   whether the given bar covers the wanted minute. Such a bar gets one line, whose name carries
   that minute and the day. The name prevents a second line and lets RemoveOurs read the day back,
   to drop days that left the window or clear the chart after a parameter change. */
enum { KindInteger = 1, KindChoice = 5, KindGroup = 9, KindColour = 11 };

/* As shift has no bounds, Calculate wraps the sum into the day: 10:30 with a shift of -700 gives
   -70, then 1370, which is 22:50. */
static int32_t hour, minute, days, style, width, shift;
static uint32_t colour;
static const char* const Styles[] = {"Solid", "Dash", "Dot", "Dash dot", "Dash dot dot"};

static void Declare(const char* name, int32_t kind, void* variable) {
  R(DeclareFn, 1)(C(1), name, kind, variable);
}
static void Bounds(const char* name, double low, double high) {
  R(BoundsFn, 3)(C(3), name, low, high);
}

EXPORT void API Init(void) {
  R(TextFn, 6)(C(6), "Every kind");
  R(IntFn, 11)(C(11), 0);
  Declare("When", KindGroup, NULL);
  Declare("Hour", KindInteger, &hour);
  Bounds("Hour", 0, 23);
  hour = 10;
  Declare("Minute", KindInteger, &minute);
  Bounds("Minute", 0, 59);
  minute = 30;
  Declare("Days", KindInteger, &days);
  Bounds("Days", 1, 50);
  days = 8;
  Declare("Look", KindGroup, NULL);
  Declare("Style", KindChoice, &style);
  for (int i = 0; i < 5; ++i) R(ChoiceFn, 2)(C(2), "Style", Styles[i]);
  style = 2;
  Declare("Colour", KindColour, &colour);
  colour = 0x00336699;
  Declare("Width", KindInteger, &width);
  Bounds("Width", 1, 5);
  width = 1;
  Declare("Other", KindGroup, NULL);
  Declare("Shift (minutes, unbounded)", KindInteger, &shift);
  shift = 0;
  R(IntFn, 7)(C(7), 0);
}

static const char Prefix[] = "EK";

/* Walks from the last index down, so that a deletion does not move the names still to be visited. */
static void RemoveOurs(int32_t beforeDay) {
  if (IntrfProcsRec.slot[53].routine == 0) return;
  for (int32_t i = R(CountFn, 53)(C(53)) - 1; i >= 0; --i) {
    const char* name = IntrfProcsRec.slot[54].routine ? R(NameAtFn, 54)(C(54), i) : NULL;
    if (name == NULL || strncmp(name, Prefix, 2) != 0) continue;
    const char* dash = strchr(name, '-');
    if (dash == NULL || atoi(dash + 1) >= beforeDay) continue;
    if (C(43)) R(TextFn, 43)(C(43), name);
  }
}

EXPORT void API Calculate(int32_t bar) {
  const int32_t count = R(CountFn, 36)(C(36));
  if (bar < 0 || bar >= count) return;
  const int32_t period = C(39) ? R(CountFn, 39)(C(39)) : 1;
  if (period < 1 || period >= 1440) return;
  const double time = R(TimeFn, 35)(C(35), bar), newest = R(TimeFn, 35)(C(35), 0);
  /* Negated so that a NaN time returns too; the limit also keeps the casts to int32_t in range. */
  if (!(fabs(time) < 1e6 && fabs(newest) < 1e6)) return;
  /* The marked minute, moved by the unbounded shift and wrapped into the day. */
  const int64_t target = (((int64_t)hour * 60 + minute + shift) % 1440 + 1440) % 1440;
  const double day = floor(time);
  const int64_t at = (int64_t)floor((time - day) * 1440.0 + 0.5);
  /* The bar's end is exclusive: for target 630, a 15-minute bar at 615 ends at 630 and fails,
     while the one at 630 matches. */
  if (!(at <= target && target < at + period)) return;
  const int32_t first = (int32_t)floor(newest) - days + 1;
  if (day < first) return;
  char name[48];
  /* The four digits are the minute of the day: 10:30 gives 630, hence "EK0630-" and the day
     number. */
  snprintf(name, sizeof name, "%s%04d-%d", Prefix, (int)target, (int)day);
  if (C(44) && (R(HasFn, 44)(C(44), name) & 0xFF)) return;
  if (C(42)) R(CreateFn, 42)(C(42), name, 1, 0, (double)target / 1440.0 + day, 0, 0, 0, 0, 0);
  const int32_t code = style >= 0 && style < 5 ? style : 0;
  if (C(46)) R(PropFn, 46)(C(46), name, 6, (double)colour);
  if (C(46)) R(PropFn, 46)(C(46), name, 7, (double)code);
  if (C(46)) R(PropFn, 46)(C(46), name, 8, (double)width);
  RemoveOurs(first);
}

EXPORT void API OnParamsChange(void) { RemoveOurs(INT32_MAX); }

/* *target must be NULL or come from this module's malloc. The old text is freed first, so text
   must not point into it; if malloc fails, *target is left NULL. */
EXPORT void API ReplaceStr(char** target, const char* text) {
  free(*target);
  const size_t n = strlen(text);
  *target = malloc(n + 1);
  if (*target) memcpy(*target, text, n + 1);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance, (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    memset(IntrfProcsRec.slot, 0, sizeof IntrfProcsRec.slot);
    IntrfProcsRec.size = sizeof IntrfProcsRec;
  }
  return TRUE;
}
