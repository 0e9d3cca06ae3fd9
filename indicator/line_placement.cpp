// Calculate: the work for one bar. On a chart of bars shorter than a day, the bar of each day
// that holds the chosen time of day gets that day's line, at exactly the chosen time, unless
// the line exists already; each new line then prunes the lines that have left the window of
// the last DaysToShow days.
//
// Calculate runs on every bar of every chart, and nearly every bar draws nothing: its own code
// keeps to what such a bar needs (the period, the remembered prefix, the bar's day and minute),
// and what only a new period or a new line needs runs out of it.
#include <cstdint>

#include "indicator/line_names.h"
#include "indicator/line_removal.h"
#include "indicator/parameters.h"
#include "plugin/entry_points.h"
#include "plugin/host_calls.h"
#include "plugin/host_record.h"

namespace {

constexpr int32_t MinutesPerDay = 1440;

// Maps the position of the chosen "Line style" entry to the host's style code.
constexpr int32_t StyleCodes[5] = {StyleSolid, StyleDash, StyleDot, StyleDashDot,
                                   StyleDashDotDot};

// Hour and Minute are used as the host wrote them, bounds or not; in 64 bits the sum cannot
// overflow.
int64_t TargetMinute() { return static_cast<int64_t>(Hour) * 60 + Minute; }

// The first day of the window: the newest day and the DaysToShow - 1 days before it.
int64_t FirstDay(int32_t newestDay) { return static_cast<int64_t>(newestDay) - DaysToShow + 1; }

// The whole day of a host time: false for a time that is not a finite number or whose day
// does not fit a 32-bit integer (no host means such a time, and no line can stand on it), else
// its floor, by truncation and one step down for negative fractions. The runtime's floor() is
// several times slower.
[[gnu::noinline]] bool WholeDayAtTheEdge(double time, int32_t& day) {
  if (!(time >= -2147483648.0 && time < 2147483648.0)) return false;  // NaN fails too
  day = static_cast<int32_t>(time);
  if (static_cast<double>(day) > time) --day;
  return true;
}

// The same on every bar, with one test for the range: the processor's truncation answers the
// lowest 32-bit number for every time it cannot convert (where a C++ conversion would be
// undefined), so that answer alone goes the whole way. The instruction is written out because
// its intrinsic takes an SSE vector, and a vector in Calculate makes it realign its stack on
// every bar, to the 16 bytes that a vector's spill would need.
bool WholeDay(double time, int32_t& day) {
  int32_t truncated;
  asm("cvttsd2si %1, %0" : "=r"(truncated) : "x"(time));
  if (truncated == INT32_MIN) return WholeDayAtTheEdge(time, day);
  day = truncated - (static_cast<double>(truncated) > time ? 1 : 0);
  return true;
}

// The day of the bar before and the newest time with its day, for the next bar: a day holds
// hundreds of bars and the newest time rarely changes, and two comparisons of doubles cost
// less than a floor's conversions there and back. Only ever the floors of the times they
// hold; at load, no day at all (the first times are then taken the whole way).
struct DaySeen {
  double from = 0, to = 0;  // the day's first instant, and the next day's
  int32_t day = 0;
};
DaySeen BarDaySeen;
struct NewestSeen {
  double time = __builtin_nan("");  // equal to no time
  int32_t day = 0;
};
NewestSeen NewestDaySeen;

// A bar of another day than the bar before: its day the whole way, kept for the next bars. Out
// of Calculate: the compiler writes the day's two instants as one vector, and a vector in
// Calculate makes it realign its stack on every bar.
[[gnu::noinline]] bool BarDayAfresh(double time, int32_t& day) {
  if (!WholeDay(time, day)) return false;
  BarDaySeen = DaySeen{static_cast<double>(day), static_cast<double>(day) + 1.0, day};
  return true;
}

// WholeDay for a bar's time, through the day of the bar before.
bool BarDay(double time, int32_t& day) {
  if (time >= BarDaySeen.from && time < BarDaySeen.to) {
    day = BarDaySeen.day;
    return true;
  }
  return BarDayAfresh(time, day);
}

// WholeDay for the newest bar's time, through the newest time seen before.
bool NewestDay(double time, int32_t& day) {
  if (time == NewestDaySeen.time) {
    day = NewestDaySeen.day;
    return true;
  }
  if (!WholeDay(time, day)) return false;
  NewestDaySeen = NewestSeen{time, day};
  return true;
}

// Whether a bar's day lies before the window of the DaysToShow days that end on the newest
// day (before newest day - DaysToShow + 1): at least DaysToShow days before the newest. In 32
// bits while the days' difference fits them, as on every chart; in 64 bits otherwise.
bool BeforeWindow(int32_t barDay, int32_t newestDay) {
  int32_t daysBack;
  if (__builtin_sub_overflow(newestDay, barDay, &daysBack)) return barDay < FirstDay(newestDay);
  return daysBack >= DaysToShow;
}

// The minute of its day at which a bar opens, for a bar whose day has been taken. A time
// stored up to a millionth of a minute below a whole minute counts as that minute, since the
// host's doubles for whole minutes often lie just below them; seconds are otherwise dropped.
int32_t BarMinute(double barTime, int32_t barDay) {
  // The fraction of the day lies in [0, 1), so the sum is never negative and truncation is
  // its floor.
  const double minute = (barTime - static_cast<double>(barDay)) * 1440.0 + 0.000001;
  int32_t value = static_cast<int32_t>(minute);
  if (value < 0) value = 0;
  if (value > MinutesPerDay - 1) value = MinutesPerDay - 1;  // a hair before midnight
  return value;
}

// Whether the bar holds the target minute, Hour × 60 + Minute as the host wrote them. The bar
// holds the minutes from its opening minute up to, not including, that plus the period, all of
// its own day: a bar reaching past midnight holds nothing of the next day, and a target outside
// the day is held by no bar. In 32 bits for a target that fits them with a day to spare, as
// every hour and minute of a day does; in 64 bits otherwise.
bool HoldsTarget(int32_t barMinute, int32_t period) {
  int32_t target;
  if (__builtin_mul_overflow(Hour, 60, &target) || __builtin_add_overflow(target, Minute, &target) ||
      target < INT32_MIN + MinutesPerDay) {
    const int64_t exact = TargetMinute();
    return exact >= barMinute && exact < static_cast<int64_t>(barMinute) + period;
  }
  const int32_t intoBar = target - barMinute;
  return intoBar >= 0 && intoBar < period;
}

// The line stands at the target time of the bar's own day, not at the bar's opening time.
double LineTime(int64_t targetMinute, int32_t day) {
  return static_cast<double>(targetMinute) / 1440.0 + static_cast<double>(day);
}

int32_t StyleCode(int32_t position) {
  return (position >= 0 && position <= 4) ? StyleCodes[position] : StyleCodes[0];
}

// Colour, style, width; the host may empty the slot from inside any of these calls, and the
// remaining ones are then skipped.
void StyleLine(const char* name) {
  // The colour is a COLORREF: unsigned, so a set top bit gives 2^31 or more, never negative.
  if (!HostSetObjectProperty(name, PropColor, static_cast<double>(LineColor))) return;
  if (!HostSetObjectProperty(name, PropStyle, static_cast<double>(StyleCode(LineStyle)))) return;
  HostSetObjectProperty(name, PropWidth, static_cast<double>(LineWidth));
}

// A new period (or the first call after load or OnParamsChange): the old lines of this time
// of day stood on other bars, so they all go and the bars draw them anew.
[[gnu::noinline]] void DeleteLinesOf(int32_t hour, int32_t minute) {
  char prefix[LinePrefixSize];
  FormatLinePrefix(prefix, hour, minute);
  DeleteLinesByPrefix(prefix, DeleteEverything);
}

// The day's line, for a bar that holds the target. An existing line is left as it is: not
// moved, not restyled (the user may have restyled it by hand), and there is nothing new to
// prune for.
[[gnu::noinline]] void DrawLine(int32_t hour, int32_t minute, int32_t barDay, int32_t newestDay, double lineTime) {
  char prefix[LinePrefixSize];
  FormatLinePrefix(prefix, hour, minute);
  char name[LineNameSize];
  FormatLineName(name, prefix, barDay);
  if (HostHasObject(name)) return;

  HostCreateObject(name, ObjectKindVerticalLine, MainWindow, lineTime, 0.0, 0.0, 0.0, 0.0, 0.0);
  StyleLine(name);
  // Every day before the window loses its line. A window reaching below the 32-bit days reads
  // as the lowest day, which like any negative first day removes every line of the prefix.
  // DaysToShow is read again rather than kept from the check before: the host may have
  // written it from inside any of the calls since.
  const int64_t firstDay = FirstDay(newestDay);
  DeleteLinesByPrefix(prefix, firstDay < INT32_MIN ? INT32_MIN : static_cast<int32_t>(firstDay));
}

}  // namespace

void VRM_STDCALL Calculate(int32_t index) {
  // The line-name prefix is that of the hour and minute as they are now: the call deletes,
  // remembers and names its line by it. It is built only where it is used.
  const int32_t hour = Hour, minute = Minute;

  const int32_t period = HostTimeframeMinutes(1);  // a host that tells no period gets one-minute bars
  if (period != LastTimeframe) {
    DeleteLinesOf(hour, minute);
    LastTimeframe = period;
  }
  if (!PrefixRemembered(hour, minute)) RememberPrefix(hour, minute);

  if (period >= MinutesPerDay) return;  // daily and longer bars get no lines
  if (index < 0) return;
  if (index >= HostBarCount()) return;

  const double barTime = HostBarTime(index);
  int32_t barDay;
  if (!BarDay(barTime, barDay)) return;
  int32_t newestDay;
  if (!NewestDay(HostBarTime(0), newestDay)) return;
  if (BeforeWindow(barDay, newestDay)) return;

  const int32_t barMinute = BarMinute(barTime, barDay);
  if (!HoldsTarget(barMinute, period)) return;
  const int64_t targetMinute = TargetMinute();
  DrawLine(hour, minute, barDay, newestDay, LineTime(targetMinute, barDay));
}
