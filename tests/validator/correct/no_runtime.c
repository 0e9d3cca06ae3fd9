/* No runtime at all: linked with -nostdlib, no import of any DLL, and an entry of its own in
 * place of the runtime's DllMain. Without an allocator it has no ReplaceStr. Marks 10:30 on
 * the last five days with lines "NR<day>", its numbers written and read by hand. */
#include <stdint.h>

#include "plugin_record.h"

enum { Target = 10 * 60 + 30, Days = 5 };

/* The whole days of a time within the range of a chart's dates, rounded down. */
static int32_t Day(double time) {
  int32_t day = (int32_t)time;
  if ((double)day > time) --day;
  return day;
}

/* "NR" and the digits of a day (days of real charts are positive). */
static void Name(char* out, int32_t day) {
  char digits[12];
  int n = 0;
  out[0] = 'N', out[1] = 'R';
  do digits[n++] = (char)('0' + day % 10), day /= 10;
  while (day > 0);
  int i = 2;
  while (n > 0) out[i++] = digits[--n];
  out[i] = 0;
}

/* The day of one of our names, or -1. */
static int32_t DayOfName(const char* name) {
  if (name[0] != 'N' || name[1] != 'R' || name[2] == 0) return -1;
  int32_t day = 0;
  for (const char* p = name + 2; *p; ++p) {
    if (*p < '0' || *p > '9' || day > 100000000) return -1;
    day = day * 10 + (*p - '0');
  }
  return day;
}

EXPORT void API Init(void) {
  R(TextFn, 6)(C(6), "No runtime");
  R(IntFn, 11)(C(11), 0);
  R(IntFn, 7)(C(7), 0);
}

static void Prune(int32_t first) {
  if (IntrfProcsRec.slot[53].routine == 0) return;
  for (int32_t i = R(CountFn, 53)(C(53)) - 1; i >= 0; --i) {
    const char* name = IntrfProcsRec.slot[54].routine ? R(NameAtFn, 54)(C(54), i) : 0;
    if (name == 0) continue;
    const int32_t day = DayOfName(name);
    if (day >= 0 && day < first && C(43)) R(TextFn, 43)(C(43), name);
  }
}

EXPORT void API Calculate(int32_t bar) {
  const int32_t count = R(CountFn, 36)(C(36));
  if (bar < 0 || bar >= count) return;
  const int32_t period = C(39) ? R(CountFn, 39)(C(39)) : 1;
  if (period < 1 || period >= 1440) return;
  const double time = R(TimeFn, 35)(C(35), bar), newest = R(TimeFn, 35)(C(35), 0);
  if (!(time > 1.0 && time < 1e6 && newest > 1.0 && newest < 1e6)) return;
  const int32_t day = Day(time);
  const int32_t minute = (int32_t)((time - day) * 1440.0 + 0.5);
  if (!(minute <= Target && Target < minute + period)) return;
  const int32_t first = Day(newest) - Days + 1;
  if (day < first) return;
  char name[16];
  Name(name, day);
  if (C(44) && (R(HasFn, 44)(C(44), name) & 0xFF)) return;
  if (C(42)) R(CreateFn, 42)(C(42), name, 1, 0, Target / 1440.0 + day, 0, 0, 0, 0, 0);
  Prune(first);
}

EXPORT void API OnParamsChange(void) { Prune(0x7FFFFFFF); }

/* The module's entry, named to the linker with -e. */
int API Entry(void* instance, uint32_t reason, void* reserved) {
  (void)instance, (void)reserved;
  if (reason == 1) {
    volatile uint32_t* words = (volatile uint32_t*)&IntrfProcsRec;
    for (int i = 1; i < 145; ++i) words[i] = 0;
    IntrfProcsRec.size = 580;
  }
  return 1;
}
