#include "chart_reader/chart_fields.h"

#include <cmath>
#include <cstring>

#include <fast_float/fast_float.h>

#include "chart_reader/host_time.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Reads 1 to `most` digits; returns the count read (0: none).
int Digits(const char*& at, const char* end, int most, int& value) {
  int count = 0;
  value = 0;
  while (at < end && count < most && IsDigit(*at)) value = value * 10 + (*at++ - '0'), ++count;
  return count;
}

bool Exactly(const char*& at, const char* end, int count, int& value) {
  const char* start = at;
  if (Digits(at, end, count, value) == count) return true;
  at = start;
  return false;
}

// "Z", "+HH", "+HH:MM", "+HHMM" (or with '-'): the seconds to subtract to reach UTC; `named`
// tells whether the text names a zone at all.
bool ReadZone(const char*& at, const char* end, int64_t& offset, bool& named) {
  offset = 0;
  named = false;
  if (at == end) return true;
  named = true;
  if (*at == 'Z' || *at == 'z') return ++at, true;
  if (*at != '+' && *at != '-') return false;
  const int sign = *at++ == '-' ? -1 : 1;
  int hours = 0, minutes = 0;
  if (!Exactly(at, end, 2, hours)) return false;
  if (at < end && *at == ':') ++at;
  if (at < end && !Exactly(at, end, 2, minutes)) return false;
  if (hours > 23 || minutes > 59) return false;
  offset = sign * (hours * 3600 + minutes * 60);
  return true;
}

// The separators that group thousands besides the other decimal mark: a space, a no-break
// space (U+00A0), a narrow no-break space (U+202F), a thin space (U+2009), an apostrophe and a
// right single quote (Swiss "1'234.5"). Returns the length of the one at `p`, 0 if none.
size_t GroupSpace(const char* p, const char* end) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  const size_t left = static_cast<size_t>(end - p);
  if (*p == ' ' || *p == '\'') return 1;
  if (left >= 2 && u[0] == 0xC2 && u[1] == 0xA0) return 2;
  if (left >= 3 && u[0] == 0xE2 && u[1] == 0x80 && (u[2] == 0xAF || u[2] == 0x89 || u[2] == 0x99)) return 3;
  return 0;
}

// A currency sign at `p`: $, € (U+20AC), £ (U+00A3), ¥ (U+00A5). Returns its length, 0 if none.
size_t CurrencySign(const char* p, const char* end) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  const size_t left = static_cast<size_t>(end - p);
  if (left >= 1 && *p == '$') return 1;
  if (left >= 2 && u[0] == 0xC2 && (u[1] == 0xA3 || u[1] == 0xA5)) return 2;
  if (left >= 3 && u[0] == 0xE2 && u[1] == 0x82 && u[2] == 0xAC) return 3;
  return 0;
}

void SkipSpaces(const char*& p, const char* end) {
  while (p < end) {
    const size_t n = GroupSpace(p, end);
    if (n == 0 || *p == '\'' || (n == 3 && static_cast<unsigned char>(p[2]) == 0x99)) return;
    p += n;
  }
}

