/* Tests both halves of every slot before every call, even of the slots a host always fills:
 * a careful author's habit that the interface allows. Marks 16:00 on the last "Days" days with
 * lines "ES_<day>" and keeps a text handed over by ReplaceStr. */
#include <windows.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "plugin_record.h"

/* A slot the plug-in may call: both halves filled, read at this moment. */
static int Offered(int n) {
  return IntrfProcsRec.slot[n].routine != 0 && IntrfProcsRec.slot[n].context != 0;
}

static int32_t days = 4;
static uint32_t colour = 0x00FF00FF;

EXPORT void API Init(void) {
  if (Offered(6)) R(TextFn, 6)(C(6), "Every slot tested");
  if (Offered(11)) R(IntFn, 11)(C(11), 0);
  if (Offered(1)) R(DeclareFn, 1)(C(1), "Days", 1, &days);
  if (Offered(3)) R(BoundsFn, 3)(C(3), "Days", 1, 20);
  days = 4;
  if (Offered(1)) R(DeclareFn, 1)(C(1), "Colour", 11, &colour);
  colour = 0x00FF00FF;
  if (Offered(7)) R(IntFn, 7)(C(7), 0);
}

static void Prune(int32_t first) {
  if (!Offered(53)) return;
  for (int32_t i = R(CountFn, 53)(C(53)) - 1; i >= 0; --i) {
    const char* name = Offered(54) ? R(NameAtFn, 54)(C(54), i) : NULL;
    if (name == NULL || strncmp(name, "ES_", 3) != 0 || atoi(name + 3) >= first) continue;
    if (Offered(43)) R(TextFn, 43)(C(43), name);
  }
}

EXPORT void API Calculate(int32_t bar) {
  if (!Offered(36) || !Offered(35)) return;
  const int32_t count = R(CountFn, 36)(C(36));
  if (bar < 0 || bar >= count) return;
  const int32_t period = Offered(39) ? R(CountFn, 39)(C(39)) : 1;
  if (period < 1 || period >= 1440) return;
  const double time = Offered(35) ? R(TimeFn, 35)(C(35), bar) : NAN;
  const double newest = Offered(35) ? R(TimeFn, 35)(C(35), 0) : NAN;
  if (!(fabs(time) < 1e6 && fabs(newest) < 1e6)) return;
  const double day = floor(time);
  const int32_t minute = (int32_t)floor((time - day) * 1440.0 + 0.5);
  if (!(minute <= 960 && 960 < minute + period)) return;
  const int32_t first = (int32_t)floor(newest) - days + 1;
  if (day < first) return;
  char name[32];
  snprintf(name, sizeof name, "ES_%d", (int)day);
  if (Offered(44) && (R(HasFn, 44)(C(44), name) & 0xFF)) return;
  if (Offered(42)) R(CreateFn, 42)(C(42), name, 1, 0, 960 / 1440.0 + day, 0, 0, 0, 0, 0);
  if (Offered(46)) R(PropFn, 46)(C(46), name, 6, (double)colour);
  if (Offered(46)) R(PropFn, 46)(C(46), name, 7, 2.0);
  Prune(first);
}

EXPORT void API OnParamsChange(void) { Prune(INT32_MAX); }

EXPORT void API ReplaceStr(char** target, const char* text) {
  free(*target);
  const size_t n = strlen(text);
  *target = malloc(n + 1);
  if (*target != NULL) memcpy(*target, text, n + 1);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance, (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    memset(IntrfProcsRec.slot, 0, sizeof IntrfProcsRec.slot);
    IntrfProcsRec.size = 580;
  }
  return TRUE;
}
