/* starter.c: a chart-indicator plug-in to copy and make your own.
 *
 * It draws a vertical line at the first bar of each of the last "Days to show" days of an
 * intraday chart, in the chosen "Line color". Its lines are named DOL_ and the day number, so
 * that it finds them again by name: the host keeps the chart's objects, and the plug-in keeps no
 * list of its own.
 *
 * Everything it knows and does passes through the record IntrfProcsRec, which the host fills
 * with its routines, and the five exports listed in starter.def. The rules it follows are those
 * of docs/interface.md; the bracketed ids below name them. */
#include <windows.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "chart_plugin.h"

/* ---- The record and one call-through per host slot ------------------------------------- */

/* Writable module data [module.record_data]. The initial value puts the record's bytes into the
 * file, where the validator can change them to prove that DllMain's reset, not the file, gives
 * the host an empty record [attach.reset]. The host writes the slots; this file only reads them,
 * and only in the functions below [record.no_writes]. */
IntrfProcsRecLayout IntrfProcsRec = {HostRecordSize, {{0, 0}}};

/* A slot's routine, read at the moment of the call: the host may change a slot between calls,
 * even from inside one of its own routines [record.read_afresh]. */
#define ROUTINE(type, slot) ((type)(uintptr_t)IntrfProcsRec.Slots[slot].Routine)
/* Every call passes its own slot's current Context first [record.context]. */
#define CONTEXT(slot) (IntrfProcsRec.Slots[slot].Context)

/* A slot the host may leave empty counts as offered when its tested half is non-zero; the other
 * half is tested as well, since a call through a null routine could only crash the host
 * [record.presence]. */
static int OfferedByContext(int slot) { return CONTEXT(slot) != 0 && IntrfProcsRec.Slots[slot].Routine != 0; }
static int OfferedByRoutine(int slot) { return IntrfProcsRec.Slots[slot].Routine != 0; }

/* Init's slots: the host fills them before Init, so they are called without a test. */
static void HostSetDisplayName(const char* name) {
  ROUTINE(SetDisplayNameRoutine, SlotSetDisplayName)(CONTEXT(SlotSetDisplayName), name);
}
static void HostSetupCall11(void) {
  ROUTINE(SetupCall11Routine, SlotSetupCall11)(CONTEXT(SlotSetupCall11), 0);
}
static void HostSetupCall7(void) {
  ROUTINE(SetupCall7Routine, SlotSetupCall7)(CONTEXT(SlotSetupCall7), 0);
}
static void HostDeclareParameter(const char* name, int32_t kind, void* variable) {
  ROUTINE(DeclareParameterRoutine, SlotDeclareParameter)(CONTEXT(SlotDeclareParameter), name,
                                                         kind, variable);
}
static void HostSetParameterBounds(const char* name, double low, double high) {
  ROUTINE(SetParameterBoundsRoutine, SlotSetParameterBounds)(CONTEXT(SlotSetParameterBounds),
                                                             name, low, high);
}

/* The bars: filled by the first Calculate, called without a test. Bar 0 is the newest. */
static int32_t HostBarCount(void) {
  return ROUTINE(BarCountRoutine, SlotBarCount)(CONTEXT(SlotBarCount));
}
/* Only for 0 to HostBarCount() - 1 [call.bar_index]. */
static double HostBarTime(int32_t index) {
  return ROUTINE(BarTimeRoutine, SlotBarTime)(CONTEXT(SlotBarTime), index);
}

/* The bar period in minutes, or 0 when the host tells none. */
static int32_t HostTimeframeMinutes(void) {
  if (!OfferedByContext(SlotTimeframeMinutes)) return 0;
  return ROUTINE(TimeframeMinutesRoutine, SlotTimeframeMinutes)(CONTEXT(SlotTimeframeMinutes));
}

/* The host copies the name: it may live on the stack. */
static void HostCreateVerticalLine(const char* name, HostDateTime time) {
  if (!OfferedByContext(SlotCreateObject)) return;
  ROUTINE(CreateObjectRoutine, SlotCreateObject)(CONTEXT(SlotCreateObject), name,
                                                 ObjectKindVerticalLine, MainWindow, time, 0.0,
                                                 0.0, 0.0, 0.0, 0.0);
}