// A sign and a currency sign in either order before the digits, or the sign alone.
void Prefix(const char*& p, const char* end, bool& negative) {
  auto sign = [&] {
    if (p < end && (*p == '-' || *p == '+')) return negative = *p++ == '-', true;
    return false;
  };
  const bool signFirst = sign();
  if (const size_t n = CurrencySign(p, end)) {
    p += n;
    SkipSpaces(p, end);
    if (!signFirst) sign();
  }
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// "AM", "PM", "a.m.", "p.m." at `p` (in any case): 1 for AM, 2 for PM, 0 for neither; `p` moves
// past it.
int Meridiem(const char*& p, const char* end) {
  if (p == end) return 0;
  const char first = Lower(*p);
  if (first != 'a' && first != 'p') return 0;
  const char* q = p + 1;
  if (q < end && *q == '.') ++q;
  if (q == end || Lower(*q) != 'm') return 0;
  ++q;
  if (q < end && *q == '.') ++q;
  if (q < end && ((*q >= 'a' && *q <= 'z') || (*q >= 'A' && *q <= 'Z'))) return 0;
  p = q;
  return first == 'a' ? 1 : 2;
}

// A month's English name or its abbreviation ("Nov", "November", "Sept") at `p`: its number,
// or 0; `p` moves past it.
int MonthOfName(const char*& p, const char* end) {
  static const char* const names[12] = {"january", "february", "march", "april", "may", "june", "july",
                                        "august", "september", "october", "november", "december"};
  const char* q = p;
  char word[12];
  size_t size = 0;
  while (q < end && ((*q >= 'a' && *q <= 'z') || (*q >= 'A' && *q <= 'Z'))) {
    if (size == sizeof word) return 0;
    word[size++] = Lower(*q++);
  }
  if (q < end && *q == '.') ++q;  // "Nov."
  if (size < 3) return 0;
  // Three-letter abbreviations of other languages that English does not share: Portuguese,
  // Spanish, German, Italian, Dutch, French ("Dez 22", "Okt", "Set").
  static const struct {
    const char* name;
    int month;
  } others[] = {{"fev", 2}, {"abr", 4}, {"mai", 5}, {"ago", 8}, {"set", 9}, {"out", 10}, {"dez", 12},
                {"ene", 1}, {"dic", 12}, {"mrz", 3}, {"okt", 10}, {"gen", 1}, {"mag", 5}, {"giu", 6},
                {"lug", 7}, {"ott", 10}, {"mei", 5}, {"avr", 4}};
  if (size == 3)
    for (const auto& other : others)
      if (std::memcmp(word, other.name, 3) == 0) {
        p = q;
        return other.month;
      }
  for (int m = 0; m < 12; ++m) {
    const size_t length = std::strlen(names[m]);
    if (size > length || std::memcmp(word, names[m], size) != 0) continue;
    if (size == 3 || size == length || (m == 8 && size == 4)) {
      p = q;
      return m + 1;
    }
  }
  return 0;
}

}  // namespace

bool ReadNamedDate(const char*& at, const char* end, int& year, int& month, int& day) {
  // Three parts, one of them a month's name: "13-Nov-2025", "13 Nov 2025", "31-Dec-10",
  // "Nov 13, 2025", "November 13 2025", "2025-Nov-13".
  const char* p = at;
  int value[3] = {0, 0, 0}, digits[3] = {0, 0, 0}, named = -1;
  const char* second = nullptr;  // the end of the second part
  for (int i = 0; i < 3; ++i) {
    const char* start = p;
    bool ok = true;
    if (i > 0) {
      if (p < end && *p == ',') ++p;
      if (p < end && (*p == '-' || *p == '/' || *p == '.')) ++p;
      else
        while (p < end && *p == ' ') ++p;
      ok = p != start;
    }
    if (ok && p < end && IsDigit(*p)) {
      digits[i] = Digits(p, end, 4, value[i]);
      ok = !(p < end && IsDigit(*p));
    } else if (ok && named < 0 && (value[i] = MonthOfName(p, end)) > 0) {
      named = i;
    } else {
      ok = false;
    }
    if (!ok) {
      // A month and a year alone ("January-1991", "Jan 23"): the first of the month.
      if (i != 2 || named < 0 || second == nullptr) return false;
      const int year = named == 0 ? 1 : 0;
      if (digits[year] != 4 && digits[year] != 2) return false;
      // [Mon, Y] becomes [Mon, 1, Y]; [Y, Mon] becomes [1, Mon, Y].
      value[2] = value[year], digits[2] = digits[year];
      value[year] = 1, digits[year] = 1;
      p = second;
      break;
    }
    if (i == 1) second = p;
  }
  if (named < 0) return false;
  int y = 2, d = 1;                                        // Nov 13, 2025
  if (named == 1 && digits[0] == 4) y = 0, d = 2;          // 2025-Nov-13
  else if (named == 1) y = 2, d = 0;                       // 13-Nov-2025
  if (named == 2) return false;
  if (y < 0 || (digits[y] != 4 && digits[y] != 2) || digits[d] > 2) return false;
  year = digits[y] == 4 ? value[y] : FullYear(value[y]);
  month = value[named];
  day = value[d];
  at = p;
  return true;
}

