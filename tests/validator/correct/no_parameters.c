/* No parameters at all: Init names the indicator and declares nothing. Calculate marks noon on
 * each of the last ten days with a line "NOON:<day>"; lines of older days are left alone,
 * the chart keeps them. */
#include <windows.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>

/* Calculate looks for the bar whose span holds noon and draws one line there per day, using the
   host's own list of objects to tell whether it exists already. No state is kept between calls
   besides the slot record, which DllMain clears at load and Init and Calculate call through. */
#define API __stdcall

typedef struct {
  uint32_t routine, context;
} slot_t;
__declspec(dllexport) struct {
  uint32_t size;
  slot_t slot[72];
} IntrfProcsRec;

static uint32_t ctx(int n) { return IntrfProcsRec.slot[n].context; }
/* Untyped, so each call must cast to the exact signature, __stdcall included, or the stack is left
   unbalanced. */
static void* fn(int n) { return (void*)(uintptr_t)IntrfProcsRec.slot[n].routine; }

__declspec(dllexport) void API Init(void) {
  ((void(API*)(uint32_t, const char*))fn(6))(ctx(6), "Noon lines");
  ((void(API*)(uint32_t, int32_t))fn(11))(ctx(11), 0);
  ((void(API*)(uint32_t, int32_t))fn(7))(ctx(7), 0);
}

__declspec(dllexport) void API Calculate(int32_t bar) {
  const int32_t bars = ((int32_t(API*)(uint32_t))fn(36))(ctx(36));
  if (bar < 0 || bar >= bars) return;
  const int32_t period = ctx(39) ? ((int32_t(API*)(uint32_t))fn(39))(ctx(39)) : 1;
  if (period <= 0 || period > 720) return;
  double (API *barTime)(uint32_t, int32_t) = (double(API*)(uint32_t, int32_t))fn(35);
  const double time = barTime(ctx(35), bar), newest = barTime(ctx(35), 0);
  /* With the newest bar on day 46009, day 46000 is 9 back and passes; 45999 is 10 back and does
     not. */
  if (!(time > 0 && time < 1e6 && newest < 1e6) || floor(newest) - floor(time) >= 10) return;
  const double minute = (time - floor(time)) * 1440.0;
  /* The tolerance absorbs rounding in the day fraction: an hour bar from 660 ends at noon and must
     not match, while one at 720.0000001 must. */
  if (!(minute <= 720.0 + 1e-6 && 720.0 < minute + period - 1e-6)) return;
  char name[32];
  snprintf(name, sizeof name, "NOON:%d", (int)floor(time));
  if (ctx(44) && (((uint32_t(API*)(uint32_t, const char*))fn(44))(ctx(44), name) & 0xFF)) return;
  if (ctx(42))
    ((void(API*)(uint32_t, const char*, int32_t, int32_t, double, double, double, double, double,
                 double))fn(42))(ctx(42), name, 1, 0, floor(time) + 0.5, 0, 0, 0, 0, 0);
}

BOOL WINAPI DllMain(HINSTANCE h, DWORD reason, LPVOID r) {
  (void)h, (void)r;
  if (reason == DLL_PROCESS_ATTACH) {
    /* Four bytes of size and 72 slots of eight bytes: 4 + 576 = 580. */
    IntrfProcsRec.size = 580;
    for (int i = 0; i < 72; ++i) IntrfProcsRec.slot[i].routine = IntrfProcsRec.slot[i].context = 0;
  }
  return TRUE;
}
