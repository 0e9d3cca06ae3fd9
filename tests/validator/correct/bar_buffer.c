/* A buffer of one value per bar, as indicators that smooth a series keep: the minute of the
 * day of every bar, oldest first, and its moving average over "Length" bars. The buffer is
 * made again when the chart changes (another bar count or another oldest bar) and grows with
 * the chart, never with the calls on one chart. Draws nothing. */
#include <windows.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "plugin_record.h"

static int32_t length = 14;

static double* minutes;  /* per bar, oldest first; NaN: not yet worked out */
static double* averages; /* the same, the moving average */
static int32_t buffered; /* bars the buffer holds */
static double oldestTime;

EXPORT void API Init(void) {
  R(TextFn, 6)(C(6), "Bar buffer");
  R(IntFn, 11)(C(11), 0);
  R(DeclareFn, 1)(C(1), "Length", 1, &length);
  R(BoundsFn, 3)(C(3), "Length", 1, 200);
  length = 14;
  R(IntFn, 7)(C(7), 0);
}

/* The buffer for a chart of `count` bars whose oldest opens at `oldest`: kept while the chart
 * only grows at its newest end, made again otherwise. */
static int Fit(int32_t count, double oldest) {
  if (count == buffered && oldest == oldestTime) return 1;
  const int grows = count > buffered && oldest == oldestTime;
  double* m = realloc(minutes, (size_t)count * sizeof *m);
  if (m == NULL) return 0;
  minutes = m;
  double* a = realloc(averages, (size_t)count * sizeof *a);
  if (a == NULL) return 0;
  averages = a;
  for (int32_t i = grows ? buffered : 0; i < count; ++i) minutes[i] = averages[i] = NAN;
  buffered = count;
  oldestTime = oldest;
  return 1;
}

EXPORT void API Calculate(int32_t bar) {
  const int32_t count = R(CountFn, 36)(C(36));
  if (bar < 0 || bar >= count) return;
  if (!Fit(count, R(TimeFn, 35)(C(35), count - 1))) return;
  const int32_t at = count - 1 - bar; /* from the oldest */
  const double time = R(TimeFn, 35)(C(35), bar);
  minutes[at] = isfinite(time) ? (time - floor(time)) * 1440.0 : 0.0;
  double sum = 0;
  int32_t n = 0;
  for (int32_t i = at; i >= 0 && n < length; --i, ++n) sum += isnan(minutes[i]) ? 0.0 : minutes[i];
  averages[at] = n > 0 ? sum / n : 0.0;
}

EXPORT void API OnParamsChange(void) {
  for (int32_t i = 0; i < buffered; ++i) averages[i] = NAN;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance, (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    memset(IntrfProcsRec.slot, 0, sizeof IntrfProcsRec.slot);
    IntrfProcsRec.size = 580;
  }
  return TRUE;
}