size_t SplitFields(const char* begin, const char* end, char separator, Field* fields, size_t max) {
  size_t count = 0;
  const char* at = begin;
  while (true) {
    while (at < end && IsBlank(*at) && *at != separator) ++at;
    Field field;
    const char* next;
    if (at < end && *at == '"') {
      field.quoted = true;
      field.begin = ++at;
      while (at < end && *at != '"') ++at;
      field.end = at;
      if (at < end) ++at;  // the closing quote
      next = at < end ? static_cast<const char*>(std::memchr(at, separator, static_cast<size_t>(end - at))) : nullptr;
    } else {
      field.begin = at;
      next = at < end ? static_cast<const char*>(std::memchr(at, separator, static_cast<size_t>(end - at))) : nullptr;
      field.end = next ? next : end;
    }
    while (field.end > field.begin && IsBlank(field.end[-1]) && field.end[-1] != separator) --field.end;
    if (count < max) fields[count] = field;
    ++count;
    if (next == nullptr) return count;
    at = next + 1;
  }
}

int64_t UnixUnits(DateOrder order) {
  return order == DateOrder::UnixMillis ? 1000 : order == DateOrder::UnixMicros ? 1000000
       : order == DateOrder::UnixNanos ? 1000000000 : 1;
}

const char* DateOrderName(DateOrder order) {
  switch (order) {
    case DateOrder::Ymd: return "YYYY-MM-DD";
    case DateOrder::YmdShort: return "YY-MM-DD";
    case DateOrder::Dmy: return "DD.MM.YYYY";
    case DateOrder::Mdy: return "MM/DD/YYYY";
    case DateOrder::Compact: return "YYYYMMDD";
    case DateOrder::Named: return "DD-Mon-YYYY or Mon DD, YYYY (the month by its name)";
    case DateOrder::UnixSeconds: return "Unix seconds";
    case DateOrder::UnixMillis: return "Unix milliseconds";
    case DateOrder::UnixMicros: return "Unix microseconds";
    case DateOrder::UnixNanos: return "Unix nanoseconds";
  }
  return "?";
}

bool ReadDateGroups(const char*& at, const char* end, DateGroups& groups) {
  const char* p = at;
  for (int i = 0; i < 3; ++i) {
    groups.digits[i] = Digits(p, end, 4, groups.value[i]);
    if (groups.digits[i] == 0) return false;
    if (i == 2) break;
    if (p == end || (*p != '-' && *p != '.' && *p != '/')) return false;
    if (i == 0) groups.separator = *p;
    else if (*p != groups.separator) return false;
    ++p;
  }
  if (p < end && IsDigit(*p)) return false;
  at = p;
  return true;
}

bool ParseClock(const char*& at, const char* end, int64_t& seconds, int32_t* zone) {
  int hour = 0, minute = 0, second = 0;
  const char* p = at;
  if (Digits(p, end, 2, hour) == 0) return false;
  int meridiem = 0;
  {
    // An hour alone with AM or PM: "7 PM", "07-PM", "7PM".
    const char* q = p;
    if (q < end && (*q == ' ' || *q == '-')) ++q;
    meridiem = Meridiem(q, end);
    if (meridiem) p = q;
  }
  if (meridiem) {
  } else if (p < end && *p == ':') {
    ++p;
    if (!Exactly(p, end, 2, minute)) return false;
    if (p < end && *p == ':') {
      ++p;
      if (!Exactly(p, end, 2, second)) return false;
    }
  } else {
    // HHMM, HHMMSS or HHMMSSfff (milliseconds without a mark, in tick files), always with
    // two-digit hours.
    if (p - at != 2 || !Exactly(p, end, 2, minute)) return false;
    if (p < end && IsDigit(*p) && !Exactly(p, end, 2, second)) return false;
    int millis = 0;
    if (p < end && IsDigit(*p) && !Exactly(p, end, 3, millis)) return false;
  }
  if (!meridiem && p < end && (*p == '.' || *p == ',') && p + 1 < end && IsDigit(p[1])) {
    // Fractions of a second: bars start on whole seconds, the rest is dropped.
    ++p;
    while (p < end && IsDigit(*p)) ++p;
  }
  if (!meridiem) {
    // "07:00 PM", "7:00:00 AM", "7:00pm": twelve-hour clocks.
    const char* q = p;
    while (q < end && *q == ' ') ++q;
    meridiem = Meridiem(q, end);
    if (meridiem) p = q;
  }
  if (meridiem) {
    if (hour > 12) return false;
    if (hour == 12) hour = 0;
    if (meridiem == 2) hour += 12;
  }
  if (hour > 23 || minute > 59 || second > 59) return false;
  int64_t offset = 0;
  bool named = false;
  if (!ReadZone(p, end, offset, named)) return false;
  seconds = hour * 3600 + minute * 60 + second - offset;
  if (zone) *zone = named ? static_cast<int32_t>(offset) : NoZone;
  at = p;
  return true;
}

