/* Two group headings with the same text, "------------", as separators between the groups of
 * its parameters: headings carry no value, only parameters need names of their own. Draws
 * nothing; it keeps the newest bar's minute. */
#include <windows.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "plugin_record.h"

static int32_t fast = 5, slow = 20, mode;
static uint32_t colour = 0x00FFFFFF;
static volatile int32_t newestMinute;

EXPORT void API Init(void) {
  R(TextFn, 6)(C(6), "Same headings");
  R(IntFn, 11)(C(11), 0);
  R(DeclareFn, 1)(C(1), "Fast", 1, &fast);
  R(BoundsFn, 3)(C(3), "Fast", 1, 50);
  R(DeclareFn, 1)(C(1), "Slow", 1, &slow);
  R(BoundsFn, 3)(C(3), "Slow", 2, 200);
  R(DeclareFn, 1)(C(1), "------------", 9, NULL);
  R(DeclareFn, 1)(C(1), "Mode", 5, &mode);
  R(ChoiceFn, 2)(C(2), "Mode", "Close");
  R(ChoiceFn, 2)(C(2), "Mode", "Open");
  R(DeclareFn, 1)(C(1), "------------", 9, NULL);
  R(DeclareFn, 1)(C(1), "Colour", 11, &colour);
  fast = 5, slow = 20, mode = 0, colour = 0x00FFFFFF;
  R(IntFn, 7)(C(7), 0);
}

EXPORT void API Calculate(int32_t bar) {
  if (bar != 0 || R(CountFn, 36)(C(36)) <= 0) return;
  const double time = R(TimeFn, 35)(C(35), 0);
  if (fabs(time) < 1e6) newestMinute = (int32_t)floor((time - floor(time)) * 1440.0);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance, (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    memset(IntrfProcsRec.slot, 0, sizeof IntrfProcsRec.slot);
    IntrfProcsRec.size = 580;
  }
  return TRUE;
}
