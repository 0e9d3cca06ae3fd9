/* A small correct plug-in that draws nothing, and the faults against the state it shares with
 * its host that the validator must catch: the host's process state, what is left after the
 * unload, the machine state at a call of a host routine. Each -DFAULT_... breaks it in exactly
 * one way, where an author would really make the mistake, marked "Fault:". Built with the
 * other faulty plug-ins (CMakeLists.txt beside this file). */
#include <windows.h>
#include <locale.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "../correct/plugin_record.h"

static int32_t lookBack = 20;
static volatile double lastDay; /* the result nobody sees */

#if defined(FAULT_THREAD_AFTER_UNLOAD) || defined(FAULT_THREAD_SLOW_ATTACH)
/* Fault: a worker that refreshes a figure now and then, started by the first Init and never
 * stopped: nothing tells it the module is gone. */
static volatile LONG workerStarted;
static volatile DWORD workerId;
static DWORD WINAPI Refresh(LPVOID unused) {
  (void)unused;
  for (;;) {
    Sleep(5);
    lastDay = lastDay + 0.0;
  }
  return 0;
}
#endif

#if defined(FAULT_VECTORED_HANDLER_LEFT) || defined(FAULT_FILTER_LEFT)
/* Fault: a crash logger of the plug-in's own, installed at the load and never taken away. */
static LONG WINAPI LogCrash(EXCEPTION_POINTERS* pointers) {
  (void)pointers;
  return EXCEPTION_CONTINUE_SEARCH;
}
#endif

#if defined(FAULT_DISPLAY_NAME_REWRITTEN)
/* Fault: the display name shows the look-back, in a buffer of the module's that OnParamsChange
 * writes again: the host keeps the pointer Init passed and shows whatever it reads there. */
static char displayName[64] = "Process state (20 bars)";
#define DISPLAY_NAME displayName
#else
#define DISPLAY_NAME "Process state (draws nothing)"
#endif

#if defined(FAULT_CONTEXT_KEPT_AT_INIT)
/* Fault: the bar count's Context taken once, at Init, "to save a read". */
static uint32_t barCountContext;
#define BAR_COUNT_CONTEXT barCountContext
#else
#define BAR_COUNT_CONTEXT C(36)
#endif

EXPORT void API Init(void) {
#if defined(FAULT_CONTEXT_KEPT_AT_INIT)
  barCountContext = C(36);
#endif
#if defined(FAULT_LOCALE)
  /* Fault: "show numbers as the user is used to": the C runtime's locale, which the host
   * shares, set to the user's, with its decimal comma. */
  setlocale(LC_ALL, "German_Germany.1252");
#endif
#if defined(FAULT_CURRENT_DIRECTORY)
  /* Fault: the current directory moved to the plug-in's own folder to find a settings file
   * there, and left there. */
  char folder[MAX_PATH];
  const DWORD length = GetModuleFileNameA(GetModuleHandleA("state_current_directory.dll"), folder, MAX_PATH);
  for (DWORD i = length; i > 0; --i)
    if (folder[i - 1] == '\\') {
      folder[i - 1] = '\0';
      break;
    }
  SetCurrentDirectoryA(folder);
#endif
#if defined(FAULT_FILTER_SET)
  /* Fault: the plug-in's own last-chance handler for crashes, over the host's. */
  SetUnhandledExceptionFilter(NULL);
#endif
#if defined(FAULT_THREAD_AFTER_UNLOAD) || defined(FAULT_THREAD_SLOW_ATTACH)
  /* Started suspended, so that its id is known before its thread attach runs: the slow-attach
   * fault's start takes a while there, and a host that stops it then, at the unload, stops it
   * inside the loader's lock. */
  if (InterlockedExchange(&workerStarted, 1) == 0) {
    DWORD id = 0;
    HANDLE worker = CreateThread(NULL, 0, Refresh, NULL, CREATE_SUSPENDED, &id);
    if (worker != NULL) {
      workerId = id;
      ResumeThread(worker);
      CloseHandle(worker);
    }
  }
#endif
  R(TextFn, 6)(C(6), DISPLAY_NAME);
  R(IntFn, 11)(C(11), 0);
#if defined(FAULT_DEFAULT_BEFORE_DECLARATION)
  /* Fault: the default set first, then declared; a host that writes a stored value at the
   * declaration keeps its own. */
  lookBack = 20;
  R(DeclareFn, 1)(C(1), "Look back", 1, &lookBack);
  R(BoundsFn, 3)(C(3), "Look back", 1, 500);
#else
  R(DeclareFn, 1)(C(1), "Look back", 1, &lookBack);
  R(BoundsFn, 3)(C(3), "Look back", 1, 500);
  lookBack = 20;
#endif
#if defined(FAULT_CHOICE_ON_INTEGER)
  /* Fault: suggested values offered as choices of an integer parameter. */
  R(ChoiceFn, 2)(C(2), "Look back", "20");
#endif
  R(IntFn, 7)(C(7), 0);
}

#if defined(FAULT_EXCEPTION_FRAME_LEFT)
/* Fault: a hand-made guard frame on the thread's exception chain around the work, which the
 * early return for the newest bar, recalculated on every tick, forgets to take off again. */
typedef struct Frame {
  struct Frame* next;
  void* handler;
} Frame;
static EXCEPTION_DISPOSITION __cdecl Guard(EXCEPTION_RECORD* record, void* frame, CONTEXT* context, void* dispatch) {
  (void)record, (void)frame, (void)context, (void)dispatch;
  return ExceptionContinueSearch;
}
static Frame guardFrame;
#endif