int FullYear(int twoDigits) { return twoDigits + (twoDigits >= 69 ? 1900 : 2000); }

bool ParseBarTime(const Field& date, const Field* time, DateOrder order, int64_t& second, int32_t* zone) {
  const char* at = date.begin;
  const char* end = date.end;
  int year = 0, month = 0, day = 0;
  if (zone) *zone = NoZone;
  if (IsUnixTime(order)) {
    // Nineteen digits (nanoseconds since 1970) fit an unsigned 64-bit count, not always a
    // signed one: counted unsigned, and one past the signed range is no time.
    uint64_t digitsRead = 0;
    int digits = 0;
    while (at < end && IsDigit(*at) && digits < 19) digitsRead = digitsRead * 10 + static_cast<uint64_t>(*at++ - '0'), ++digits;
    if (digitsRead > static_cast<uint64_t>(INT64_MAX)) return false;
    const int64_t count = static_cast<int64_t>(digitsRead);
    if (at < end && *at == '.' && digits > 0) {
      // A fraction of a second ("1609459200.5", a dataframe's "1609459200.0"): bars start on
      // whole seconds.
      for (++at; at < end && IsDigit(*at);) ++at;
    }
    if (digits == 0 || at != end || time != nullptr) return false;
    // Each value's unit is told by its digits, as the column's was: a column that changes from
    // milliseconds to seconds part-way (an exporter's new version) is read in both.
    const int64_t units = UnixUnits(digits <= 11 ? DateOrder::UnixSeconds : digits <= 14 ? DateOrder::UnixMillis
                                    : digits <= 17 ? DateOrder::UnixMicros : DateOrder::UnixNanos);
    constexpr int64_t UnixEpochSecond = 25569LL * 86400;  // 1970-01-01 in day numbers
    // A chart's time is after 1970: a 0 or a small count in a Unix time column (a broken line,
    // a line of zeros) is no time, as it is no time where the column is told apart.
    if (count < 31536000LL * units) return false;
    second = UnixEpochSecond + count / units;
    return second < 2958466LL * 86400;  // before the year 10000
  }
  bool glued = false;  // a compact date with its time of day run on: "20221222153031"
  if (order == DateOrder::Named) {
    if (!ReadNamedDate(at, end, year, month, day)) return false;
  } else if (order == DateOrder::Compact) {
    const char* run = at;
    while (run < end && IsDigit(*run)) ++run;
    glued = (run - at == 12 || run - at == 14) && run == end;
    if (run - at == 6) {
      if (!Exactly(at, end, 2, year)) return false;
      year = FullYear(year);
    } else if (!Exactly(at, end, 4, year)) {
      return false;
    }
    if (!Exactly(at, end, 2, month) || !Exactly(at, end, 2, day)) return false;
    // "19991110.0": the date as a dataframe writes a float.
    if (at < end && *at == '.') {
      const char* p = at + 1;
      while (p < end && *p == '0') ++p;
      if (p > at + 1 && (p == end || *p == ' ' || *p == 'T')) at = p;
    }
  } else {
    DateGroups g;
    if (!ReadDateGroups(at, end, g)) return false;
    const bool yearFirst = order == DateOrder::Ymd || order == DateOrder::YmdShort;
    const int yearAt = yearFirst ? 0 : 2;
    if (order == DateOrder::YmdShort) {
      // "09/04/17": two digits in each place, the year first.
      if (g.digits[0] != 2 || g.digits[1] != 2 || g.digits[2] != 2) return false;
      year = FullYear(g.value[0]);
    } else if (g.digits[yearAt] == 4) {
      year = g.value[yearAt];
    } else if (g.digits[yearAt] == 2 && !yearFirst) {
      year = FullYear(g.value[yearAt]);
    } else {
      return false;
    }
    month = g.value[order == DateOrder::Mdy ? 0 : 1];
    day = g.value[yearFirst ? 2 : order == DateOrder::Dmy ? 0 : 1];
  }
  if (!IsValidDate(year, month, day)) return false;
  int64_t clock = 0;
  if (time != nullptr) {
    if (at != end) return false;
    at = time->begin, end = time->end;
    if (!ParseClock(at, end, clock, zone) || at != end) return false;
  } else if (glued) {
    if (!ParseClock(at, end, clock, zone) || at != end) return false;
  } else if (at != end) {
    if (*at != ' ' && *at != 'T' && *at != 't') return false;
    while (at < end && (*at == ' ' || *at == 'T' || *at == 't')) ++at;
    if (!ParseClock(at, end, clock, zone) || at != end) return false;
  }
  second = DayNumber(year, month, day) * 86400 + clock;
  return true;
}

