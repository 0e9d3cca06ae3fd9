/* tiny.c - the smallest useful plug-in: it names itself and counts the bars it was asked for,
 * and creates nothing. Slots used: 6, 7, 11 and 36 only. Exports: Init, Calculate, the record,
 * and ReplaceStr (ordinal 4, OnParamsChange left out). */
#include "hostabi.h"
#include <stdlib.h>
#include <string.h>

HTable IntrfProcsRec;
static volatile long Seen;

void __stdcall Init(void) {
  volatile HSlot* s = (volatile HSlot*)IntrfProcsRec.slot;
  ((fnText)s[6].fn)(s[6].ctx, "Tiny");
  ((fnInt)s[7].fn)(s[7].ctx, 0);
  ((fnInt)s[11].fn)(s[11].ctx, 0);
}

void __stdcall Calculate(int index) {
  volatile HSlot* s = (volatile HSlot*)IntrfProcsRec.slot;
  int n = ((fnNoArgInt)s[36].fn)(s[36].ctx);
  if (index >= 0 && index < n) Seen++;
}

void __stdcall ReplaceStr(char** target, const char* text) {
  size_t n = strlen(text) + 1;
  free(*target);
  *target = NULL;
  char* b = malloc(n);
  if (b) memcpy(b, text, n);
  *target = b;
}

BOOL WINAPI DllMain(HINSTANCE h, DWORD why, LPVOID r) {
  (void)h; (void)r;
  if (why == DLL_PROCESS_ATTACH) {
    IntrfProcsRec.size = 580;
    memset((void*)IntrfProcsRec.slot, 0, sizeof IntrfProcsRec.slot);
  }
  return TRUE;
}
