/* Slow on purpose: a few thousand sines and cosines per bar, as a cycle-fitting indicator
 * does. Correct, only slower than a host would like; draws a line "Cycle <day>" at the bar
 * of each day where the fitted phase turns, at most one per day. */
#include <windows.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "plugin_record.h"

static int32_t harmonics = 600;

EXPORT void API Init(void) {
  R(TextFn, 6)(C(6), "Slow cycles");
  R(IntFn, 11)(C(11), 0);
  R(DeclareFn, 1)(C(1), "Harmonics", 1, &harmonics);
  R(BoundsFn, 3)(C(3), "Harmonics", 10, 2000);
  harmonics = 600;
  R(IntFn, 7)(C(7), 0);
}

static double Phase(double time) {
  double s = 0, c = 0;
  /* The host keeps the value within its bounds; a value from elsewhere is held to them too,
   * since a loop of two billion rounds would freeze the chart. */
  const int32_t n = harmonics < 10 ? 10 : harmonics > 2000 ? 2000 : harmonics;
  for (int32_t k = 1; k <= n; ++k) {
    s += sin(time * 6.283185307179586 * k) / k;
    c += cos(time * 3.141592653589793 * k) / k;
  }
  return atan2(s, c);
}

EXPORT void API Calculate(int32_t bar) {
  const int32_t count = R(CountFn, 36)(C(36));
  if (bar < 0 || bar >= count || bar == count - 1) return; /* the oldest bar has no older one */
  const double time = R(TimeFn, 35)(C(35), bar), older = R(TimeFn, 35)(C(35), bar + 1);
  if (!(fabs(time) < 1e6 && fabs(older) < 1e6)) return;
  if (!(Phase(time) >= 0 && Phase(older) < 0)) return;
  char name[40];
  snprintf(name, sizeof name, "Cycle %d", (int)floor(time));
  if (C(44) && (R(HasFn, 44)(C(44), name) & 0xFF)) return;
  if (C(42)) R(CreateFn, 42)(C(42), name, 1, 0, time, 0, 0, 0, 0, 0);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance, (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    memset(IntrfProcsRec.slot, 0, sizeof IntrfProcsRec.slot);
    IntrfProcsRec.size = 580;
  }
  return TRUE;
}