bool ParseNumber(const Field& given, bool decimalComma, double& value) {
  // Blanks inside a field's quotes are no part of its number (a spreadsheet's " 1,012 ").
  Field field = given;
  if (field.quoted) {
    while (field.begin < field.end && *field.begin == ' ') ++field.begin;
    while (field.end > field.begin && field.end[-1] == ' ') --field.end;
  }
  if (field.begin == field.end) return false;
  const char* begin = field.begin;
  if (*begin == '+') ++begin;  // from_chars takes a minus sign only
  if (!decimalComma) {
    const auto result = fast_float::from_chars(begin, field.end, value);
    if (result.ec == std::errc() && result.ptr == field.end) return std::isfinite(value);
  }
  // The number copied without its grouping, sign and currency, with a point for its mark.
  const char mark = decimalComma ? ',' : '.', otherMark = decimalComma ? '.' : ',';
  const char* p = field.begin;
  const char* const end = field.end;
  bool negative = false;
  Prefix(p, end, negative);
  char text[64];
  size_t size = 0;
  auto put = [&](char c) {
    if (size == sizeof text) return false;
    text[size++] = c;
    return true;
  };
  if (negative) put('-');
  // The whole part: groups of three digits after the first group of one to three, or, as
  // Indian numbers are grouped (lakh and crore, "1,35,57,600"), groups of two before the last
  // group of three.
  int group = 0, intDigits = 0, groups = 0;
  bool thousands = true, lakh = true;  // the groupings the groups so far fit
  const char* groupBy = nullptr;  // the first grouping separator, by its bytes
  size_t groupLength = 0;
  while (p < end) {
    if (IsDigit(*p)) {
      if (!put(*p++)) return false;
      ++group, ++intDigits;
      continue;
    }
    const size_t n = *p == otherMark ? 1 : GroupSpace(p, end);
    if (n == 0 || p + n >= end || !IsDigit(p[n])) break;
    if (groupBy == nullptr) {
      if (group < 1 || group > 3) return false;
      lakh = group <= 2;
      groupBy = p, groupLength = n;
    } else if (n != groupLength || std::memcmp(p, groupBy, n) != 0) {
      return false;
    } else {
      thousands = thousands && group == 3;
      lakh = lakh && group == 2;
    }
    ++groups;
    group = 0;
    p += n;
  }
  if (groupBy != nullptr && (group != 3 || !(thousands || (lakh && groups >= 2)))) return false;
  if (p < end && *p == mark) {
    ++p;
    if (!put('.')) return false;
    int fraction = 0;
    while (p < end && IsDigit(*p))
      if (!put(*p++)) return false;
      else ++fraction;
    if (fraction == 0 && intDigits == 0) return false;
  } else if (intDigits == 0) {
    return false;
  }
  if (p < end && (*p == 'e' || *p == 'E') && groupBy == nullptr) {
    if (!put(*p++)) return false;
    if (p < end && (*p == '-' || *p == '+') && !put(*p++)) return false;
    if (p == end || !IsDigit(*p)) return false;
    while (p < end && IsDigit(*p))
      if (!put(*p++)) return false;
  }
  SkipSpaces(p, end);
  if (const size_t n = CurrencySign(p, end)) p += n;
  if (p != end || size == 0) return false;
  const auto result = fast_float::from_chars(text, text + size, value);
  return result.ec == std::errc() && result.ptr == text + size && std::isfinite(value);
}

