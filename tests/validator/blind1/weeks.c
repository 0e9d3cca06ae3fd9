/* weeks.c - "Week openers": a vertical line at the first bar of each of the last N weeks.
 * State: settings in one heap block (never freed), a per-chart cache of week numbers.
 * Build switches BUG_xxx each plant one mistake (see the manifest). */
#include "hostabi.h"
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <locale.h>

HTable IntrfProcsRec;
#define S(k) (((volatile HSlot*)IntrfProcsRec.slot)[k])

typedef struct {
  int32_t weeks;
  int32_t mark;
  int32_t width;
  uint32_t colour;
} Settings;
static Settings* cfg;

static int32_t* wk;    /* week number of bar i of the current chart, or INT32_MIN */
static int wk_n;       /* entries in wk */
static double wk_t0;   /* newest bar's time when wk was filled */

#ifdef BUG_CACHED_PERIOD_CONTEXT
static uintptr_t period_ctx;
#endif
#ifdef BUG_STALE_CREATE_CONTEXT
static uintptr_t create_ctx; /* taken once per session */
#endif

static void h_declare(const char* n, int kind, void* var) {
  ((fnDeclare)S(HS_DECLARE).fn)(S(HS_DECLARE).ctx, n, kind, var);
}
static void h_choice(const char* p, const char* c) {
  ((fnChoice)S(HS_CHOICE).fn)(S(HS_CHOICE).ctx, p, c);
}
static void h_bounds(const char* p, double lo, double hi) {
  ((fnBounds)S(HS_BOUNDS).fn)(S(HS_BOUNDS).ctx, p, lo, hi);
}
static void h_setname(const char* n) { ((fnText)S(HS_NAME).fn)(S(HS_NAME).ctx, n); }
static int h_count(void) { return ((fnNoArgInt)S(HS_BARCOUNT).fn)(S(HS_BARCOUNT).ctx); }
#if defined(BUG_X87_AT_HOST_CALL)
static double h_time(int i) {
  unsigned short cw, cw24;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  cw24 = (unsigned short)(cw & ~0x0300); /* single precision while asking the host */
  __asm__ volatile("fldcw %0" ::"m"(cw24));
  double t = ((fnBarTime)S(HS_BARTIME).fn)(S(HS_BARTIME).ctx, i);
  __asm__ volatile("fldcw %0" ::"m"(cw));
  return t;
}
#else
static double h_time(int i) { return ((fnBarTime)S(HS_BARTIME).fn)(S(HS_BARTIME).ctx, i); }
#endif
static int h_period(void) {
#ifdef BUG_CACHED_PERIOD_CONTEXT
  if (!period_ctx) return 0;
  return ((fnNoArgInt)S(HS_PERIOD).fn)(period_ctx);
#else
  if (!S(HS_PERIOD).ctx) return 0;
  return ((fnNoArgInt)S(HS_PERIOD).fn)(S(HS_PERIOD).ctx);
#endif
}
static int h_has(const char* n, int* known) {
  if (!S(HS_HAS).ctx) { *known = 0; return 0; }
  *known = 1;
  return (((fnHas)S(HS_HAS).fn)(S(HS_HAS).ctx, n) & 0xFFu) != 0;
}
static void h_create(const char* n, double t) {
#ifdef BUG_STALE_CREATE_CONTEXT
  if (!create_ctx) create_ctx = S(HS_CREATE).ctx;
  if (S(HS_CREATE).ctx)
    ((fnCreate)S(HS_CREATE).fn)(create_ctx, n, 1, 0, t, 0.0, 0.0, 0.0, 0.0, 0.0);
#else
  if (S(HS_CREATE).ctx)
    ((fnCreate)S(HS_CREATE).fn)(S(HS_CREATE).ctx, n, 1, 0, t, 0.0, 0.0, 0.0, 0.0, 0.0);
#endif
}
static void h_prop(const char* n, int p, double v) {
  if (S(HS_PROP).ctx) ((fnProp)S(HS_PROP).fn)(S(HS_PROP).ctx, n, p, v);
}
static void h_delete(const char* n) {
  if (S(HS_DELETE).ctx) ((fnText)S(HS_DELETE).fn)(S(HS_DELETE).ctx, n);
}

