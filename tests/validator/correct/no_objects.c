/* A plug-in that draws nothing: it reads the bars and keeps the width of the last session in
 * bars, a figure no host asks for. It exports only the three names a host cannot do without:
 * no OnParamsChange, no ReplaceStr. */
#include <windows.h>
#include <math.h>
#include <stdint.h>

#define EXPORT __declspec(dllexport)
#define API __attribute__((stdcall))

typedef struct {
  uint32_t routine, context;
} Slot;
EXPORT struct {
  uint32_t size;
  Slot slot[72];
} IntrfProcsRec;

typedef void(API* Declare)(uint32_t, const char*, int32_t, void*);
typedef void(API* Bounds)(uint32_t, const char*, double, double);
typedef void(API* Text)(uint32_t, const char*);
typedef void(API* Setup)(uint32_t, int32_t);
typedef double(API* Time)(uint32_t, int32_t);
typedef int32_t(API* Count)(uint32_t);

#define CALL(type, n) ((type)(uintptr_t)IntrfProcsRec.slot[n].routine)
#define CTX(n) IntrfProcsRec.slot[n].context

static int32_t lookBack = 20;
static volatile int32_t sessionBars; /* the result nobody sees */

EXPORT void API Init(void) {
  CALL(Text, 6)(CTX(6), "Session width (draws nothing)");
  CALL(Setup, 11)(CTX(11), 0);
  CALL(Declare, 1)(CTX(1), "Look back", 1, &lookBack);
  CALL(Bounds, 3)(CTX(3), "Look back", 1, 500);
  lookBack = 20;
  CALL(Setup, 7)(CTX(7), 0);
}

EXPORT void API Calculate(int32_t bar) {
  const int32_t count = CALL(Count, 36)(CTX(36));
  if (bar < 0 || bar >= count) return;
  const double day = floor(CALL(Time, 35)(CTX(35), bar));
  int32_t same = 1;
  for (int32_t i = bar + 1; i < count && i <= bar + lookBack; ++i) {
    if (floor(CALL(Time, 35)(CTX(35), i)) != day) break;
    ++same;
  }
  sessionBars = same;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance, (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    ZeroMemory(IntrfProcsRec.slot, sizeof IntrfProcsRec.slot);
    IntrfProcsRec.size = sizeof IntrfProcsRec;
  }
  return TRUE;
}
