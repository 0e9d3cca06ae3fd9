/* gaps.c - "Gap marks", without any C runtime: a line at each bar that follows a gap of more
 * than F bar periods. The period is TimeframeMinutes when offered, else the spacing of the
 * two newest bars. Own entry point, own text helpers, OnParamsChange that removes the lines
 * by walking the object list downwards. Exports by a .def file. */
typedef unsigned int u32;
typedef struct { u32 fn, cx; } Pair;
typedef struct { u32 n; Pair p[72]; } Rec;
Rec IntrfProcsRec;
#define P(k) (((volatile Pair*)IntrfProcsRec.p)[k])
#define SC __attribute__((stdcall))

static int Factor, Thick;
static u32 Paint;

static void SC (*decl_t)(u32, const char*, int, void*);
static void text(int k, const char* s) { ((void SC (*)(u32, const char*))P(k).fn)(P(k).cx, s); }
static void zero(int k) { ((void SC (*)(u32, int))P(k).fn)(P(k).cx, 0); }
static void decl(const char* s, int kind, void* v) { ((void SC (*)(u32, const char*, int, void*))P(1).fn)(P(1).cx, s, kind, v); }
static void bounds(const char* s, double a, double b) { ((void SC (*)(u32, const char*, double, double))P(3).fn)(P(3).cx, s, a, b); }
static int count(int k) { return ((int SC (*)(u32))P(k).fn)(P(k).cx); }
static double bt(int i) { return ((double SC (*)(u32, int))P(35).fn)(P(35).cx, i); }

SC void Init(void) {
  (void)decl_t;
  text(6, "Gap marks");
  zero(7);
  zero(11);
  decl("Gap factor", 1, &Factor);
  Factor = 3;
  bounds("Gap factor", 2, 20);
  decl("Thick", 5, &Thick);
  ((void SC (*)(u32, const char*, const char*))P(2).fn)(P(2).cx, "Thick", "no");
  ((void SC (*)(u32, const char*, const char*))P(2).fn)(P(2).cx, "Thick", "yes");
  Thick = 0;
  decl("Paint", 11, &Paint);
  Paint = 0x00FF00FFu;
}

static const char Prefix[] = "gap|";

static void mkname(char* b, long long v) {
  int i = 0;
  for (; Prefix[i]; ++i) b[i] = Prefix[i];
  char t[24];
  int n = 0;
  if (v < 0) { b[i++] = '-'; v = -v; }
  do { t[n++] = (char)('0' + (int)(v % 10)); v /= 10; } while (v && n < 20);
  while (n) b[i++] = t[--n];
  b[i] = 0;
}

SC void Calculate(int index) {
  int n = count(36);
  if (index < 0 || index > n - 2 || n < 3) return;
  double t = bt(index), p = bt(index + 1);
  if (!(t > -1e6 && t < 1e7 && p > -1e6 && p < 1e7)) return;
  double per;
  int m = P(39).cx ? count(39) : 0;
  if (m > 0 && m < 1000000) {
    per = m / 1440.0;
  } else {
    double a = bt(0), b = bt(1);
    if (!(a > -1e6 && a < 1e7 && b > -1e6 && b < 1e7)) return;
    per = a - b;
  }
  if (!(per > 0.0)) return;
  int f = Factor;
  if (!(t - p > per * f)) return;
  char nm[40];
  mkname(nm, (long long)(t * 1440.0 + 0.5));
  if (!P(44).cx) return;
  if (((u32 SC (*)(u32, const char*))P(44).fn)(P(44).cx, nm) & 0xFFu) return;
  if (!P(42).cx) return;
  ((void SC (*)(u32, const char*, int, int, double, double, double, double, double, double))P(42).fn)(
      P(42).cx, nm, 1, 0, t, 0.0, 0.0, 0.0, 0.0, 0.0);
  if (P(46).cx) ((void SC (*)(u32, const char*, int, double))P(46).fn)(P(46).cx, nm, 6, (double)Paint);
  if (P(46).cx) ((void SC (*)(u32, const char*, int, double))P(46).fn)(P(46).cx, nm, 8, Thick ? 3.0 : 1.0);
}

SC void OnParamsChange(void) {
#ifdef BUG_TESTS_WRONG_HALF
  if (!P(53).cx) return;
#else
  if (!P(53).fn) return;
#endif
  int c = count(53);
#ifdef BUG_LIST_FROM_COUNT
  for (int i = c; i >= 0; --i) {
#else
  for (int i = c - 1; i >= 0; --i) {
#endif
    if (!P(54).fn) return;
    const char* s = ((const char* SC (*)(u32, int))P(54).fn)(P(54).cx, i);
    if (!s) continue;
    int k = 0;
    while (Prefix[k] && s[k] == Prefix[k]) ++k;
    if (Prefix[k]) continue;
    if (P(43).cx) ((void SC (*)(u32, const char*))P(43).fn)(P(43).cx, s);
  }
}

SC int DllEntry(void* inst, unsigned long why, void* r) {
  (void)inst; (void)r;
  if (why == 1) {
    volatile u32* w = (volatile u32*)&IntrfProcsRec;
    for (int i = 0; i < 145; ++i) w[i] = 0;
    w[0] = 580;
  }
  return 1;
}