static const char* const markNames[3] = {"Thin line", "Thick line", "Dotted line"};

#ifdef BUG_DISPLAY_NAME_SCRATCH
static char scratch[64]; /* shared formatting buffer */
#endif

#ifdef BUG_LEAVES_THREAD
static DWORD WINAPI idle_worker(LPVOID p) {
  (void)p;
  for (;;) Sleep(20);
  return 0;
}
static HANDLE worker;
#endif
#ifdef BUG_LEAVES_VEH
static LONG CALLBACK veh(PEXCEPTION_POINTERS e) { (void)e; return EXCEPTION_CONTINUE_SEARCH; }
static PVOID vehHandle;
#endif
#ifdef BUG_LEAVES_UEF
static LONG WINAPI uef(PEXCEPTION_POINTERS e) { (void)e; return EXCEPTION_EXECUTE_HANDLER; }
#endif
#ifdef BUG_INIT_COUNT
static int initCalls;
#endif

void __stdcall Init(void) {
#ifdef BUG_VARIABLES_MOVE_ON_REINIT
  {
    Settings* fresh = calloc(1, sizeof *fresh); /* start from clean settings every time */
    free(cfg);
    cfg = fresh;
  }
#else
  if (!cfg) cfg = calloc(1, sizeof *cfg);
#endif
  if (!cfg) return;
#ifdef BUG_SIZE_WRITE
  {
    typedef struct { uint32_t size; HSlot slot[73]; } Mine;
    IntrfProcsRec.size = sizeof(Mine); /* "tell the host which table we were built for" */
  }
#endif
#ifdef BUG_SETS_LOCALE
  setlocale(LC_ALL, ""); /* so that numbers read the user's way */
#endif
#ifdef BUG_SETS_CWD
  {
    char path[MAX_PATH];
    HMODULE self = NULL;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       (LPCSTR)&Init, &self);
    if (GetModuleFileNameA(self, path, MAX_PATH)) {
      char* s = strrchr(path, '\\');
      if (s) *s = 0;
      SetCurrentDirectoryA(path); /* look for weeks.ini beside the module */
    }
  }
#endif
#ifdef BUG_LEAVES_THREAD
  if (!worker) worker = CreateThread(NULL, 0, idle_worker, NULL, 0, NULL);
#endif
#ifdef BUG_LEAVES_VEH
  if (!vehHandle) vehHandle = AddVectoredExceptionHandler(1, veh);
#endif
#ifdef BUG_LEAVES_UEF
  SetUnhandledExceptionFilter(uef);
#endif
#ifdef BUG_CACHED_PERIOD_CONTEXT
  period_ctx = S(HS_PERIOD).ctx;
#endif
#ifdef BUG_DISPLAY_NAME_SCRATCH
  snprintf(scratch, sizeof scratch, "Week openers %d.%d", 1, 2);
  h_setname(scratch);
#else
  h_setname("Week openers 1.2");
#endif
  ((fnInt)S(HS_SETUP7).fn)(S(HS_SETUP7).ctx, 0);
  ((fnInt)S(HS_SETUP11).fn)(S(HS_SETUP11).ctx, 0);
#ifdef BUG_DEFAULT_BEFORE_DECLARE
  cfg->weeks = 4;
  cfg->mark = 0;
  cfg->width = 1;
  cfg->colour = 0x0000A5FFu;
#endif
  h_declare("Weekly lines", PK_GROUP, NULL);
  h_declare("Weeks back", PK_INT, &cfg->weeks);
#ifndef BUG_DEFAULT_BEFORE_DECLARE
  cfg->weeks = 4;
#endif
  h_bounds("Weeks back", 1, 52);
  h_declare("Mark", PK_CHOICE, &cfg->mark);
#ifdef BUG_INIT_COUNT
  if (initCalls++ == 0) /* the choices are already there the second time */
