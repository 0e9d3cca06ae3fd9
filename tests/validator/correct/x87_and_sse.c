/* x87 and SSE arithmetic in one module: the times are taken apart in extended precision on the
 * x87 stack (long double), the day window is worked out in SSE2 doubles. Each entry point
 * hands the x87 stack back empty and the control words as it found them, as the compiler's
 * code does. Marks 12:15 on the last "Days" days with lines "XS.<day>". */
#include <windows.h>
#include <emmintrin.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "plugin_record.h"

static int32_t days = 7;
enum { Target = 12 * 60 + 15 };

EXPORT void API Init(void) {
  R(TextFn, 6)(C(6), "x87 and SSE");
  R(IntFn, 11)(C(11), 0);
  R(DeclareFn, 1)(C(1), "Days", 1, &days);
  R(BoundsFn, 3)(C(3), "Days", 1, 30);
  days = 7;
  R(IntFn, 7)(C(7), 0);
}

/* The minute of the day, in extended precision on the x87 stack. */
__attribute__((noinline)) static int32_t MinuteOfDay(double time) {
  const long double t = time;
  const long double day = floorl(t);
  return (int32_t)floorl((t - day) * 1440.0L + 0.5L);
}

/* A scale for the line's look, worked out in SSE2 where it underflows and divides by zero:
 * masked exceptions, so MXCSR's exception flags are set as arithmetic leaves them, which
 * no rule asks anyone to clear. */
static volatile double tiny = 1e-300, none = 0.0;
static volatile double scale;
__attribute__((noinline)) static void Scale(void) {
  const __m128d t = _mm_set_sd(tiny);
  scale = _mm_cvtsd_f64(_mm_mul_sd(t, t)) + _mm_cvtsd_f64(_mm_div_sd(_mm_set_sd(1.0), _mm_set_sd(none)));
}

/* The first day of the window, in SSE2. */
__attribute__((noinline)) static int32_t FirstDay(double newest) {
  const __m128d n = _mm_set_sd(newest);
  const __m128d whole = _mm_cvtsi32_sd(_mm_setzero_pd(), _mm_cvttsd_si32(n));
  int32_t day = _mm_cvtsd_si32(whole);
  if (_mm_comilt_sd(n, whole)) --day; /* truncation went up for a negative time */
  return day - days + 1;
}

static void Prune(int32_t first) {
  if (IntrfProcsRec.slot[53].routine == 0) return;
  for (int32_t i = R(CountFn, 53)(C(53)) - 1; i >= 0; --i) {
    const char* name = IntrfProcsRec.slot[54].routine ? R(NameAtFn, 54)(C(54), i) : NULL;
    if (name == NULL || strncmp(name, "XS.", 3) != 0 || atoi(name + 3) >= first) continue;
    if (C(43)) R(TextFn, 43)(C(43), name);
  }
}

EXPORT void API Calculate(int32_t bar) {
  Scale();
  const int32_t count = R(CountFn, 36)(C(36));
  if (bar < 0 || bar >= count) return;
  const int32_t period = C(39) ? R(CountFn, 39)(C(39)) : 1;
  if (period < 1 || period >= 1440) return;
  const double time = R(TimeFn, 35)(C(35), bar), newest = R(TimeFn, 35)(C(35), 0);
  if (!(fabs(time) < 1e6 && fabs(newest) < 1e6)) return;
  const int32_t minute = MinuteOfDay(time);
  if (!(minute <= Target && Target < minute + period)) return;
  const int32_t day = (int32_t)floor(time);
  const int32_t first = FirstDay(newest);
  if (day < first) return;
  char name[32];
  snprintf(name, sizeof name, "XS.%d", (int)day);
  if (C(44) && (R(HasFn, 44)(C(44), name) & 0xFF)) return;
  if (C(42)) R(CreateFn, 42)(C(42), name, 1, 0, Target / 1440.0 + day, 0, 0, 0, 0, 0);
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