bool ParseVolume(const Field& field, bool decimalComma, double& value) {
  // "-" or "n/a": no volume given.
  if ((field.size() == 1 && *field.begin == '-') || (field.size() == 3 && Lower(field.begin[0]) == 'n' &&
                                                      field.begin[1] == '/' && Lower(field.begin[2]) == 'a')) {
    value = 0;
    return true;
  }
  if (ParseNumber(field, decimalComma, value)) return true;
  // A suffix of thousands, millions or billions ("73.28K", "1.2M", "3B"): the number read with
  // the power of ten in its digits, so 73.28K is 73280 exactly, not 73.28 times 1000.
  if (field.size() < 2 || field.size() > 40) return false;
  const char last = Lower(field.end[-1]);
  const char* power = last == 'k' ? "e3" : last == 'm' ? "e6" : last == 'b' ? "e9" : nullptr;
  if (power == nullptr) return false;
  Field number = field;
  --number.end;
  while (number.end > number.begin && number.end[-1] == ' ') --number.end;
  double plain = 0;
  if (!ParseNumber(number, decimalComma, plain)) return false;
  char text[48];
  size_t size = 0;
  for (const char* q = number.begin; q < number.end; ++q) {
    if (IsDigit(*q) || *q == '-') text[size++] = *q;
    else if (*q == (decimalComma ? ',' : '.')) text[size++] = '.';
    else if (*q == 'e' || *q == 'E') return false;
  }
  std::memcpy(text + size, power, 2);
  size += 2;
  const auto result = fast_float::from_chars(text, text + size, value);
  return result.ec == std::errc() && result.ptr == text + size && std::isfinite(value);
}

MarkEvidence DecimalEvidence(const Field& field) {
  const char* p = field.begin;
  const char* end = field.end;
  if (field.quoted) {
    while (p < end && *p == ' ') ++p;
    while (end > p && end[-1] == ' ') --end;
  }
  bool negative = false;
  Prefix(p, end, negative);
  // The whole part's first run of digits, the marks and the digits after the last mark.
  int points = 0, commas = 0, spaces = 0, lead = 0, after = 0;
  bool threes = true, twos = true;  // the groups between two marks: of three digits, or of two (lakh)
  char last = 0, firstDigit = 0;
  for (const char* q = p; q < end; ++q) {
    if (IsDigit(*q)) {
      if (firstDigit == 0) firstDigit = *q;
      if (last == 0 && spaces == 0) ++lead;
      else ++after;
    } else if (*q == '.' || *q == ',') {
      if (last != 0) threes = threes && after == 3, twos = twos && after == 2;
      *q == '.' ? ++points : ++commas;
      last = *q;
      after = 0;
    } else if (const size_t n = GroupSpace(q, end)) {
      ++spaces;
      q += n - 1;
    } else {
      break;  // an exponent or a currency sign after the number
    }
  }
  if (points && commas) return last == '.' ? MarkEvidence::Point : MarkEvidence::Comma;
  // One mark written several times groups the digits only where the groups between are of
  // three digits, or of two (1,35,57,600), and three follow the last; else it is no number
  // ("116.29548.82363" is values run together) and tells nothing of the mark.
  if ((points > 1 || commas > 1) && (after != 3 || (!threes && !twos))) return MarkEvidence::None;
  if (points > 1) return MarkEvidence::Comma;
  if (commas > 1) return MarkEvidence::Point;
  if (last == 0) return lead >= 4 ? MarkEvidence::Ungrouped : MarkEvidence::None;
  // One mark: a grouping of thousands only where three digits follow it, after a first group
  // of one to three digits that is no lone zero, and no other grouping separator is used.
  const bool point = last == '.';
  if (after != 3 || lead == 0 || lead > 3 || (lead == 1 && firstDigit == '0') || spaces > 0)
    return point ? MarkEvidence::Point : MarkEvidence::Comma;
  return point ? MarkEvidence::EitherPoint : MarkEvidence::EitherComma;
}