static void HostDeleteObject(const char* name) {
  if (!OfferedByContext(SlotDeleteObject)) return;
  ROUTINE(DeleteObjectRoutine, SlotDeleteObject)(CONTEXT(SlotDeleteObject), name);
}

/* True when an object of exactly this name exists; a host without the routine cannot say, and
 * the object counts as absent. Only the low 8 bits carry the answer [object.truth]. */
static int HostHasObject(const char* name) {
  if (!OfferedByContext(SlotHasObject)) return 0;
  return (ROUTINE(HasObjectRoutine, SlotHasObject)(CONTEXT(SlotHasObject), name) & 0xFFu) != 0;
}

static void HostSetObjectProperty(const char* name, int32_t property, double value) {
  if (!OfferedByContext(SlotSetObjectProperty)) return;
  ROUTINE(SetObjectPropertyRoutine, SlotSetObjectProperty)(CONTEXT(SlotSetObjectProperty), name,
                                                           property, value);
}

/* The number of objects in the chart, the user's included; 0 without a list. Called with a
 * Context of 0 too: this slot is tested on its Routine [record.presence]. */
static int32_t HostObjectCount(void) {
  if (!OfferedByRoutine(SlotObjectCount)) return 0;
  return ROUTINE(ObjectCountRoutine, SlotObjectCount)(CONTEXT(SlotObjectCount));
}

/* The name at index, or null. It is lent: valid until our next host call, and only read
 * [text.lent_name]. */
static const char* HostObjectNameAt(int32_t index) {
  if (!OfferedByRoutine(SlotObjectNameAt)) return NULL;
  return ROUTINE(ObjectNameAtRoutine, SlotObjectNameAt)(CONTEXT(SlotObjectNameAt), index);
}

/* ---- Parameters ------------------------------------------------------------------------ */

/* The host writes these between entry points and keeps them within their bounds; after Init
 * the plug-in only reads them, afresh at each use [param.variable, param.host_owned]. */
static int32_t DaysToShow; /* lines on the newest day and the DaysToShow - 1 days before it */
static uint32_t LineColor; /* a COLORREF: red in the lowest byte */

enum { DefaultDaysToShow = 10, MaxDaysToShow = 1000 };
static const uint32_t DefaultLineColor = 0x000080FFu; /* orange: red FF, green 80, blue 00 */

/* String literals: the host keeps Init's texts while the module is loaded [text.init]. */
void CHART_PLUGIN_STDCALL Init(void) {
  HostSetDisplayName("Day open lines");
  HostSetupCall11();
  /* Each default is written after its declaration: the host applies stored values only after
   * Init returns, and a second Init puts every default back [param.default, param.init_again]. */
  HostDeclareParameter("Days to show", ParamKindInteger, &DaysToShow);
  HostSetParameterBounds("Days to show", 1, MaxDaysToShow);
  DaysToShow = DefaultDaysToShow;
  HostDeclareParameter("Line color", ParamKindColor, &LineColor);
  LineColor = DefaultLineColor;
  HostSetupCall7();
}

/* ---- Line names ------------------------------------------------------------------------ */

/* Every name this plug-in creates begins with this prefix, and every object whose name does not
 * is the user's, never deleted or changed [object.users]. */
static const char LinePrefix[] = "DOL_";
enum { LinePrefixLength = sizeof LinePrefix - 1, LineNameSize = 32 };

/* The prefix and the day's decimal digits: at most 4 + 11 characters and the zero byte. */
static void FormatLineName(char* name, int32_t day) {
  char digits[12];
  int count = 0;
  /* The magnitude in 32 unsigned bits, where even the most negative day has one. */
  uint32_t rest = day < 0 ? 0u - (uint32_t)day : (uint32_t)day;
  memcpy(name, LinePrefix, LinePrefixLength);
  name += LinePrefixLength;
  if (day < 0) *name++ = '-';
  do {
    digits[count++] = (char)('0' + rest % 10u);
    rest /= 10u;
  } while (rest != 0);
  while (count > 0) *name++ = digits[--count];
  *name = '\0';
}

/* The day of one of our line names; 0 for any other name: the prefix, an optional minus sign,
 * one to ten digits and nothing after them. Reads the name and never writes it. */
