/* months.c - "Month starts": a line at the first bar of each month. No C runtime at all
 * (-nostdlib, own entry point), no parameters, x87 arithmetic in inline assembly, and only
 * some slots: name, the two setup calls, bar time and count, HasObject and CreateObject.
 * BUG_xxx switches each plant one mistake. */
#include <stdint.h>

/* Draws a line where a bar and the next older one fall in different calendar months. Entry clears
   the record at load; its cells must be filled before Init names the plug-in through them. For a
   bar index, Calculate fetches two times, floors them to day serials with fl, turns those into
   year and month with ym, and builds the object name with put_num. Apart from the record it keeps
   no state between calls, so the object name is what prevents a second line for a month. */
typedef struct { void* fn; void* cx; } Cell;
typedef struct { uint32_t bytes; Cell cell[72]; } Board;

#ifdef BUG_RECORD_IN_CODE
__attribute__((section(".rxw"))) Board IntrfProcsRec = {580};
__asm__(".section .rxw,\"xw\"\n.text\n");
#else
Board IntrfProcsRec;
#endif

#define CELL(k) (((volatile Cell*)IntrfProcsRec.cell)[k])

typedef void(__attribute__((stdcall)) * p_text)(void*, const char*);
typedef void(__attribute__((stdcall)) * p_int)(void*, int);
typedef double(__attribute__((stdcall)) * p_time)(void*, int);
typedef int(__attribute__((stdcall)) * p_count)(void*);
typedef unsigned(__attribute__((stdcall)) * p_has)(void*, const char*);
typedef void(__attribute__((stdcall)) * p_make)(void*, const char*, int, int, double, double,
                                                 double, double, double, double);

/* floor() with the FPU: round to nearest in the current mode, step down if above. */
static int32_t fl(double x) {
  int32_t r;
  double back;
  /* Two loads and two popping stores leave the x87 stack as it was. The value must fit 32 bits,
     which the range test in Calculate ensures. */
  __asm__ volatile(
      "fldl %2\n\t"
      "fistpl %0\n\t"
      "fildl %0\n\t"
      "fstpl %1\n\t"
      : "=m"(r), "=m"(back)
      : "m"(x));
  /* 45002.75 rounds to 45003, which is above it, so the result is 45002; -0.25 rounds to 0 and
     becomes -1. */
  if (back > x) r -= 1;
  return r;
}

static int bars(void) {
#ifdef BUG_ESP_NOT_MULTIPLE_OF_4
  int r;
  void* f = CELL(36).fn;
  void* c = CELL(36).cx;
  __asm__ volatile(
      "subl $2, %%esp\n\t"
      "pushl %2\n\t"
      "call *%1\n\t"
      "addl $2, %%esp\n\t"
      : "=a"(r)
      : "r"(f), "r"(c)
      : "ecx", "edx", "memory", "cc");
  return r;
#else
  return ((p_count)CELL(36).fn)(CELL(36).cx);
#endif
}
static double when(int i) { return ((p_time)CELL(35).fn)(CELL(35).cx, i); }

/* Years are counted from March, which puts the leap day last. Serial 44927 gives z = 738826, doe =
   8341, yoe = 22 and doy = 306; mp is then 10, so the month is 1 and the year moves from 2022 to
   2023. */
static void ym(int32_t serial, int* y, int* m) {
  /* serial days with 0 = 30 Dec 1899; civil date by integer arithmetic */
  int32_t z = serial - 25569 + 719468;
  /* C division truncates toward zero, so negative values are shifted first to get a floor: z = -1
     gives era -1 and doe 146096. */
  int32_t era = (z >= 0 ? z : z - 146096) / 146097;
  int32_t doe = z - era * 146097;
  int32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int32_t yy = yoe + era * 400;
  int32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int32_t mp = (5 * doy + 2) / 153;
  int32_t mm = mp + (mp < 10 ? 3 : -9);
  *y = yy + (mm <= 2);
  *m = mm;
}

/* Collects digits backwards in tmp, then copies them out in order. 7 with width 2 gives "07", and
   -44 with width 4 gives "m0044". It returns the end position without a terminator, which the
   caller must add. */
static char* put_num(char* p, int32_t v, int width) {
  char tmp[12];
  int n = 0;
  /* Widening before the negation keeps the lowest 32-bit value from overflowing. */
  uint32_t u = v < 0 ? (uint32_t)(-(int64_t)v) : (uint32_t)v;
  if (v < 0) *p++ = 'm';
  do { tmp[n++] = (char)('0' + u % 10); u /= 10; } while (u && n < 11);
  while (n < width) tmp[n++] = '0';
  while (n) *p++ = tmp[--n];
  return p;
}

