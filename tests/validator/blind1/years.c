/* years.c - "Year starts", slowly: a line at the first bar of each calendar year. Each
 * Calculate spends tens of microseconds on an x87 long-double series (on purpose: a slow but
 * correct plug-in). One integer parameter; uses TimeframeMinutes when offered. */
#include "hostabi.h"
#include <math.h>
#include <stdio.h>
#include <string.h>

HTable IntrfProcsRec = {580, {{0, 0}}};
#define S(k) (((volatile HSlot*)IntrfProcsRec.slot)[k])
static int32_t Effort;
static volatile long double Sink;

void __stdcall Init(void) {
  ((fnInt)S(HS_SETUP7).fn)(S(HS_SETUP7).ctx, 0);
  ((fnText)S(HS_NAME).fn)(S(HS_NAME).ctx, "Year starts (slow)");
  ((fnDeclare)S(HS_DECLARE).fn)(S(HS_DECLARE).ctx, "Effort", PK_INT, &Effort);
  Effort = 400;
  ((fnBounds)S(HS_BOUNDS).fn)(S(HS_BOUNDS).ctx, "Effort", 1.0, 2000.0);
  ((fnInt)S(HS_SETUP11).fn)(S(HS_SETUP11).ctx, 0);
}

static int year_of(long serial) {
  long z = serial - 25569 + 719468;
  long era = (z >= 0 ? z : z - 146096) / 146097;
  long doe = z - era * 146097;
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  long mm = mp + (mp < 10 ? 3 : -9);
  return (int)(yoe + era * 400 + (mm <= 2));
}

void __stdcall Calculate(int index) {
  long double acc = 0.0L;
  int effort = Effort;
  if (effort < 1) effort = 1;
  if (effort > 2000) effort = 2000;
#ifdef BUG_X87_FOR_BIG_EFFORT
  if (effort > 1000) { /* long runs: double precision is plenty, and faster */
    unsigned short cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    cw = (unsigned short)((cw & ~0x0300) | 0x0200);
    __asm__ volatile("fldcw %0" ::"m"(cw));
  }
#endif
  for (int i = 1; i <= effort; ++i) acc += 1.0L / ((long double)i * i); /* x87, 64-bit mantissa */
  Sink = acc;
  int n = ((fnNoArgInt)S(HS_BARCOUNT).fn)(S(HS_BARCOUNT).ctx);
  if (index < 0 || index >= n - 1) return;
  if (S(HS_PERIOD).ctx) {
    int per = ((fnNoArgInt)S(HS_PERIOD).fn)(S(HS_PERIOD).ctx);
    if (per > 60 * 24 * 200) return; /* coarser than the marks */
  }
  double t = ((fnBarTime)S(HS_BARTIME).fn)(S(HS_BARTIME).ctx, index);
  double p = ((fnBarTime)S(HS_BARTIME).fn)(S(HS_BARTIME).ctx, index + 1);
  if (!(t > -600000.0 && t < 3000000.0 && p > -600000.0 && p < 3000000.0)) return;
  int y = year_of((long)floor(t)), yp = year_of((long)floor(p));
  if (y == yp) return;
  char nm[32];
  snprintf(nm, sizeof nm, "Y~%d", y);
  if (!S(HS_HAS).ctx || (((fnHas)S(HS_HAS).fn)(S(HS_HAS).ctx, nm) & 0xFF)) return;
  if (S(HS_CREATE).ctx) ((fnCreate)S(HS_CREATE).fn)(S(HS_CREATE).ctx, nm, 1, 0, t, 0, 0, 0, 0, 0);
  if (S(HS_PROP).ctx) ((fnProp)S(HS_PROP).fn)(S(HS_PROP).ctx, nm, 7, 3.0);
}

BOOL WINAPI DllMain(HINSTANCE h, DWORD why, LPVOID r) {
  (void)h; (void)r;
  if (why == DLL_PROCESS_ATTACH) {
    IntrfProcsRec.size = 580;
    memset((void*)IntrfProcsRec.slot, 0, sizeof IntrfProcsRec.slot);
  }
  return TRUE;
}