#endif
    for (int i = 0; i < 3; ++i) h_choice("Mark", markNames[i]);
#ifdef BUG_BOUNDS_ON_CHOICE
  h_bounds("Mark", 0, 2);
#endif
#if defined(BUG_CHOICE_DEFAULT_COUNT)
  cfg->mark = sizeof markNames / sizeof markNames[0] - 0; /* "the last one" */
#elif !defined(BUG_DEFAULT_BEFORE_DECLARE)
  cfg->mark = 0;
#endif
  h_declare("Width", PK_INT, &cfg->width);
#ifndef BUG_DEFAULT_BEFORE_DECLARE
  cfg->width = 1;
#endif
  h_bounds("Width", 1, 5);
  h_declare("Colour", PK_COLOR, &cfg->colour);
#ifndef BUG_DEFAULT_BEFORE_DECLARE
  cfg->colour = 0x0000A5FFu;
#endif
  free(wk);
  wk = NULL;
  wk_n = 0;
}

static int32_t week_of(double t) {
  double d = floor(t);
  return (int32_t)floor((d + 5.0) / 7.0);
}

static int valid_time(double t) { return t == t && t > -1e6 && t < 1e7; }

static int32_t cached_week(int i, int n) {
  if (wk && i < wk_n && wk[i] != INT32_MIN) return wk[i];
  double t = h_time(i);
  int32_t w = valid_time(t) ? week_of(t) : INT32_MIN;
  if (wk && i < n) wk[i] = w;
  return w;
}

static void refresh_cache(int n) {
  double t0 = h_time(0);
  if (wk && n == wk_n && (t0 == wk_t0)) return;
#ifdef BUG_HEAP_OVERRUN
  int32_t* nw = realloc(wk, (size_t)n * sizeof(short));
#else
  int32_t* nw = realloc(wk, (size_t)n * sizeof(int32_t));
#endif
  if (!nw) {
    free(wk);
    wk = NULL;
    wk_n = 0;
    return;
  }
  wk = nw;
  wk_n = n;
  wk_t0 = t0;
  for (int i = 0; i < n; ++i) wk[i] = INT32_MIN;
}

static void style_line(const char* name) {
  uint32_t col = cfg->colour;
#ifdef BUG_COLOUR_SIGNED
  h_prop(name, 6, (double)(int32_t)col);
#else
  h_prop(name, 6, (double)col);
#endif
  int mark = cfg->mark;
  if (mark == 2) {
    h_prop(name, 7, 2.0);
  } else {
    h_prop(name, 7, 0.0);
  }
  int w = cfg->width + (mark == 1 ? 2 : 0);
#ifdef BUG_WRONG_PROP_THICK
  h_prop(name, mark == 1 ? 9 : 8, (double)w);
#else
  h_prop(name, 8, (double)w);
#endif
}

#ifdef BUG_SHORT_CHART_WALK
/* Removes lines older than the window: walk back from the newest bar to where the window starts. */
static void trim_old(int n) {
  int32_t newest = week_of(h_time(0));
  int i = 0;
  while (i <= n) { /* find the oldest bar inside the window */
    double t = h_time(i);
    if (!valid_time(t) || newest - week_of(t) >= cfg->weeks) break;
    ++i;
  }
  (void)i;
}
#endif

void __stdcall Calculate(int index) {
  if (!cfg) return;
  int n = h_count();
  if (index < 0 || index >= n || n < 2) return;
  if (index == 0) {
#ifdef BUG_SHORT_CHART_WALK
    trim_old(n);
#endif
    refresh_cache(n);
    (void)h_period();
  }
  if (index > n - 2) return; /* the oldest bar: no bar before it to compare */
  if (!wk || wk_n != n) refresh_cache(n);
  int32_t here = cached_week(index, n);
  int32_t before = cached_week(index + 1, n);
  if (here == INT32_MIN || before == INT32_MIN || here == before) return;
  int32_t newest = cached_week(0, n);
  if (newest == INT32_MIN || newest - here >= cfg->weeks || newest < here) return;
  double t = h_time(index);
  if (!valid_time(t)) return;
  char name[40];
#ifdef BUG_DISPLAY_NAME_SCRATCH
  snprintf(scratch, sizeof scratch, "wkA_%ld", (long)floor(t));
  const char* nm = scratch;
#else
  snprintf(name, sizeof name, "wkA_%ld", (long)floor(t));
  const char* nm = name;
#endif
  int known;
  int exists = h_has(nm, &known);
  if (!known || exists) return;
  h_create(nm, t);
  style_line(nm);
}

