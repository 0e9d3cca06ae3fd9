/* One object only, on the newest bar: a vertical line "NowLine" that follows bar 0. Older bars
 * are not looked at; each new newest bar moves the line by deleting and creating it again, and
 * a tick on the same bar leaves it where it is. */
#include <windows.h>
#include <stdint.h>

#define EXPORT __declspec(dllexport)
#define API __attribute__((stdcall))

struct HostSlot {
  void* routine;
  uint32_t context;
};
EXPORT struct {
  uint32_t size;
  struct HostSlot slots[72];
} IntrfProcsRec;

typedef void(API* DeclareParameter)(uint32_t, const char*, int32_t, void*);
typedef void(API* SetText)(uint32_t, const char*);
typedef void(API* SetupCall)(uint32_t, int32_t);
typedef double(API* BarTime)(uint32_t, int32_t);
typedef int32_t(API* BarCount)(uint32_t);
typedef void(API* CreateObject)(uint32_t, const char*, int32_t, int32_t, double, double, double,
                                double, double, double);
typedef uint32_t(API* HasObject)(uint32_t, const char*);
typedef void(API* SetObjectProperty)(uint32_t, const char*, int32_t, double);

#define HOST(type, n) ((type)IntrfProcsRec.slots[n].routine)
#define CTX(n) (IntrfProcsRec.slots[n].context)

static const char LineName[] = "NowLine";
static uint32_t lineColour = 0x000000FF;
static double drawnAt; /* the time the line was drawn at; 0: not drawn by this load */

EXPORT void API Init(void) {
  HOST(SetText, 6)(CTX(6), "Newest bar");
  HOST(SetupCall, 11)(CTX(11), 0);
  HOST(DeclareParameter, 1)(CTX(1), "Line colour", 11, &lineColour);
  lineColour = 0x000000FF;
  HOST(SetupCall, 7)(CTX(7), 0);
}

static int LineExists(void) {
  return CTX(44) != 0 && (HOST(HasObject, 44)(CTX(44), LineName) & 0xFFu) != 0;
}

EXPORT void API Calculate(int32_t bar) {
  if (bar != 0 || HOST(BarCount, 36)(CTX(36)) <= 0) return;
  const double time = HOST(BarTime, 35)(CTX(35), 0);
  const int exists = LineExists();
  if (exists && time == drawnAt) return;
  if (exists && CTX(43) != 0) HOST(SetText, 43)(CTX(43), LineName);
  if (CTX(42) == 0) return;
  HOST(CreateObject, 42)(CTX(42), LineName, 1, 0, time, 0, 0, 0, 0, 0);
  drawnAt = time;
  if (CTX(46) != 0) HOST(SetObjectProperty, 46)(CTX(46), LineName, 6, (double)lineColour);
  if (CTX(46) != 0) HOST(SetObjectProperty, 46)(CTX(46), LineName, 8, 2.0);
}

/* A new colour: the line is drawn again at the next Calculate(0). */
EXPORT void API OnParamsChange(void) {
  if (LineExists() && CTX(43) != 0) HOST(SetText, 43)(CTX(43), LineName);
  drawnAt = 0;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance, (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    for (int i = 0; i < 72; ++i) IntrfProcsRec.slots[i] = (struct HostSlot){0, 0};
    IntrfProcsRec.size = 580;
  }
  return TRUE;
}
