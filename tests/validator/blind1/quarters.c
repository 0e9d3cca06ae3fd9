/* quarters.c - "Clock marks": a line at the first bar of every N-hour block of the day.
 * The block tables for all choices are filled by a worker thread that Init starts and joins
 * (the thread never calls the host). Names are formatted in a per-thread scratch buffer
 * (TlsAlloc), used only within one call: nothing is kept per thread between calls. */
#include "hostabi.h"
#include <math.h>
#include <stdio.h>
#include <string.h>

/* Draws a line where a bar and the next older one lie in different blocks of hours or on different
   days. Init fills the lookup tables before declaring the settings, so Calculate can turn a time
   into a minute and then into a block number by plain indexing. The object name is built in a
   buffer owned by the calling thread, which DllMain releases on detach. */
HTable IntrfProcsRec;
#define S(k) (((volatile HSlot*)IntrfProcsRec.slot)[k])

static const int Hours[5] = {1, 2, 4, 6, 12};
static unsigned char Block[5][1440];
static int32_t Every;
static uint32_t Hue;
static DWORD tlsIndex = TLS_OUT_OF_INDEXES;

static DWORD WINAPI fill(LPVOID p) {
  (void)p;
  /* With c = 2 the blocks last 240 minutes, so minute 630 (10:30) gets block 2. The highest number
     is 23, well inside a byte. */
  for (int c = 0; c < 5; ++c)
    for (int m = 0; m < 1440; ++m) Block[c][m] = (unsigned char)(m / (60 * Hours[c]));
  return 0;
}

/* The buffer is reused by the thread's next call. NULL means that no index or memory was
   available, and the caller must then give up. */
static char* scratch(void) {
  if (tlsIndex == TLS_OUT_OF_INDEXES) return NULL;
  char* b = (char*)TlsGetValue(tlsIndex);
  if (!b) {
    b = (char*)HeapAlloc(GetProcessHeap(), 0, 64);
    if (b) TlsSetValue(tlsIndex, b);
  }
  return b;
}

void __stdcall Init(void) {
  HANDLE t = CreateThread(NULL, 0, fill, NULL, 0, NULL);
  if (t) {
    /* The tables must be complete before Init returns. Calling Init from DllMain would deadlock
       here, because the new thread needs the loader lock. */
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
  } else {
    fill(NULL);
  }
  ((fnText)S(HS_NAME).fn)(S(HS_NAME).ctx, "Clock marks");
  ((fnInt)S(HS_SETUP11).fn)(S(HS_SETUP11).ctx, 0);
  ((fnInt)S(HS_SETUP7).fn)(S(HS_SETUP7).ctx, 0);
  ((fnDeclare)S(HS_DECLARE).fn)(S(HS_DECLARE).ctx, "Every", PK_CHOICE, &Every);
  static const char* const txt[5] = {"1 hour", "2 hours", "4 hours", "6 hours", "12 hours"};
  for (int i = 0; i < 5; ++i) ((fnChoice)S(HS_CHOICE).fn)(S(HS_CHOICE).ctx, "Every", txt[i]);
  /* An index into Hours, so 2 means 4 hours; txt must keep the same order. */
  Every = 2;
  ((fnDeclare)S(HS_DECLARE).fn)(S(HS_DECLARE).ctx, "Hue", PK_COLOR, &Hue);
  Hue = 0x00808080;
}

static int minute(double t) {
  /* The small addition keeps a time stored just under 10:00 from falling into minute 599. */
  int m = (int)floor((t - floor(t)) * 1440.0 + 1e-7);
  /* Just before midnight that addition can reach 1440, one past the table. */
  return m < 0 ? 0 : m > 1439 ? 1439 : m;
}

void __stdcall Calculate(int index) {
  int n = ((fnNoArgInt)S(HS_BARCOUNT).fn)(S(HS_BARCOUNT).ctx);
  if (index < 0 || index + 1 >= n) return;
  double t = ((fnBarTime)S(HS_BARTIME).fn)(S(HS_BARTIME).ctx, index);
  double p = ((fnBarTime)S(HS_BARTIME).fn)(S(HS_BARTIME).ctx, index + 1);
  if (!(t > -1e6 && t < 1e7 && p > -1e6 && p < 1e7)) return;
  int c = Every;
  if (c < 0 || c > 4) return;
  long d = (long)floor(t), dp = (long)floor(p);
  int b = Block[c][minute(t)], bp = Block[c][minute(p)];
  if (d == dp && b == bp) return;
  char* nm = scratch();
  if (!nm) return;
  snprintf(nm, 64, "clk %ld %02d", d, b);
  if (!S(HS_HAS).ctx) return;
  if (((fnHas)S(HS_HAS).fn)(S(HS_HAS).ctx, nm) & 0xFF) return;
  if (!S(HS_CREATE).ctx) return;
  ((fnCreate)S(HS_CREATE).fn)(S(HS_CREATE).ctx, nm, 1, 0, t, 0, 0, 0, 0, 0);
  if (S(HS_PROP).ctx) ((fnProp)S(HS_PROP).fn)(S(HS_PROP).ctx, nm, 6, (double)(uint32_t)Hue);
}

BOOL WINAPI DllMain(HINSTANCE h, DWORD why, LPVOID r) {
  (void)h; (void)r;
  switch (why) {
    case DLL_PROCESS_ATTACH:
      IntrfProcsRec.size = 580;
      memset((void*)IntrfProcsRec.slot, 0, sizeof IntrfProcsRec.slot);
      tlsIndex = TlsAlloc();
      break;
    case DLL_THREAD_DETACH:
    case DLL_PROCESS_DETACH:
      if (tlsIndex != TLS_OUT_OF_INDEXES) {
        void* b = TlsGetValue(tlsIndex);
        if (b) HeapFree(GetProcessHeap(), 0, b);
        TlsSetValue(tlsIndex, NULL);
        /* The index serves the whole process, so a thread's end releases only that thread's
           buffer. */
        if (why == DLL_PROCESS_DETACH) TlsFree(tlsIndex);
      }
      break;
  }
  return TRUE;
}