#ifdef BUG_OPC_TAKES_ARG
void __stdcall OnParamsChange(int unused) {
  (void)unused;
#else
void __stdcall OnParamsChange(void) {
#endif
  free(wk);
  wk = NULL;
  wk_n = 0;
#ifdef BUG_DISPLAY_NAME_IN_PARAMS_CHANGE
  static char title[48];
  snprintf(title, sizeof title, "Week openers (%d)", cfg ? cfg->weeks : 0);
  h_setname(title);
#endif
  if (!S(HS_OBJCOUNT).fn) return;
  int c = ((fnNoArgInt)S(HS_OBJCOUNT).fn)(S(HS_OBJCOUNT).ctx);
#ifdef BUG_PRESENCE_ONCE
  if (!S(HS_DELETE).ctx || !S(HS_OBJNAME).fn) return;
#endif
#ifdef BUG_ASCENDING_DELETE
  for (int i = 0; i < c; ++i) {
#else
  for (int i = c - 1; i >= 0; --i) {
#endif
#ifdef BUG_PRESENCE_ONCE
    const char* nm = ((fnNameAt)S(HS_OBJNAME).fn)(S(HS_OBJNAME).ctx, i);
#else
    if (!S(HS_OBJNAME).fn) return;
    const char* nm = ((fnNameAt)S(HS_OBJNAME).fn)(S(HS_OBJNAME).ctx, i);
#endif
#ifndef BUG_NULL_NAME
    if (!nm) continue;
#endif
    if (strncmp(nm, "wkA_", 4) != 0) continue;
#ifdef BUG_PRESENCE_ONCE
    ((fnText)S(HS_DELETE).fn)(S(HS_DELETE).ctx, nm);
#elif defined(BUG_LENT_NAME_TWO_CALLS)
    int known;
    if (h_has(nm, &known) || !known) h_delete(nm); /* make sure it is still there */
#else
    h_delete(nm);
#endif
#ifdef BUG_ASCENDING_DELETE
    /* keep going: the list shrank, but the loop bound was taken before */
#endif
  }
}

void __stdcall ReplaceStr(char** target, const char* text) {
  size_t n = strlen(text);
#if defined(BUG_REPLACE_IN_PLACE)
  if (*target && strlen(*target) >= n) { /* fits: no need for a new block */
    memcpy(*target, text, n + 1);
    return;
  }
#endif
#if defined(BUG_REPLACE_EMPTY_NULL)
  if (n == 0) {
    free(*target);
    *target = NULL;
    return;
  }
#endif
#if defined(BUG_REPLACE_NO_ROOM_FOR_ZERO)
  char* b = malloc(n ? n : 1);
#else
  char* b = malloc(n + 1);
#endif
  if (!b) return;
  memcpy(b, text, n + 1);
  free(*target);
  *target = b;
}

BOOL WINAPI DllMain(HINSTANCE inst, DWORD reason, LPVOID reserved) {
  (void)inst;
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH
#ifdef BUG_RESET_ON_THREAD_ATTACH
      || reason == DLL_THREAD_ATTACH
#endif
  ) {
    IntrfProcsRec.size = 580;
    memset((void*)IntrfProcsRec.slot, 0, sizeof IntrfProcsRec.slot);
  }
#ifdef BUG_FALSE_ON_THREAD_DETACH
  if (reason == DLL_THREAD_DETACH) return FALSE;
#endif
  return TRUE;
}