EXPORT void API Calculate(int32_t bar) {
#if defined(FAULT_EXCEPTION_FRAME_LEFT)
  __asm__ volatile("movl %%fs:0, %0" : "=r"(guardFrame.next));
  guardFrame.handler = (void*)Guard;
  __asm__ volatile("movl %0, %%fs:0" : : "r"(&guardFrame) : "memory");
#endif
#if defined(FAULT_CALL_MISALIGNED_STACK)
  /* Fault: a hand-written call that keeps a 16-bit value on the stack across it, so the host
   * routine is entered with the stack pointer at 2 modulo 4. */
  int32_t count;
  __asm__ volatile("subl $2, %%esp\n\tpushl %2\n\tcall *%1\n\taddl $2, %%esp"
                   : "=a"(count)
                   : "r"(IntrfProcsRec.slot[36].routine), "r"(C(36))
                   : "ecx", "edx", "memory", "cc");
#elif defined(FAULT_CALL_X87_VALUE_LEFT)
  /* Fault: a running sum kept on the x87 stack across the call, which the routine is free to
   * need all of. */
  int32_t count;
  __asm__ volatile("fld1\n\tpushl %2\n\tcall *%1\n\tfstp %%st(0)"
                   : "=a"(count)
                   : "r"(IntrfProcsRec.slot[36].routine), "r"(C(36))
                   : "ecx", "edx", "memory", "cc");
#else
  const int32_t count = R(CountFn, 36)(BAR_COUNT_CONTEXT);
#endif
  if (bar < 0 || bar >= count) return;
#if defined(FAULT_SIZE_WRITTEN)
  /* Fault: the record's Size "marked in use" with a flag in its high bit. */
  IntrfProcsRec.size |= 0x80000000u;
#endif
#if defined(FAULT_DISPLAY_NAME_IN_CALCULATE)
  /* Fault: the display name refreshed with the chart's length, from Calculate. */
  if (bar == 0) R(TextFn, 6)(C(6), "Process state (updated)");
#endif
#if defined(FAULT_PRESENCE_AT_HIGHEST)
  /* Fault: at the longest look-back the bar period is asked for, without its test. */
  if (lookBack == 500) (void)R(CountFn, 39)(C(39));
#endif
#if defined(FAULT_SHORT_CHART_WRITES_VARIABLE)
  /* Fault: on a chart shorter than the look-back, the setting is cut to the chart, in the
   * host's own variable. */
  if (count < lookBack) lookBack = count;
#endif
#if defined(FAULT_CALL_X87_PRECISION)
  /* Fault: single precision for speed around the work, the host's routine called inside it;
   * the control word is put back only before returning. */
  uint16_t saved, fast;
  __asm__ volatile("fnstcw %0" : "=m"(saved));
  fast = (uint16_t)(saved & ~0x300);
  __asm__ volatile("fldcw %0" : : "m"(fast));
  lastDay = floor(R(TimeFn, 35)(C(35), bar));
  __asm__ volatile("fldcw %0" : : "m"(saved));
  return;
#endif
  lastDay = floor(R(TimeFn, 35)(C(35), bar));
#if defined(FAULT_EXCEPTION_FRAME_LEFT)
  if (bar == 0) return;
  __asm__ volatile("movl %0, %%fs:0" : : "r"(guardFrame.next) : "memory");
#endif
}

EXPORT void API OnParamsChange(void) {
#if defined(FAULT_DISPLAY_NAME_REWRITTEN)
  wsprintfA(displayName, "Process state (%d bars)", (int)lookBack);
#endif
}

EXPORT void API ReplaceStr(char** target, const char* text) {
  free(*target);
  const size_t length = strlen(text);
#if defined(FAULT_HEAP_WRITE_PAST)
  /* Fault: the block sized for the characters alone; the zero byte goes one past its end. */
  *target = malloc(length > 0 ? length : 1);
#else
  *target = malloc(length + 1);
#endif
  if (*target != NULL) memcpy(*target, text, length + 1);
}

#if defined(FAULT_TLS_CALLBACK)
/* Fault: a thread-local cache set up for each new thread of the host's by a TLS callback,
 * through a table that only the first Calculate makes: null when the host starts a thread
 * first. */
static int32_t* volatile perThreadTable;
static void NTAPI SetUpThread(PVOID module, DWORD reason, PVOID reserved) {
  (void)module, (void)reserved;
  if (reason == DLL_THREAD_ATTACH) perThreadTable[GetCurrentThreadId() % 64] = 0;
}
__attribute__((section(".CRT$XLB"), used)) PIMAGE_TLS_CALLBACK threadSetUp = SetUpThread;
#endif

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance, (void)reserved;
#if defined(FAULT_THREAD_SLOW_ATTACH)
  if (reason == DLL_THREAD_ATTACH && GetCurrentThreadId() == workerId) Sleep(100);
#endif
  if (reason == DLL_PROCESS_ATTACH) {
    ZeroMemory(IntrfProcsRec.slot, sizeof IntrfProcsRec.slot);
    IntrfProcsRec.size = sizeof IntrfProcsRec;
#if defined(FAULT_VECTORED_HANDLER_LEFT)
    AddVectoredExceptionHandler(0, LogCrash);
#endif
#if defined(FAULT_FILTER_LEFT)
    static int installed;
    if (!installed) SetUnhandledExceptionFilter(LogCrash);
    installed = 1;
#endif
  }
  return TRUE;
}