#ifdef BUG_FS0_LEFT
typedef struct Reg { struct Reg* next; void* handler; } Reg;
static Reg gReg;
static int __attribute__((cdecl)) quiet_handler(void* a, void* b, void* c, void* d) {
  (void)a; (void)b; (void)c; (void)d;
  return 1; /* ExceptionContinueSearch */
}
#endif

#ifdef BUG_TLS_CALLBACK_FAULT
static volatile int* gTable;
static volatile int gArmed;
static void __attribute__((stdcall)) on_thread(void* h, unsigned long reason, void* r) {
  (void)h; (void)r;
  if (reason == 2 && gArmed) gTable[0]++; /* count threads; the table was never allocated */
}
static void(__attribute__((stdcall)) * const tls_callbacks[2])(void*, unsigned long, void*) = {on_thread, 0};
static uint32_t tls_index;
static char tls_start_data[4];
const struct {
  uint32_t start, end, index, callbacks, zerofill, characteristics;
} _tls_used = {(uint32_t)&tls_start_data[0], (uint32_t)&tls_start_data[4], (uint32_t)&tls_index,
               (uint32_t)&tls_callbacks[0], 0, 0};
#endif

__attribute__((stdcall)) void Init(void) {
#ifdef BUG_FS0_LEFT
  {
    Reg* cur;
    __asm__ volatile("movl %%fs:0, %0" : "=r"(cur));
    gReg.next = cur;
    gReg.handler = (void*)quiet_handler;
    __asm__ volatile("movl %0, %%fs:0" ::"r"(&gReg) : "memory"); /* guard our calls */
  }
#endif
#ifdef BUG_TLS_CALLBACK_FAULT
  gArmed = 1;
#endif
  ((p_text)CELL(6).fn)(CELL(6).cx, "Month starts");
  ((p_int)CELL(7).fn)(CELL(7).cx, 0);
  ((p_int)CELL(11).fn)(CELL(11).cx, 0);
}

__attribute__((stdcall)) void Calculate(int index) {
  int n = bars();
  if (index < 0 || index > n - 2) return;
#ifdef BUG_READS_UNKNOWN_SLOT
  if (CELL(40).cx) return; /* the host draws month lines itself */
#endif
  double t = when(index), p = when(index + 1);
  /* NaN differs from itself, so the first two tests reject it. The limits also keep the serials
     within the range of fl. */
  if (!(t == t) || !(p == p) || t < -1e6 || t > 1e7 || p < -1e6 || p > 1e7) return;
  int y1, m1, y0, m0;
  ym(fl(t), &y1, &m1);
  ym(fl(p), &y0, &m0);
  /* The year is compared too, so a gap from one March to the next still counts as a new month. */
  if (y1 == y0 && m1 == m0) return;
  /* Within the accepted times the year takes at most five characters, so prefix, year, month and
     terminator need at most 11 bytes. */
  char name[24];
  char* q = name;
  *q++ = 'M'; *q++ = 'o'; *q++ = '#';
  q = put_num(q, y1, 4);
  q = put_num(q, m1, 2);
  *q = 0;
  if (!CELL(44).cx) return;
  if (((p_has)CELL(44).fn)(CELL(44).cx, name) & 0xFF) return;
  if (!CELL(42).cx) return;
  ((p_make)CELL(42).fn)(CELL(42).cx, name, 1, 0, t, 0.0, 0.0, 0.0, 0.0, 0.0);
#ifdef BUG_EDI_ON_NEW_MONTH
  __asm__ volatile("xorl %%edi, %%edi" ::: ); /* scratch register, or so it seemed */
#endif
}

#ifdef BUG_ENTRY_CDECL
int __attribute__((cdecl)) Entry(void* inst, unsigned long reason, void* reserved)
#else
int __attribute__((stdcall)) Entry(void* inst, unsigned long reason, void* reserved)
#endif
{
  (void)inst;
  (void)reserved;
  if (reason == 1) {
    volatile uint32_t* w = (volatile uint32_t*)&IntrfProcsRec;
    w[0] = 580;
    /* 580 bytes are 145 words: the size, then 72 pairs of 4-byte pointers. The volatile writes
       also keep the loop from being turned into a memset call, which has no runtime to supply it. */
    for (int i = 1; i < 145; ++i) w[i] = 0;
  }
  return 1;
}
