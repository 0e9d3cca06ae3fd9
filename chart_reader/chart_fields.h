// The pieces of one line of a chart file: fields split at a separator (quotes respected), and
// the dates, times of day, time zones and numbers found in them, in the forms that charting
// platforms and brokers export. Nothing here allocates: a line is read where it lies.
#pragma once

#include <cstddef>
#include <cstdint>

struct Field {
  const char* begin = nullptr;  // without surrounding blanks and quotes
  const char* end = nullptr;
  bool quoted = false;
  size_t size() const { return static_cast<size_t>(end - begin); }
};

// Splits [begin, end) at `separator` into at most `max` fields, a quoted field ("1,5") being
// one field; returns how many there are (counting those beyond `max`).
size_t SplitFields(const char* begin, const char* end, char separator, Field* fields, size_t max);

// How dates are written: year first, day first, month first, eight digits (20210104), or a
// count of seconds or milliseconds since 1970-01-01 00:00 UTC.
// YmdShort: a two-digit year first, "09/04/17" (2009-04-17), told from the file's order.
enum class DateOrder { Ymd, Dmy, Mdy, Compact, UnixSeconds, UnixMillis, Named, UnixMicros, UnixNanos, YmdShort };
inline bool IsUnixTime(DateOrder order) {
  return order == DateOrder::UnixSeconds || order == DateOrder::UnixMillis || order == DateOrder::UnixMicros ||
         order == DateOrder::UnixNanos;
}
// The units of a second a Unix time of this order counts: 1, 1000, ...
int64_t UnixUnits(DateOrder order);
const char* DateOrderName(DateOrder order);  // "YYYY-MM-DD", "DD.MM.YYYY", ...

// A date of the form "N?N?N?N SEP N?N SEP N?N?N?N" (SEP one of - . /) as its three numbers
// and digit counts; false when the text has another form. `at` moves past the date.
struct DateGroups {
  int value[3] = {0, 0, 0};
  int digits[3] = {0, 0, 0};
  char separator = 0;
};
bool ReadDateGroups(const char*& at, const char* end, DateGroups& groups);
// A date that names its month ("13-Nov-2025", "31-Dec-10", "Nov 13, 2025", "2025-Nov-13"):
// its order is that of the text, so it needs no --format. `at` moves past the date.
bool ReadNamedDate(const char*& at, const char* end, int& year, int& month, int& day);

// The whole seconds since day 0 (1899-12-30 00:00) of a date and time; `time` may be null
// (no time column: the time follows the date in its field, or is midnight). A time zone
// ("Z", "+01:00", "-0500") is applied, so every bar is in one time scale. False when either
// is not a valid date or time of day of that form.
// Day-first and month-first dates may write the year with two digits (69-99: the 1900s, 00-68:
// the 2000s, the pivot spreadsheets use), and compact dates with six (YYMMDD). `zone`, when
// given, receives the zone's offset in seconds, or NoZone when the text names none.
constexpr int32_t NoZone = INT32_MIN;
bool ParseBarTime(const Field& date, const Field* time, DateOrder order, int64_t& second,
                  int32_t* zone = nullptr);
// A time of day "HH:MM", "HH:MM:SS", "HH:MM:SS.fff", "HHMM", "HHMMSS" or "HHMMSSfff" with an
// optional zone.
bool ParseClock(const char*& at, const char* end, int64_t& seconds, int32_t* zone = nullptr);
// The year of a two-digit year.
int FullYear(int twoDigits);

// A price or volume with the file's decimal mark (a comma where `decimalComma`, else a point):
// thousands grouped by the other mark, a space, a no-break space or an apostrophe, in groups of
// three digits (so "1,22395" is no number where the point is the mark); a currency sign ($, €,
// £, ¥) before or after; an exponent.
bool ParseNumber(const Field& field, bool decimalComma, double& value);
// A volume: a number as above, or with a suffix of thousands, millions or billions ("73.28K",
// "1.2M", "3B"), or "-" or "n/a" for none (0).
bool ParseVolume(const Field& field, bool decimalComma, double& value);

// What one value says about the file's decimal mark: a point or a comma for certain
// ("1.5", "1,234.5", "0,123"), either ("1.234", "1,234": one mark, three digits after it),
// nothing (an integer of up to three digits), or that the file groups no thousands (an integer
// of four digits or more, "1037": then "1.234" is a decimal).
enum class MarkEvidence { None, Point, Comma, EitherPoint, EitherComma, Ungrouped };
MarkEvidence DecimalEvidence(const Field& field);

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
