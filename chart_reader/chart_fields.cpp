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

// "Z", "+HH", "+HH:MM", "+HHMM" (or with '-'): the seconds to subtract to reach UTC.
bool ReadZone(const char*& at, const char* end, int64_t& offset) {
  offset = 0;
  if (at == end) return true;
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

}  // namespace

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

const char* DateOrderName(DateOrder order) {
  switch (order) {
    case DateOrder::Ymd: return "YYYY-MM-DD";
    case DateOrder::Dmy: return "DD.MM.YYYY";
    case DateOrder::Mdy: return "MM/DD/YYYY";
    case DateOrder::Compact: return "YYYYMMDD";
    case DateOrder::UnixSeconds: return "Unix seconds";
    case DateOrder::UnixMillis: return "Unix milliseconds";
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

bool ParseClock(const char*& at, const char* end, int64_t& seconds) {
  int hour = 0, minute = 0, second = 0;
  const char* p = at;
  if (Digits(p, end, 2, hour) == 0) return false;
  if (p < end && *p == ':') {
    ++p;
    if (!Exactly(p, end, 2, minute)) return false;
    if (p < end && *p == ':') {
      ++p;
      if (!Exactly(p, end, 2, second)) return false;
    }
  } else {
    // HHMM or HHMMSS, always with two-digit hours.
    if (p - at != 2 || !Exactly(p, end, 2, minute)) return false;
    if (p < end && IsDigit(*p) && !Exactly(p, end, 2, second)) return false;
  }
  if (p < end && (*p == '.' || *p == ',') && p + 1 < end && IsDigit(p[1])) {
    // Fractions of a second: bars start on whole seconds, the rest is dropped.
    ++p;
    while (p < end && IsDigit(*p)) ++p;
  }
  if (hour > 23 || minute > 59 || second > 59) return false;
  int64_t offset = 0;
  if (!ReadZone(p, end, offset)) return false;
  seconds = hour * 3600 + minute * 60 + second - offset;
  at = p;
  return true;
}

bool ParseBarTime(const Field& date, const Field* time, DateOrder order, int64_t& second) {
  const char* at = date.begin;
  const char* end = date.end;
  int year = 0, month = 0, day = 0;
  if (order == DateOrder::UnixSeconds || order == DateOrder::UnixMillis) {
    int64_t count = 0;
    int digits = 0;
    while (at < end && IsDigit(*at) && digits < 15) count = count * 10 + (*at++ - '0'), ++digits;
    if (digits == 0 || at != end || time != nullptr) return false;
    constexpr int64_t UnixEpochSecond = 25569LL * 86400;  // 1970-01-01 in day numbers
    second = UnixEpochSecond + (order == DateOrder::UnixMillis ? count / 1000 : count);
    return second < 2958466LL * 86400;  // before the year 10000
  }
  if (order == DateOrder::Compact) {
    if (!Exactly(at, end, 4, year) || !Exactly(at, end, 2, month) || !Exactly(at, end, 2, day))
      return false;
  } else {
    DateGroups g;
    if (!ReadDateGroups(at, end, g)) return false;
    const int yearAt = order == DateOrder::Ymd ? 0 : 2;
    if (g.digits[yearAt] != 4) return false;
    year = g.value[yearAt];
    month = g.value[order == DateOrder::Mdy ? 0 : 1];
    day = g.value[order == DateOrder::Ymd ? 2 : order == DateOrder::Dmy ? 0 : 1];
  }
  if (!IsValidDate(year, month, day)) return false;
  int64_t clock = 0;
  if (time != nullptr) {
    if (at != end) return false;
    at = time->begin, end = time->end;
    if (!ParseClock(at, end, clock) || at != end) return false;
  } else if (at != end) {
    if (*at != ' ' && *at != 'T' && *at != 't') return false;
    while (at < end && (*at == ' ' || *at == 'T' || *at == 't')) ++at;
    if (!ParseClock(at, end, clock) || at != end) return false;
  }
  second = DayNumber(year, month, day) * 86400 + clock;
  return true;
}

bool ParseNumber(const Field& field, bool decimalComma, double& value) {
  if (field.begin == field.end) return false;
  const char* begin = field.begin;
  if (*begin == '+') ++begin;  // from_chars takes a minus sign only
  if (!decimalComma) {
    const auto result = fast_float::from_chars(begin, field.end, value);
    if (result.ec == std::errc() && result.ptr == field.end) return std::isfinite(value);
  }
  // Thousands separators, and the decimal comma: copied without them. A number is short.
  char text[64];
  size_t size = 0;
  const bool hasComma = std::memchr(begin, ',', static_cast<size_t>(field.end - begin)) != nullptr;
  for (const char* p = begin; p < field.end; ++p) {
    char c = *p;
    if (decimalComma && hasComma) {
      if (c == '.' || c == ' ' || c == '\'') continue;
      if (c == ',') c = '.';
    } else if (c == ',' || c == '\'') {
      continue;
    }
    if (size == sizeof text) return false;
    text[size++] = c;
  }
  const auto result = fast_float::from_chars(text, text + size, value);
  return result.ec == std::errc() && result.ptr == text + size && size > 0 && std::isfinite(value);
}