static int LineDay(const char* name, double* day) {
  const char* digit = name + LinePrefixLength;
  double value = 0.0;
  int negative = 0, count = 0;
  if (strncmp(name, LinePrefix, LinePrefixLength) != 0) return 0;
  if (*digit == '-') {
    negative = 1;
    ++digit;
  }
  for (; *digit >= '0' && *digit <= '9'; ++digit) {
    if (++count > 10) return 0;
    value = value * 10.0 + (double)(*digit - '0');
  }
  if (count == 0 || *digit != '\0') return 0;
  *day = negative ? -value : value;
  return 1;
}

/* Deletes our lines of the days before firstDay. The walk runs from the top of the list down,
 * because a deletion leaves every index below it as it was; each lent name is read, then passed
 * straight to DeleteObject, the very next host call [text.lent_name, call.object_index]. */
static void DeleteLinesBefore(double firstDay) {
  int32_t index;
  for (index = HostObjectCount() - 1; index >= 0; --index) {
    const char* name = HostObjectNameAt(index);
    double day;
    if (name != NULL && LineDay(name, &day) && day < firstDay) HostDeleteObject(name);
  }
}

/* ---- Entry points ---------------------------------------------------------------------- */

/* The whole day of a host time, for a finite time whose day fits 32 bits; 0 for anything else,
 * which no host means and no line can stand on. */
static int WholeDay(HostDateTime time, int32_t* day) {
  if (!(time >= -2147483648.0 && time < 2147483648.0)) return 0; /* NaN fails too */
  *day = (int32_t)floor(time);
  return 1;
}

/* The bar at index gets its day's line when the bar before it (index + 1, older) lies on an
 * earlier day. The oldest bar has none before it: the chart may begin in the middle of its day,
 * so it gets no line. */
void CHART_PLUGIN_STDCALL Calculate(int32_t index) {
  const int32_t bars = HostBarCount();
  const int32_t period = HostTimeframeMinutes();
  int32_t day, previousDay, newestDay;
  double firstDay;
  HostDateTime time;
  char name[LineNameSize];

  /* Any index may come; BarTime is asked only within the chart [call.bar_index]. */
  if (index < 0 || bars <= 1 || index > bars - 2) return;
  /* On bars of a day or longer every bar opens a day: no lines there. */
  if (period >= 1440) return;

  time = HostBarTime(index);
  if (!WholeDay(time, &day) || !WholeDay(HostBarTime(index + 1), &previousDay) ||
      !WholeDay(HostBarTime(0), &newestDay))
    return;
  if (previousDay >= day) return;
  /* In doubles, so that no value the host writes into DaysToShow can overflow. */
  firstDay = (double)newestDay - (double)DaysToShow + 1.0;
  if ((double)day < firstDay) return;

  FormatLineName(name, day);
  if (HostHasObject(name)) return; /* drawn already, on an earlier call or before a reload */
  HostCreateVerticalLine(name, time);
  /* A colour is unsigned: a set top bit must give 2^31 or more, never a negative value. */
  HostSetObjectProperty(name, PropColor, (double)LineColor);
  DeleteLinesBefore(firstDay);
}

/* The host has written new values: remove every line of ours, and the host's next Calculate
 * calls draw them again in the new colour and window. */
void CHART_PLUGIN_STDCALL OnParamsChange(void) { DeleteLinesBefore(2147483648.0); }

/* Stores a copy of text in the pointer at target, in exactly strlen(text) + 1 bytes from this
 * module's malloc, and releases what the pointer held [text.replace_str]. The copy is made
 * before the release, so a text that lies inside the old block survives; a null text is stored
 * as an empty one. Out of memory, the pointer holds null. */
void CHART_PLUGIN_STDCALL ReplaceStr(char** target, const char* text) {
  size_t size;
  char* block;
  if (target == NULL) return;
  if (text == NULL) text = "";
  size = strlen(text) + 1;
  block = (char*)malloc(size);
  if (block != NULL) memcpy(block, text, size);
  free(*target);
  *target = block;
}

/* The module entry. Under the loader lock: it only clears the record and stores its size, and
 * calls no host routine; every reason gets success [attach.reset, attach.success,
 * attach.unload]. */
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    memset(&IntrfProcsRec, 0, sizeof IntrfProcsRec);
    IntrfProcsRec.Size = HostRecordSize;
  }
  return TRUE;
}
