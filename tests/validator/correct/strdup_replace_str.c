/* ReplaceStr through the runtime's own _strdup, released with free: the same allocator the
 * module's runtime uses, reached by another routine. The rest is a plain indicator that marks
 * 11:00 on the last three days with lines "SD <day>". */
#include <windows.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "plugin_record.h"

EXPORT void API Init(void) {
  R(TextFn, 6)(C(6), "Strdup texts");
  R(IntFn, 11)(C(11), 0);
  R(IntFn, 7)(C(7), 0);
}

EXPORT void API Calculate(int32_t bar) {
  const int32_t count = R(CountFn, 36)(C(36));
  if (bar < 0 || bar >= count) return;
  const int32_t period = C(39) ? R(CountFn, 39)(C(39)) : 1;
  if (period < 1 || period >= 1440) return;
  const double time = R(TimeFn, 35)(C(35), bar), newest = R(TimeFn, 35)(C(35), 0);
  if (!(fabs(time) < 1e6 && fabs(newest) < 1e6) || floor(newest) - floor(time) >= 3) return;
  const int32_t minute = (int32_t)floor((time - floor(time)) * 1440.0 + 0.5);
  if (!(minute <= 660 && 660 < minute + period)) return;
  char name[32];
  snprintf(name, sizeof name, "SD %d", (int)floor(time));
  if (C(44) && (R(HasFn, 44)(C(44), name) & 0xFF)) return;
  if (C(42)) R(CreateFn, 42)(C(42), name, 1, 0, floor(time) + 660 / 1440.0, 0, 0, 0, 0, 0);
}

EXPORT void API ReplaceStr(char** target, const char* text) {
  free(*target);
  *target = _strdup(text);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance, (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    memset(IntrfProcsRec.slot, 0, sizeof IntrfProcsRec.slot);
    IntrfProcsRec.size = 580;
  }
  return TRUE;
}
