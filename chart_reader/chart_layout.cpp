#include "chart_reader/chart_layout.h"

#include <cctype>
#include <cstring>

namespace {

constexpr size_t MaxColumns = 64;

std::string Lower(const char* begin, const char* end) {
  std::string text;
  for (const char* p = begin; p < end; ++p)
    if (*p != '<' && *p != '>') text += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return text;
}

size_t CountUnquoted(const std::string& line, char c) {
  size_t count = 0;
  bool quoted = false;
  for (char x : line) {
    if (x == '"') quoted = !quoted;
    else if (x == c && !quoted) ++count;
  }
  return count;
}

bool IsOneOf(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

// A field that is a time of day by itself ("09:00", "09:00:00.000"; "0900" and "090000" only
// beside an eight-digit date, where a price of four digits cannot be meant).
bool IsClockField(const Field& field, bool besideCompactDate) {
  const char* at = field.begin;
  int64_t seconds = 0;
  if (!ParseClock(at, field.end, seconds) || at != field.end) return false;
  return besideCompactDate || std::memchr(field.begin, ':', field.size()) != nullptr;
}

bool AllDigits(const char* begin, const char* end) {
  if (begin == end) return false;
  for (const char* p = begin; p < end; ++p)
    if (!IsDigit(*p)) return false;
  return true;
}

// The date part of a date field: up to a blank or a 'T' that follows digits.
const char* DateEnd(const Field& field) {
  for (const char* p = field.begin; p < field.end; ++p)
    if (*p == ' ' || ((*p == 'T' || *p == 't') && p > field.begin && IsDigit(p[-1]))) return p;
  return field.end;
}

bool MapHeader(const Field* fields, size_t count, ChartLayout& layout, std::string& why) {
  int date = -1, time = -1, dateTime = -1, volume = -1, volumeRank = 99;
  int price[4] = {-1, -1, -1, -1};
  static const char* const priceNames[4][3] = {
      {"open", "o", "first"}, {"high", "h", "max"}, {"low", "l", "min"}, {"close", "c", "last"}};
  static const char* const volumeNames[] = {"volume", "tickvol", "tick volume", "tick_volume",
                                            "vol", "real volume", "real_volume", "v"};
  for (size_t i = 0; i < count && i < MaxColumns; ++i) {
    const std::string name = Lower(fields[i].begin, fields[i].end);
    layout.names.push_back(std::string(fields[i].begin, fields[i].end));
    const int column = static_cast<int>(i);
    if (IsOneOf(name, {"date", "day", "trade date"})) {
      if (date < 0) date = column;
    } else if (IsOneOf(name, {"time", "hour", "time of day"})) {
      if (time < 0) time = column;
    } else if (name.find("time") != std::string::npos || name.find("date") != std::string::npos ||
               IsOneOf(name, {"dt", "ts"})) {
      if (dateTime < 0) dateTime = column;
    }
    for (int p = 0; p < 4; ++p)
      for (const char* n : priceNames[p])
        if (name == n && price[p] < 0) price[p] = column;
    for (int rank = 0; rank < 8; ++rank)
      if (name == volumeNames[rank] && rank < volumeRank) volume = column, volumeRank = rank;
  }
  static const char* const names[4] = {"open", "high", "low", "close"};
  for (int p = 0; p < 4; ++p) {
    if (price[p] < 0) {
      why = std::string("the header has no '") + names[p] + "' column";
      return false;
    }
    layout.priceColumn[p] = price[p];
  }
  if (date >= 0) {
    layout.dateColumn = date;
    layout.timeColumn = time;
  } else if (dateTime >= 0 || time >= 0) {
    layout.dateColumn = dateTime >= 0 ? dateTime : time;  // "Gmt time", "Time": date and time
  } else {
    layout.dateColumn = 0;  // an unnamed first column holds the date
  }
  layout.volumeColumn = volume;
  return true;
}

bool MapPositions(const Field* fields, size_t count, ChartLayout& layout, std::string& why) {
  const Field& first = fields[0];
  const char* dateEnd = DateEnd(first);
  const bool compact = dateEnd - first.begin == 8 && AllDigits(first.begin, dateEnd);
  int next = 1;
  if (dateEnd == first.end && count > 1 && IsClockField(fields[1], compact)) {
    layout.timeColumn = 1;
    next = 2;
  }
  if (count < static_cast<size_t>(next) + 4) {
    why = "a line without a header needs a date, open, high, low and close";
    return false;
  }
  layout.dateColumn = 0;
  for (int p = 0; p < 4; ++p) layout.priceColumn[p] = next + p;
  if (count > static_cast<size_t>(next) + 4) layout.volumeColumn = next + 4;
  return true;
}

// How the date column writes dates, from the values of the sample.
bool DetectOrder(const std::vector<std::string>& lines, size_t firstData, ChartLayout& layout,
                 std::string& why) {
  bool dayFirst = false, monthFirst = false, decided = false;
  for (size_t i = firstData; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    Field fields[MaxColumns];
    const size_t count = SplitFields(line.data(), line.data() + line.size(), layout.separator, fields, MaxColumns);
    if (count <= static_cast<size_t>(layout.dateColumn)) continue;
    const Field& field = fields[layout.dateColumn];
    const char* dateEnd = DateEnd(field);
    const size_t digits = static_cast<size_t>(dateEnd - field.begin);
    DateOrder order;
    if (AllDigits(field.begin, dateEnd) && dateEnd == field.end && digits >= 9 && digits <= 14) {
      order = digits <= 11 ? DateOrder::UnixSeconds : DateOrder::UnixMillis;
    } else if (AllDigits(field.begin, dateEnd) && digits == 8) {
      order = DateOrder::Compact;
    } else {
      DateGroups g;
      const char* at = field.begin;
      if (!ReadDateGroups(at, dateEnd, g)) {
        why = "'" + std::string(field.begin, field.end) + "' is not a date of a known form";
        return false;
      }
      layout.dateSeparator = g.separator;
      if (g.digits[0] == 4) {
        order = DateOrder::Ymd;
      } else if (g.digits[2] == 4) {
        dayFirst = dayFirst || g.value[0] > 12;
        monthFirst = monthFirst || g.value[1] > 12;
        order = DateOrder::Dmy;
      } else {
        why = "'" + std::string(field.begin, field.end) + "' is not a date of a known form";
        return false;
      }
      // Undecided so far: read day first (the rule for dotted dates) until a value decides;
      // slashed dates that never decide are an error at the end.
      if (order == DateOrder::Dmy && !dayFirst && !monthFirst) layout.orderPending = true;
    }
    if (decided && order != layout.order) {
      why = "the dates change their form between lines";
      return false;
    }
    layout.order = order;
    decided = true;
  }
  if (!decided && firstData < lines.size()) {
    why = "no line with a date";
    return false;
  }
  if (dayFirst && monthFirst) {
    why = "some dates have a day above 12 first, others second";
    return false;
  }
  if (layout.order == DateOrder::Dmy) {
    if (monthFirst) layout.order = DateOrder::Mdy;
    if (dayFirst || monthFirst) layout.orderPending = false;
  }
  return true;
}

}  // namespace

std::string ChartLayout::ColumnName(int column) const {
  if (column >= 0 && static_cast<size_t>(column) < names.size()) return names[static_cast<size_t>(column)];
  return "column " + std::to_string(column + 1);
}

std::string ChartLayout::Describe() const {
  std::string text = header ? "header" : "no header";
  text += separator == '\t' ? ", tab-separated" : std::string(", '") + separator + "'-separated";
  std::string form = DateOrderName(order);
  if (dateSeparator != 0 && (order == DateOrder::Ymd || order == DateOrder::Dmy || order == DateOrder::Mdy))
    for (char& c : form)
      if (c == '-' || c == '.' || c == '/') c = dateSeparator;
  text += ", dates " + form;
  if (orderGiven) text += " (--format)";
  if (order != DateOrder::UnixSeconds && order != DateOrder::UnixMillis)
    text += timeColumn >= 0 ? " with a time column" : " with the time in the same field";
  if (decimalComma) text += ", decimal comma";
  return text;
}

const char* FormatChoices() { return "ymd, dmy, mdy, compact, unix, unix-ms"; }

bool ParseFormat(const std::string& text, DateOrder& order) {
  if (text == "ymd") order = DateOrder::Ymd;
  else if (text == "dmy") order = DateOrder::Dmy;
  else if (text == "mdy") order = DateOrder::Mdy;
  else if (text == "compact") order = DateOrder::Compact;
  else if (text == "unix") order = DateOrder::UnixSeconds;
  else if (text == "unix-ms") order = DateOrder::UnixMillis;
  else return false;
  return true;
}

const char* KnownLayouts() {
  return "  Date,Time,Open,High,Low,Close,Volume / 2021-01-04,09:00,1.22395,...  (a header names the columns)\n"
         "  2021.01.04,09:00,1.22395,1.22412,1.22390,1.22410,23               (no header: date, time, prices, volume)\n"
         "  <DATE>\\t<TIME>\\t<OPEN>\\t...\\t<TICKVOL>\\t<VOL>\\t<SPREAD>           (tabs, extra columns)\n"
         "  20210104 090000;1.223960;1.224010;1.223900;1.224000;0             (compact date and time)\n"
         "  Gmt time,Open,... / 04.01.2021 09:00:00.000,1.22395,...           (day first, milliseconds)\n"
         "  2021-01-04T09:00:00Z, 2021-01-04T09:00:00+01:00                   (ISO 8601, zone applied)\n"
         "  1609750800, 1609750800000                                         (Unix seconds, milliseconds)\n"
         "  01/04/2021 and 04/01/2021                                         (month or day first: --format mdy or dmy)\n"
         "  \"1.22395\", 1,22395 with ';' separators, \"1,234.5\"                 (quotes, decimal comma, thousands)\n"
         "  separators ',' ';' tab; UTF-8 (BOM or none), UTF-16LE/BE with BOM; LF, CRLF or CR line ends\n";
}

bool DetectLayout(const std::vector<std::string>& lines, const std::string& format,
                  ChartLayout& layout, std::string& why) {
  layout = ChartLayout{};
  if (lines.empty()) {
    why = "no lines";
    return false;
  }
  const std::string& first = lines.front();
  layout.separator = CountUnquoted(first, '\t') ? '\t'
                     : CountUnquoted(first, ';') ? ';'
                     : CountUnquoted(first, ',') ? ','
                                                 : 0;
  if (layout.separator == 0) {
    why = "no separator (',', ';' or tab) in the first line";
    return false;
  }
  Field fields[MaxColumns];
  const size_t count = SplitFields(first.data(), first.data() + first.size(), layout.separator, fields, MaxColumns);
  layout.header = !(fields[0].begin < fields[0].end && IsDigit(*fields[0].begin));
  if (layout.header ? !MapHeader(fields, count, layout, why) : !MapPositions(fields, count, layout, why))
    return false;
  if (!format.empty()) {
    if (!ParseFormat(format, layout.order)) {
      why = "--format " + format + ": expected one of " + FormatChoices();
      return false;
    }
    layout.orderGiven = true;
  } else if (!DetectOrder(lines, layout.header ? 1 : 0, layout, why)) {
    return false;
  }
  if (layout.order == DateOrder::UnixSeconds || layout.order == DateOrder::UnixMillis)
    layout.timeColumn = -1;
  int needed = std::max(layout.dateColumn, layout.timeColumn);
  for (int p : layout.priceColumn) needed = std::max(needed, p);
  layout.columnsNeeded = needed + 1;
  // A decimal comma: only where the comma is not the separator, seen in a price.
  if (layout.separator != ',') {
    for (size_t i = layout.header ? 1 : 0; i < lines.size() && !layout.decimalComma; ++i) {
      const size_t n = SplitFields(lines[i].data(), lines[i].data() + lines[i].size(), layout.separator, fields, MaxColumns);
      for (int p : layout.priceColumn)
        if (static_cast<size_t>(p) < n && std::memchr(fields[p].begin, ',', fields[p].size()))
          layout.decimalComma = true;
    }
  }
  return true;
}
