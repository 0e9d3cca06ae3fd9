#include "chart_reader/chart_layout.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "chart_reader/chart_reader.h"
#include "chart_reader/text_decoding.h"

namespace {

// A line is at most MaxLineBytes long, so it has at most one field more than that.
constexpr size_t MaxColumns = MaxLineBytes + 1;

std::string Show(const char* begin, const char* end) { return "'" + EscapeForMessage(begin, end) + "'"; }
std::string Show(const Field& field) { return Show(field.begin, field.end); }

// Base letters of the accented Latin letters (U+00C0 to U+017F), for names in European
// languages: "Máxima" is "maxima", "Eröffnung" "eroffnung", "Zamknięcie" "zamkniecie".
const char* const Latin1Letters = "aaaaaaaceeeeiiiidnooooo_ouuuuyt_aaaaaaaceeeeiiiidnooooo_ouuuuyty";
const char* const LatinALetters =
    "aaaaaaccccccccddddeeeeeeeeeegggggggghhhhiiiiiiiiiiiijjkkkllllllllllnnnnnnnnnoooooooorrrrrr"
    "ssssssssttttttuuuuuuuuuuuuwwyyyzzzzzzs";

// A column name as it is compared: lower case, accents taken off, without spaces, quotes,
// angle brackets and punctuation. "<TICKVOL>" is "tickvol", "OPEN PRICE " "openprice",
// "Close/Last" "closelast", "Unnamed: 0" "unnamed0". Letters of other scripts stay as written.
std::string NormalName(const char* begin, const char* end) {
  std::string name;
  for (const char* p = begin; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      if (std::isalnum(c)) name += static_cast<char>(std::tolower(c));
      continue;
    }
    const auto next = p + 1 < end ? static_cast<unsigned char>(p[1]) : 0;
    if (c == 0xC3 && next >= 0x80 && next <= 0xBF) {
      const unsigned code = 0xC0 + (next & 0x3F);
      if (code == 0xDF) name += "ss";
      else if (code >= 0xC0 && Latin1Letters[code - 0xC0] != '_') name += Latin1Letters[code - 0xC0];
      ++p;
    } else if ((c == 0xC4 || c == 0xC5) && next >= 0x80 && next <= 0xBF) {
      name += LatinALetters[((c - 0xC4) << 6) | (next & 0x3F)];
      ++p;
    } else if (c == 0xC2 && next >= 0x80 && next <= 0xBF) {
      ++p;  // a no-break space, a degree sign: punctuation
    } else if (c == 0xD0 && next >= 0x90 && next <= 0xAF) {
      // Cyrillic capitals in lower case: "Дата" is "дата", "Объём" "объём".
      name += next <= 0x9F ? "\xD0" : "\xD1";
      name += static_cast<char>(next <= 0x9F ? next + 0x20 : next - 0x20);
      ++p;
    } else if (c == 0xD0 && next == 0x81) {
      name += "\xD1\x91";  // Ё
      ++p;
    } else {
      name += static_cast<char>(c);
    }
  }
  return name;
}

enum class Role { None, Date, Clock, DateTime, Open, High, Low, Close, Volume, Bid, Ask, Index, UpVolume, DownVolume };
constexpr int RoleCount = static_cast<int>(Role::DownVolume) + 1;

struct KnownName {
  const char* name;
  Role role;
  int rank;  // where several columns could be meant, the lower rank is taken
};

// The column names in common use, as NormalName gives them: English, German, French, Spanish,
// Italian, Portuguese, Dutch and Polish, the names of platforms' exports and of dataframes.
const KnownName KnownNames[] = {
    {"date", Role::Date, 0}, {"day", Role::Date, 0}, {"tradedate", Role::Date, 0},
    {"tradingday", Role::Date, 0}, {"datum", Role::Date, 0}, {"data", Role::Date, 0},
    {"fecha", Role::Date, 0}, {"dtyyyymmdd", Role::Date, 0},
    {"time", Role::Clock, 0}, {"hour", Role::Clock, 0}, {"timeofday", Role::Clock, 0},
    {"zeit", Role::Clock, 0}, {"uhrzeit", Role::Clock, 0}, {"heure", Role::Clock, 0},
    {"hora", Role::Clock, 0}, {"ora", Role::Clock, 0}, {"tijd", Role::Clock, 0},
    {"czas", Role::Clock, 0}, {"godzina", Role::Clock, 0},
    {"datetime", Role::DateTime, 0}, {"timestamp", Role::DateTime, 0}, {"datumzeit", Role::DateTime, 0},
    {"zeitstempel", Role::DateTime, 0}, {"dateheure", Role::DateTime, 0}, {"horodatage", Role::DateTime, 0},
    {"fechahora", Role::DateTime, 0}, {"datahora", Role::DateTime, 0}, {"dataora", Role::DateTime, 0},
    {"datumtijd", Role::DateTime, 0}, {"tijdstempel", Role::DateTime, 0}, {"dataczas", Role::DateTime, 0},
    {"dt", Role::DateTime, 0}, {"ts", Role::DateTime, 0}, {"t", Role::DateTime, 1}, {"unix", Role::DateTime, 0}, {"epoch", Role::DateTime, 0},
    {"begin", Role::DateTime, 0}, {"start", Role::DateTime, 0},
    {"open", Role::Open, 0}, {"o", Role::Open, 0}, {"first", Role::Open, 1}, {"openprice", Role::Open, 0},
    {"opening", Role::Open, 0}, {"openingprice", Role::Open, 0}, {"eroffnung", Role::Open, 0},
    {"eroeffnung", Role::Open, 0}, {"erster", Role::Open, 1}, {"ouverture", Role::Open, 0},
    {"apertura", Role::Open, 0}, {"abertura", Role::Open, 0}, {"otwarcie", Role::Open, 0},
    {"openingskoers", Role::Open, 0}, {"eroffnungskurs", Role::Open, 0},
    {"high", Role::High, 0}, {"h", Role::High, 0}, {"max", Role::High, 1}, {"maximum", Role::High, 1},
    {"highprice", Role::High, 0}, {"hi", Role::High, 0}, {"hoch", Role::High, 0}, {"hochst", Role::High, 0},
    {"hoechst", Role::High, 0}, {"hochstkurs", Role::High, 0}, {"tageshoch", Role::High, 0},
    {"plushaut", Role::High, 0}, {"haut", Role::High, 0}, {"maximo", Role::High, 0},
    {"maxima", Role::High, 0}, {"massimo", Role::High, 0}, {"alto", Role::High, 0}, {"hoog", Role::High, 0},
    {"hoogste", Role::High, 0}, {"najwyzszy", Role::High, 0}, {"maks", Role::High, 1},
    {"low", Role::Low, 0}, {"l", Role::Low, 0}, {"min", Role::Low, 1}, {"minimum", Role::Low, 1},
    {"lowprice", Role::Low, 0}, {"lo", Role::Low, 0}, {"tief", Role::Low, 0}, {"tiefst", Role::Low, 0},
    {"tiefstkurs", Role::Low, 0}, {"tagestief", Role::Low, 0}, {"plusbas", Role::Low, 0},
    {"bas", Role::Low, 0}, {"minimo", Role::Low, 0}, {"minima", Role::Low, 0}, {"bajo", Role::Low, 0},
    {"basso", Role::Low, 0}, {"laag", Role::Low, 0}, {"laagste", Role::Low, 0}, {"najnizszy", Role::Low, 0},
    {"close", Role::Close, 0}, {"c", Role::Close, 0}, {"closeprice", Role::Close, 0},
    {"closing", Role::Close, 0}, {"closingprice", Role::Close, 0}, {"schluss", Role::Close, 0},
    {"schlusskurs", Role::Close, 0}, {"cloture", Role::Close, 0}, {"cierre", Role::Close, 0},
    {"chiusura", Role::Close, 0}, {"fechamento", Role::Close, 0}, {"fecho", Role::Close, 0},
    {"slot", Role::Close, 0}, {"slotkoers", Role::Close, 0}, {"zamkniecie", Role::Close, 0},
    {"closelast", Role::Close, 1}, {"last", Role::Close, 2}, {"lastprice", Role::Close, 2},
    {"letzter", Role::Close, 2}, {"dernier", Role::Close, 2}, {"ultimo", Role::Close, 2},
    {"laatste", Role::Close, 2}, {"price", Role::Close, 3}, {"value", Role::Close, 4}, {"tradeprice", Role::Close, 2}, {"prix", Role::Close, 3},
    {"precio", Role::Close, 3}, {"preco", Role::Close, 3}, {"prezzo", Role::Close, 3},
    {"koers", Role::Close, 3}, {"kurs", Role::Close, 3}, {"cena", Role::Close, 3},
    {"volume", Role::Volume, 0}, {"volumen", Role::Volume, 0}, {"wolumen", Role::Volume, 0},
    {"volumes", Role::Volume, 0}, {"tickvol", Role::Volume, 1}, {"tickvolume", Role::Volume, 1},
    {"totalticks", Role::Volume, 1}, {"tickcount", Role::Volume, 1}, {"tickscount", Role::Volume, 1},
    {"numticks", Role::Volume, 1}, {"ticks", Role::Volume, 1},
    {"vol", Role::Volume, 2}, {"realvolume", Role::Volume, 3}, {"realvol", Role::Volume, 3},
    {"v", Role::Volume, 4}, {"volumefrom", Role::Volume, 3}, {"volumeto", Role::Volume, 4},
    {"volfrom", Role::Volume, 3}, {"volto", Role::Volume, 4},
    {"settle", Role::Close, 3}, {"settlement", Role::Close, 3}, {"settleprice", Role::Close, 3},
    {"sharestraded", Role::Volume, 3}, {"tradedquantity", Role::Volume, 3}, {"totaltradedquantity", Role::Volume, 3},
    {"up", Role::UpVolume, 0}, {"down", Role::DownVolume, 0}, {"upvolume", Role::UpVolume, 0},
    {"downvolume", Role::DownVolume, 0}, {"upvol", Role::UpVolume, 0}, {"downvol", Role::DownVolume, 0},
    {"month", Role::Date, 1}, {"week", Role::Date, 1},
    {"qty", Role::Volume, 5}, {"tradevolume", Role::Volume, 3}, {"tradetime", Role::Clock, 0}, {"quantity", Role::Volume, 5}, {"size", Role::Volume, 5},
    {"amount", Role::Volume, 6},
    // Chinese (a mainland exchange's or data vendor's export), Japanese and Russian (a broker's
    // or an exchange's): the names as written, Cyrillic in lower case.
    {"日期", Role::Date, 0}, {"交易日期", Role::Date, 0}, {"时间", Role::Clock, 0},
    {"开盘", Role::Open, 0}, {"开盘价", Role::Open, 0}, {"今开", Role::Open, 0},
    {"最高", Role::High, 0}, {"最高价", Role::High, 0}, {"最低", Role::Low, 0}, {"最低价", Role::Low, 0},
    {"收盘", Role::Close, 0}, {"收盘价", Role::Close, 0}, {"成交量", Role::Volume, 0},
    {"日付", Role::Date, 0}, {"始値", Role::Open, 0}, {"高値", Role::High, 0}, {"安値", Role::Low, 0},
    {"終値", Role::Close, 0}, {"出来高", Role::Volume, 0},
    {"дата", Role::Date, 0}, {"время", Role::Clock, 0}, {"открытие", Role::Open, 0}, {"откр", Role::Open, 0},
    {"максимум", Role::High, 0}, {"макс", Role::High, 0}, {"минимум", Role::Low, 0}, {"мин", Role::Low, 0},
    {"закрытие", Role::Close, 0}, {"цена", Role::Close, 3}, {"объём", Role::Volume, 0}, {"объем", Role::Volume, 0},
    {"bid", Role::Bid, 0}, {"bidprice", Role::Bid, 0}, {"bidquote", Role::Bid, 0},
    {"ask", Role::Ask, 0}, {"askprice", Role::Ask, 0}, {"askquote", Role::Ask, 0}, {"offer", Role::Ask, 1},
    {"", Role::Index, 0}, {"index", Role::Index, 0}, {"id", Role::Index, 0}, {"no", Role::Index, 0},
    {"nr", Role::Index, 0},
};

// Which side of the quote a price column is of: "BidOpen", "open_bid", "AskClose".
enum class Side { Plain, Bid, Ask };

Role KnownRole(const std::string& name, int& rank) {
  for (const KnownName& known : KnownNames)
    if (name == known.name) return rank = known.rank, known.role;
  return Role::None;
}

bool IsPriceRole(Role role) { return role == Role::Open || role == Role::High || role == Role::Low || role == Role::Close; }

Role RoleOf(const std::string& name, int& rank, Side* side = nullptr) {
  rank = 0;
  if (side) *side = Side::Plain;
  const Role known = KnownRole(name, rank);
  if (known != Role::None) return known;
  // A price of one side of the quote: "bid" or "ask" before or after a price's name.
  for (const char* which : {"bid", "ask"}) {
    if (name.size() <= 3) break;
    const bool before = name.compare(0, 3, which) == 0, after = name.compare(name.size() - 3, 3, which) == 0;
    if (!before && !after) continue;
    const Role role = KnownRole(before ? name.substr(3) : name.substr(0, name.size() - 3), rank);
    if (IsPriceRole(role) || role == Role::Volume) {
      if (side) *side = which[0] == 'b' ? Side::Bid : Side::Ask;
      return role;
    }
  }
  rank = 0;
  if (name.rfind("unnamed", 0) == 0) return Role::Index;  // "Unnamed: 0", a dataframe's index
  // "Volume BTC", "Volume USDT", "Vol. ETH": a volume in the units of an asset or a currency,
  // after any plain "Volume"; of two (base and quote), the first.
  for (const char* prefix : {"volume", "vol"}) {
    const size_t n = std::strlen(prefix);
    if (name.size() < n + 2 || name.size() > n + 6 || name.compare(0, n, prefix) != 0) continue;
    bool code = true;
    for (size_t i = n; i < name.size(); ++i) code = code && std::isalnum(static_cast<unsigned char>(name[i]));
    if (code && std::isalpha(static_cast<unsigned char>(name[n]))) return rank = 3, Role::Volume;
  }
  // "Gmt time", "Local time", "Time (UTC)", "Open time", "Date (GMT)": a date and a time.
  if (name.find("time") != std::string::npos || name.find("date") != std::string::npos)
    return rank = 1, Role::DateTime;
  return Role::None;
}

// --columns: each key, the column's name or its number.
const char* const ColumnKeys[] = {"time", "date", "open", "high", "low", "close", "volume", "bid", "ask"};
struct ColumnChoice {
  std::string name[9];
  int number[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};  // 1-based; 0: by name or not given
  bool given[9] = {false, false, false, false, false, false, false, false, false};
  bool any = false;
  bool price = false;  // price=, a file of trades (the close's column); size= is volume=
};
enum Key { KTime, KDate, KOpen, KHigh, KLow, KClose, KVolume, KBid, KAsk };

bool ParseColumns(const std::string& text, ColumnChoice& chosen, std::string& why) {
  chosen = ColumnChoice{};
  if (text.empty()) return true;
  size_t at = 0;
  while (at <= text.size()) {
    size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = text.substr(at, comma - at);
    const size_t equals = item.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == item.size()) {
      why = "--columns " + text + ": '" + item + "' is not KEY=NAME or KEY=NUMBER";
      return false;
    }
    std::string key = item.substr(0, equals);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Trades: price= is the one price of each row, size= what was traded at it.
    if (key == "price") key = "close", chosen.price = true;
    else if (key == "size") key = "volume";
    int k = -1;
    for (int i = 0; i < 9; ++i)
      if (key == ColumnKeys[i]) k = i;
    if (k < 0) {
      why = "--columns " + text + ": '" + key + "' is no column; the keys are time, date, open, high, low, close, volume, bid, ask, price, size";
      return false;
    }
    if (chosen.given[k]) {
      why = "--columns " + text + ": '" + key + "' is given twice";
      return false;
    }
    const std::string value = item.substr(equals + 1);
    chosen.given[k] = chosen.any = true;
    if (value.find_first_not_of("0123456789") == std::string::npos) {
      const long number = value.size() > 5 ? 0 : std::stol(value);
      if (number < 1 || number > static_cast<long>(MaxColumns)) {
        why = "--columns " + text + ": column numbers start at 1 and end at " + std::to_string(MaxColumns);
        return false;
      }
      chosen.number[k] = static_cast<int>(number);
    } else {
      chosen.name[k] = value;
    }
    at = comma + 1;
  }
  return true;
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

char SeparatorOf(const std::string& line) {
  return CountUnquoted(line, '\t') ? '\t' : CountUnquoted(line, ';') ? ';' : CountUnquoted(line, ',') ? ',' : 0;
}

// One pair of quotes around the whole line, with separators inside and no quote between.
bool Wrapped(const std::string& line) {
  if (line.size() < 3 || line.front() != '"' || line.back() != '"') return false;
  if (line.find('"', 1) != line.size() - 1) return false;
  return line.find_first_of("\t;,", 1) != std::string::npos;
}

std::vector<Field> Split(const std::string& line, char separator) {
  std::vector<Field> fields(std::min(MaxColumns, line.size() + 1));
  const size_t count = SplitFields(line.data(), line.data() + line.size(), separator, fields.data(), fields.size());
  fields.resize(std::min(count, fields.size()));
  return fields;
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

// A field that is a time of day by itself ("09:00", "09:00:00.000"; "0900" and "090000" only
// beside a compact date, where a price of four digits cannot be meant).
bool IsClockField(const Field& field, bool besideCompactDate) {
  const char* at = field.begin;
  int64_t seconds = 0;
  if (!ParseClock(at, field.end, seconds) || at != field.end) return false;
  return besideCompactDate || std::memchr(field.begin, ':', field.size()) != nullptr;
}

// Where the scored lines come from: the first `head` from the file's start, then `middle` lines
// of its middle, then the lines of its end.
struct SampleParts {
  size_t head = 0, middle = 0;
  const LaterLines* later = nullptr;
  std::string Where(size_t i) const {
    if (later == nullptr) return "the start";
    return i < head + middle ? later->middleWhere : later->endWhere;
  }
};

// The lines of the later samples after `rows`, without their quotes where every line is quoted.
void AppendLater(std::vector<std::string>& rows, const LaterLines* later, bool quoted) {
  if (later == nullptr) return;
  for (const std::vector<std::string>* part : {&later->middle, &later->end})
    for (const std::string& line : *part)
      rows.push_back(quoted && Wrapped(line) ? line.substr(1, line.size() - 2) : line);
}

// The form of one date field, as far as it alone tells.
struct DateForm {
  DateOrder order = DateOrder::Ymd;
  bool shortYear = false;
  bool dayFirst = false, monthFirst = false;  // a value above 12 in the first or second place
  char separator = 0;
};

// A date that names its month, with the time of day after it or none.
bool NamedDateField(const Field& field) {
  const char* at = field.begin;
  int year = 0, month = 0, day = 0;
  if (!ReadNamedDate(at, field.end, year, month, day)) return false;
  if (at == field.end) return true;
  if (*at != ' ' && *at != 'T') return false;
  while (at < field.end && (*at == ' ' || *at == 'T')) ++at;
  int64_t seconds = 0;
  return ParseClock(at, field.end, seconds) && at == field.end;
}

bool FormOf(const Field& field, DateForm& form) {
  form = DateForm{};
  if (field.begin < field.end && !IsDigit(*field.begin) && NamedDateField(field)) {
    form.order = DateOrder::Named;
    return true;
  }
  if (field.begin < field.end && IsDigit(*field.begin) && field.end - field.begin >= 5 && NamedDateField(field)) {
    form.order = DateOrder::Named;
    return true;
  }
  const char* dateEnd = DateEnd(field);
  // A number of a dataframe's floats: "19991110.0", "1609459200.0" (a Unix time may have a
  // fraction of a second, "1609459200.123").
  const char* mark = static_cast<const char*>(std::memchr(field.begin, '.', static_cast<size_t>(dateEnd - field.begin)));
  const bool fraction = mark != nullptr && mark > field.begin && dateEnd == field.end && AllDigits(field.begin, mark) &&
                        (mark + 1 == dateEnd || AllDigits(mark + 1, dateEnd));
  bool zeros = fraction;
  for (const char* p = fraction ? mark + 1 : dateEnd; p < dateEnd; ++p) zeros = zeros && *p == '0';
  if (fraction) dateEnd = mark;
  const size_t digits = static_cast<size_t>(dateEnd - field.begin);
  if (fraction && !zeros && !(digits >= 9 && digits <= 11)) return false;
  if (AllDigits(field.begin, dateEnd) && dateEnd == field.end && !fraction && (digits == 12 || digits == 14)) {
    // A date and a time of day run together, "20221222153031" or "202212221530": as Unix
    // milliseconds the first would be after 2286, the second in 1976, where the date read
    // this way is a date of the last two centuries.
    int64_t second = 0;
    const int century = (field.begin[0] - '0') * 10 + (field.begin[1] - '0');
    if ((century == 19 || century == 20) && ParseBarTime(field, nullptr, DateOrder::Compact, second)) {
      form.order = DateOrder::Compact;
      return true;
    }
  }
  if (AllDigits(field.begin, dateEnd) && (dateEnd == field.end || fraction) && digits >= 9 && digits <= 19) {
    // Seconds since 1970 have 9 to 11 digits, milliseconds 12 to 14, microseconds 15 to 17,
    // nanoseconds 18 or 19.
    form.order = digits <= 11 ? DateOrder::UnixSeconds : digits <= 14 ? DateOrder::UnixMillis
               : digits <= 17 ? DateOrder::UnixMicros : DateOrder::UnixNanos;
    return true;
  }
  if (AllDigits(field.begin, dateEnd) && (digits == 8 || digits == 6)) {
    form.order = DateOrder::Compact;
    form.shortYear = digits == 6;
    return true;
  }
  DateGroups g;
  const char* at = field.begin;
  if (!ReadDateGroups(at, dateEnd, g) || at != dateEnd) return false;
  form.separator = g.separator;
  if (g.digits[0] == 4) {
    form.order = DateOrder::Ymd;
    return true;
  }
  if ((g.digits[2] == 4 || g.digits[2] == 2) && g.digits[0] <= 2 && g.digits[1] <= 2) {
    form.order = DateOrder::Dmy;
    form.shortYear = g.digits[2] == 2;
    form.dayFirst = g.value[0] > 12;
    form.monthFirst = g.value[1] > 12;
    return true;
  }
  return false;
}

// The columns of a header, by their names (and by --columns).
bool MapHeader(const std::vector<Field>& fields, const ColumnChoice& chosen, ChartLayout& layout,
               bool& namedTime, std::string& why) {
  const int count = static_cast<int>(fields.size());
  int column[RoleCount];
  int rank[RoleCount];
  std::fill(column, column + RoleCount, -1);
  std::fill(rank, rank + RoleCount, 99);
  std::vector<Role> roles(fields.size(), Role::None);
  std::vector<Side> sides(fields.size(), Side::Plain);
  std::vector<int> ranks(fields.size(), 0);
  layout.names.clear();
  layout.setsLeft.clear();
  for (int i = 0; i < count; ++i) {
    layout.names.push_back(std::string(fields[i].begin, fields[i].end));
    int r = 0;
    Role role = RoleOf(NormalName(fields[i].begin, fields[i].end), r, &sides[i]);
    if (role == Role::None) {
      // A unit in brackets after the name: "Price ($/t oz)", "Volume (BTC)", "Close [USD]".
      const char* bracket = fields[i].begin;
      while (bracket < fields[i].end && *bracket != '(' && *bracket != '[') ++bracket;
      if (bracket < fields[i].end && bracket > fields[i].begin) role = RoleOf(NormalName(fields[i].begin, bracket), r, &sides[i]);
    }
    if (role == Role::None || role == Role::DateTime) {
      // A symbol before a price's name ("AAPL.Open", "BTC:close", "ES_High"); not an adjusted
      // price ("Adj. Close"), which is another series, nor another bar's ("pre_close",
      // "prev_close", "last_close": the close before this bar's).
      const char* cut = nullptr;
      for (const char* p = fields[i].begin; p < fields[i].end; ++p)
        if (*p == '.' || *p == ':' || *p == '_' || *p == ' ') cut = p;
      if (cut != nullptr && cut > fields[i].begin) {
        const std::string prefix = NormalName(fields[i].begin, cut);
        int rest = 0;
        const Role named = KnownRole(NormalName(cut + 1, fields[i].end), rest);
        static const char* const otherBars[] = {"pre", "prev", "previous", "prior", "last", "yesterday", "yest"};
        bool otherBar = false;
        for (const char* word : otherBars) otherBar = otherBar || prefix == word;
        if ((IsPriceRole(named) || named == Role::Volume) && !prefix.empty() && prefix.rfind("adj", 0) != 0 &&
            !otherBar && rest == 0)
          role = named, r = 1;
      }
    }
    roles[i] = role;
    ranks[i] = r;
    const int slot = static_cast<int>(role);
    if (role == Role::Volume && sides[i] != Side::Plain) r += 10;  // a side's volume only where no other is
    if (role != Role::None && !IsPriceRole(role) && r < rank[slot]) column[slot] = i, rank[slot] = r;
  }
  // The prices come in sets, one price of each kind together (Open, High, Low, Close; or
  // BidOpen ... BidClose, AskOpen ... AskClose; an indicator's Open ... Close further right): a
  // set ends where its side changes or a kind it has comes again. One whole set is taken, the
  // first complete one, a bid set before an ask set; no price is ever taken apart from its set.
  struct PriceSet {
    int column[4] = {-1, -1, -1, -1};
    Side side = Side::Plain;
    bool Complete() const { return column[0] >= 0 && column[1] >= 0 && column[2] >= 0 && column[3] >= 0; }
  };
  std::vector<PriceSet> sets;
  for (int i = 0; i < count; ++i) {
    if (!IsPriceRole(roles[i])) continue;
    const int p = static_cast<int>(roles[i]) - static_cast<int>(Role::Open);
    if (sets.empty() || sets.back().side != sides[i] || sets.back().column[p] >= 0) {
      sets.emplace_back();
      sets.back().side = sides[i];
    }
    sets.back().column[p] = i;
  }
  const PriceSet* taken = nullptr;
  for (const PriceSet& set : sets)
    if (set.Complete() && set.side != Side::Ask && taken == nullptr) taken = &set;
  for (const PriceSet& set : sets)
    if (set.Complete() && taken == nullptr) taken = &set;
  if (taken == nullptr && sets.size() == 1) taken = &sets[0];  // one set: what it lacks is named below
  const bool pricesGiven = chosen.given[KOpen] || chosen.given[KHigh] || chosen.given[KLow] || chosen.given[KClose];
  static const char* const priceKeys[4] = {"open", "high", "low", "close"};
  auto pick = [](const PriceSet& set) {
    std::string option = "--columns ";
    for (int p = 0; p < 4; ++p)
      option += std::string(p ? "," : "") + priceKeys[p] + "=" + std::to_string(set.column[p] + 1);
    return option;
  };
  if (taken == nullptr && sets.size() > 1 && !pricesGiven) {
    // Every kind is there, but in no one set: taking each where it is found would mix them.
    bool all[4] = {false, false, false, false};
    for (const PriceSet& set : sets)
      for (int p = 0; p < 4; ++p) all[p] = all[p] || set.column[p] >= 0;
    if (all[0] && all[1] && all[2] && all[3]) {
      why = "the header's prices make no complete set of open, high, low and close (";
      PriceSet first;
      for (int p = 0; p < 4; ++p) {
        why += std::string(p ? "; " : "") + priceKeys[p] + ":";
        for (const PriceSet& set : sets)
          if (set.column[p] >= 0) {
            why += " '" + EscapeForMessage(fields[set.column[p]].begin, fields[set.column[p]].end, 40) +
                   "' (column " + std::to_string(set.column[p] + 1) + ")";
            if (first.column[p] < 0) first.column[p] = set.column[p];
          }
      }
      why += "), and a price is never taken apart from its set: say which columns with " + pick(first) +
             " (or the numbers of the columns meant)";
      return false;
    }
  }
  if (taken != nullptr) {
    for (int p = 0; p < 4; ++p) column[static_cast<int>(Role::Open) + p] = taken->column[p];
    if (taken->side != Side::Plain && column[static_cast<int>(Role::Volume)] >= 0 &&
        sides[static_cast<size_t>(column[static_cast<int>(Role::Volume)])] != taken->side) {
      // A side's volume: that of the side taken, where it has one.
      for (int i = 0; i < count; ++i)
        if (roles[i] == Role::Volume && sides[i] == taken->side) column[static_cast<int>(Role::Volume)] = i;
    }
  }
  // Which sets are left, once the time's columns are known (a set of one column that is the
  // time, as a dataframe's "Price" over its index, is no set left).
  auto describeSets = [&] {
    if (taken == nullptr || pricesGiven || sets.size() < 2) return;
    size_t kept = 0;
    for (const PriceSet& set : sets) {
      bool time = true;
      for (int c : set.column) time = time && (c < 0 || c == layout.dateColumn || c == layout.timeColumn);
      if (!time) ++kept;
    }
    if (kept < 2) return;
    {
      for (const PriceSet& set : sets) {
        bool time = true;
        for (int c : set.column) time = time && (c < 0 || c == layout.dateColumn || c == layout.timeColumn);
        if (&set == taken || time) continue;
        std::string names;
        for (int i = 0; i < 4; ++i)
          if (set.column[i] >= 0)
            names += std::string(names.empty() ? "" : ", ") + "'" +
                     EscapeForMessage(fields[set.column[i]].begin, fields[set.column[i]].end, 40) + "'";
        const int columns = (set.column[0] >= 0) + (set.column[1] >= 0) + (set.column[2] >= 0) + (set.column[3] >= 0);
        layout.setsLeft += std::string(layout.setsLeft.empty() ? "" : "; ") + "left " + names +
                           (columns > 1 ? " (columns " : " (column ");
        std::string numbers;
        for (int i = 0; i < 4; ++i)
          if (set.column[i] >= 0) numbers += std::string(numbers.empty() ? "" : ", ") + std::to_string(set.column[i] + 1);
        layout.setsLeft += numbers + ")" + (set.Complete() ? ", which " + pick(set) + " takes" : "");
      }
      layout.setsLeft = std::string(taken->side == Side::Bid ? "the bid set taken" : taken->side == Side::Ask
                                        ? "the ask set taken" : "the first complete set taken") +
                        " of " + std::to_string(kept) + " sets of prices; " + layout.setsLeft;
    }
  };
  // --columns first: a column it names is that and nothing else.
  static const Role keyRole[9] = {Role::DateTime, Role::Date, Role::Open, Role::High, Role::Low,
                                  Role::Close, Role::Volume, Role::Bid, Role::Ask};
  bool givenRole[RoleCount] = {};
  for (int k = 0; k < 9; ++k) {
    if (!chosen.given[k]) continue;
    int at = chosen.number[k] - 1;
    if (chosen.number[k] == 0) {
      const std::string wanted = NormalName(chosen.name[k].data(), chosen.name[k].data() + chosen.name[k].size());
      for (int i = 0; i < count && at < 0; ++i)
        if (layout.names[i] == chosen.name[k] || NormalName(fields[i].begin, fields[i].end) == wanted) at = i;
      if (at < 0) {
        why = "--columns " + std::string(ColumnKeys[k]) + "=" + chosen.name[k] + ": the header has no such column";
        return false;
      }
    } else if (at >= count) {
      why = "--columns " + std::string(ColumnKeys[k]) + "=" + std::to_string(chosen.number[k]) +
            ": the header has " + std::to_string(count) + " columns";
      return false;
    }
    // The column is no longer what its name made it, unless another key of --columns chose
    // it too (bid=price,ask=price: trades, each price both).
    for (int slot = 0; slot < RoleCount; ++slot)
      if (column[slot] == at && !givenRole[slot]) column[slot] = -1;
    Role role = keyRole[k];
    if (k == KTime && chosen.given[KDate]) role = Role::Clock;  // date=..., time=...: two columns
    column[static_cast<int>(role)] = at;
    givenRole[static_cast<int>(role)] = true;
  }
  // Where the header gives each set of prices a volume of its own (several instruments side
  // by side, each "Open ... Close, Volume"), the volume is that of the set the prices are taken
  // from, by --columns or by the rule above: the one volume between the set's first column and
  // the next set's (or, where the volumes stand before their prices, between the set before's
  // last column and this set's last).
  if (!givenRole[static_cast<int>(Role::Volume)] && sets.size() >= 2 && column[static_cast<int>(Role::Open)] >= 0) {
    size_t owner = sets.size();
    for (size_t k = 0; k < sets.size(); ++k)
      for (int c : sets[k].column)
        if (c >= 0 && c == column[static_cast<int>(Role::Open)]) owner = k;
    auto first = [&](size_t k) { return *std::min_element(sets[k].column, sets[k].column + 4, [](int a, int b) {
                                   return (a < 0 ? INT32_MAX : a) < (b < 0 ? INT32_MAX : b); }); };
    auto last = [&](size_t k) { return *std::max_element(sets[k].column, sets[k].column + 4); };
    // The volume in [from, to) of each set, where every set has exactly one.
    auto owned = [&](bool after) {
      std::vector<int> volumes(sets.size(), -1);
      for (size_t k = 0; k < sets.size(); ++k) {
        const int from = after ? first(k) : k == 0 ? 0 : last(k - 1) + 1;
        const int to = after ? (k + 1 < sets.size() ? first(k + 1) : count) : last(k) + 1;
        int found = 0;
        for (int i = from; i < to; ++i)
          if (roles[static_cast<size_t>(i)] == Role::Volume) volumes[k] = i, ++found;
        if (found != 1) return std::vector<int>();
      }
      return volumes;
    };
    std::vector<int> volumes = owned(true);
    if (volumes.empty()) volumes = owned(false);
    if (owner < sets.size() && !volumes.empty()) column[static_cast<int>(Role::Volume)] = volumes[owner];
  }
  auto at = [&](Role role) { return column[static_cast<int>(role)]; };
  const bool bars = at(Role::Open) >= 0 && at(Role::High) >= 0 && at(Role::Low) >= 0;
  const int price = at(Role::Close);
  const bool lone = price >= 0 && at(Role::Open) < 0 && at(Role::High) < 0 && at(Role::Low) < 0;
  if (!bars && at(Role::Bid) >= 0) {
    layout.ticks = true;
    layout.priceColumn[0] = at(Role::Bid);
    layout.askColumn = at(Role::Ask);
    for (int p = 1; p < 4; ++p) layout.priceColumn[p] = at(Role::Bid);
  } else if (!bars && lone && (!pricesGiven || chosen.price)) {
    // A price alone ("close", "price", "last") and perhaps a size: a file of trades, each a tick
    // of one price, the bars built from them as from a tick file's bids; or, where the rows are
    // a minute or more apart, each row a bar of that one price (told once the times are read).
    layout.ticks = layout.trades = true;
    for (int& p : layout.priceColumn) p = price;
  } else {
    static const Role prices[4] = {Role::Open, Role::High, Role::Low, Role::Close};
    static const char* const names[4] = {"open", "high", "low", "close"};
    int present = 0;
    for (int p = 0; p < 4; ++p) present += at(prices[p]) >= 0;
    for (int p = 0; p < 4; ++p) {
      if (at(prices[p]) < 0 && present == 3) {
        // The other three are there by name: the file holds no such prices, and naming columns
        // would not give them.
        std::string others;
        for (int q = 0; q < 4; ++q)
          if (q != p) others += std::string(others.empty() ? "" : q == 3 || (q == 2 && p == 3) ? " and " : ", ") + names[q];
        why = "the header names " + others + " but no " + names[p] + " prices: a bar needs all four";
        return false;
      }
      if (at(prices[p]) < 0) {
        why = std::string("the header has no '") + names[p] + "' column";
        return false;
      }
      layout.priceColumn[p] = at(prices[p]);
    }
  }
  namedTime = true;
  if (givenRole[static_cast<int>(Role::DateTime)]) {
    // --columns time=NAME alone: that column is the whole time, whatever others the header names.
    layout.dateColumn = at(Role::DateTime);
    layout.timeColumn = -1;
  } else if (at(Role::Date) >= 0) {
    layout.dateColumn = at(Role::Date);
    layout.timeColumn = at(Role::Clock);
  } else if (at(Role::DateTime) >= 0 || at(Role::Clock) >= 0) {
    layout.dateColumn = at(Role::DateTime) >= 0 ? at(Role::DateTime) : at(Role::Clock);
  } else {
    // No column is named as a date: a dataframe's unnamed index holds it (",Open,High,..."),
    // else the first column that holds nothing else.
    namedTime = false;
    auto taken = [&](int i) {
      for (int slot = 0; slot < RoleCount; ++slot)
        if (column[slot] == i && slot != static_cast<int>(Role::Index)) return true;
      return false;
    };
    int date = -1;
    for (int i = 0; i < count && date < 0; ++i)
      if (roles[i] == Role::Index && !taken(i)) date = i;
    for (int i = 0; i < count && date < 0; ++i)
      if (!taken(i)) date = i;
    if (date < 0) {
      why = "the header has no date or time column";
      return false;
    }
    layout.dateColumn = date;
  }
  layout.volumeColumn = at(Role::Volume);
  layout.volumesLeft.clear();
  if (layout.volumeColumn >= 0 && !layout.ticks && !givenRole[static_cast<int>(Role::Volume)] &&
      NormalName(fields[layout.volumeColumn].begin, fields[layout.volumeColumn].end) == "amount") {
    // Beside bars, "amount" is what was traded in money (a Chinese export's turnover beside its
    // count of trades), not their volume; in a file of trades it is a trade's size.
    layout.volumesLeft = "'" + EscapeForMessage(fields[layout.volumeColumn].begin, fields[layout.volumeColumn].end, 40) +
                         "' left: beside bars an amount is a turnover, no volume; --columns volume=" +
                         std::to_string(layout.volumeColumn + 1) + " takes it";
    layout.volumeColumn = -1;
  }
  if (layout.volumeColumn >= 0 && !givenRole[static_cast<int>(Role::Volume)]) {
    // Other volumes as likely as the one taken (base and quote, "Volume BTC" and "Volume USD"):
    // named, with the option that takes each.
    const int taken = ranks[static_cast<size_t>(layout.volumeColumn)];
    for (int i = 0; i < count; ++i) {
      if (i == layout.volumeColumn || roles[i] != Role::Volume || ranks[i] != taken ||
          sides[i] != sides[static_cast<size_t>(layout.volumeColumn)])
        continue;
      layout.volumesLeft += std::string(layout.volumesLeft.empty() ? "the first of the volumes taken; left " : ", ") +
                            "'" + EscapeForMessage(fields[i].begin, fields[i].end, 40) + "', which --columns volume=" +
                            std::to_string(i + 1) + " takes";
    }
  }
  if (layout.volumeColumn < 0 && at(Role::UpVolume) >= 0 && at(Role::DownVolume) >= 0) {
    // Up and down volume (of a trading platform's export): the bar's volume is their sum.
    layout.volumeColumn = at(Role::UpVolume);
    layout.volumeColumn2 = at(Role::DownVolume);
  }
  describeSets();
  return true;
}

// The columns of a line without a header, by their places (and by --columns numbers).
bool MapPositions(const std::vector<Field>& fields, const ColumnChoice& chosen, ChartLayout& layout, std::string& why) {
  const size_t count = fields.size();
  const Field& first = fields[0];
  const char* dateEnd = DateEnd(first);
  const size_t digits = static_cast<size_t>(dateEnd - first.begin);
  const bool compact = (digits == 8 || digits == 6) && AllDigits(first.begin, dateEnd);
  size_t next = 1;
  layout.dateColumn = 0;
  layout.timeColumn = -1;
  if (dateEnd == first.end && count > 1 && IsClockField(fields[1], compact)) {
    layout.timeColumn = 1;
    next = 2;
  }
  // Between the time and the prices: fields that are no prices (the time again in another
  // form, a symbol such as "BTC/USDT") are passed over, not taken as the open.
  auto noPrice = [&](const Field& field) {
    if (field.begin == field.end) return false;
    DateForm form;
    double value = 0;
    if (FormOf(field, form)) return !IsDigit(*field.begin) || IsUnixTime(form.order) || form.separator != 0;
    return !ParseNumber(field, false, value) && !ParseNumber(field, true, value);
  };
  while (next < count && count - next > 2 && noPrice(fields[next])) ++next;
  if (count == next + 2 || count == next + 3) {
    // A date and two or three numbers: time, bid, ask and a volume, as tick files are.
    layout.ticks = true;
    for (int& p : layout.priceColumn) p = static_cast<int>(next);
    layout.askColumn = static_cast<int>(next + 1);
  } else if (count >= next + 4) {
    for (int p = 0; p < 4; ++p) layout.priceColumn[p] = static_cast<int>(next) + p;
    if (count > next + 4) layout.volumeColumn = static_cast<int>(next) + 4;
  } else if (count == next + 1) {
    // A time and one number: trades (or index values), each a tick of one price; or, where the
    // rows are a minute or more apart, each row a bar of that price (told once the times are read).
    layout.ticks = layout.trades = true;
    for (int& p : layout.priceColumn) p = static_cast<int>(next);
  } else if (!chosen.any) {
    why = "a line without a header needs a date, open, high, low and close";
    return false;
  }
  if (chosen.any) {
    for (int k = 0; k < 9; ++k) {
      if (!chosen.given[k]) continue;
      if (chosen.number[k] == 0) {
        why = "--columns " + std::string(ColumnKeys[k]) + "=" + chosen.name[k] +
              ": the file has no header, so its columns are given by number";
        return false;
      }
      const int c = chosen.number[k] - 1;
      switch (k) {
        case KTime: (chosen.given[KDate] ? layout.timeColumn : layout.dateColumn) = c; break;
        case KDate: layout.dateColumn = c; break;
        case KOpen: case KHigh: case KLow: case KClose: layout.ticks = false, layout.priceColumn[k - KOpen] = c; break;
        case KVolume: layout.volumeColumn = c; break;
        case KBid: layout.ticks = true; for (int& p : layout.priceColumn) p = c; break;
        case KAsk: layout.askColumn = c; break;
      }
    }
    if (chosen.given[KTime] && !chosen.given[KDate] && layout.timeColumn == 1 && layout.dateColumn != 0)
      layout.timeColumn = -1;
    if (chosen.price) {
      // price=: trades, each row one price.
      layout.ticks = layout.trades = true;
      for (int& p : layout.priceColumn) p = chosen.number[KClose] - 1;
      layout.askColumn = -1;
    }
  }
  return true;
}

// Whether a line reads as a header (its names map) or as a bar (its first field is a date).
bool ReadsAs(const std::string& line, const ColumnChoice& chosen, ChartLayout& layout, bool& namedTime,
             std::string& why) {
  layout.separator = SeparatorOf(line);
  if (layout.separator == 0) {
    why = "no separator (',', ';' or tab)";
    return false;
  }
  const std::vector<Field> fields = Split(line, layout.separator);
  DateForm named;
  layout.header = !(fields[0].begin < fields[0].end && IsDigit(*fields[0].begin)) &&
                  !(FormOf(fields[0], named) && named.order == DateOrder::Named);
  // A line that holds a date ("30-07-25") or a time of day ("18:52:52") is a bar, whatever its
  // first field (a symbol first, "TCS-BSE,30-07-25,18:52:52,..."): no header names a column so.
  for (size_t i = 1; i < fields.size() && layout.header; ++i) {
    DateForm form;
    const bool dated = FormOf(fields[i], form) && (form.separator != 0 || form.order == DateOrder::Named);
    const bool clock = fields[i].size() >= 5 && IsDigit(*fields[i].begin) && IsClockField(fields[i], false);
    if (dated || clock) layout.header = false;
  }
  if (layout.header) return MapHeader(fields, chosen, layout, namedTime, why);
  namedTime = chosen.given[KTime] || chosen.given[KDate];
  if (!MapPositions(fields, chosen, layout, why)) return false;
  DateForm form;
  if (static_cast<size_t>(layout.dateColumn) >= fields.size() || !FormOf(fields[layout.dateColumn], form)) {
    why = "the first field is no date of a known form";
    // Another field is one (a symbol first): the columns by number read it.
    for (size_t i = 1; i < fields.size(); ++i)
      if (FormOf(fields[i], form) && (form.separator != 0 || form.order == DateOrder::Named)) {
        why += ", but field " + std::to_string(i + 1) + " " + Show(fields[i]) +
               " is: name the columns by number with " + ColumnsUsage();
        break;
      }
    return false;
  }
  return true;
}

// The time a layout reads from one row, in the form the row's own date field has; false where
// the row holds no date and time of day of a known form.
bool RowTime(const std::vector<Field>& fields, const ChartLayout& layout, DateForm& form, int64_t& second) {
  if (static_cast<size_t>(std::max(layout.dateColumn, layout.timeColumn)) >= fields.size()) return false;
  if (!FormOf(fields[layout.dateColumn], form)) return false;
  // Slashed and dotted dates whose second number is above 12 have the month first.
  if (form.order == DateOrder::Dmy && form.monthFirst) form.order = DateOrder::Mdy;
  return ParseBarTime(fields[layout.dateColumn], layout.timeColumn >= 0 ? &fields[layout.timeColumn] : nullptr,
                      form.order, second);
}

// How many of `rows` a layout reads: the date and time of day valid in the date's own form, and
// the four prices numbers. A column reads its dates in one form: the rows of the form most of
// them have are counted, so that a column whose form changes part-way reads fewer rows than one
// that keeps its form. Readings of a header are compared by it.
size_t RowsRead(const std::vector<std::string>& rows, const ChartLayout& layout) {
  struct Count {
    DateOrder order;
    bool shortYear;
    char separator;
    size_t rows;
  };
  std::vector<Count> counts;
  for (const std::string& row : rows) {
    const std::vector<Field> fields = Split(row, layout.separator);
    const int widest = std::max({layout.dateColumn, layout.timeColumn, layout.priceColumn[0], layout.priceColumn[1],
                                 layout.priceColumn[2], layout.priceColumn[3]});
    if (static_cast<size_t>(widest) >= fields.size()) continue;
    DateForm form;
    int64_t second = 0;
    if (!RowTime(fields, layout, form, second)) continue;
    bool prices = true;
    for (int p = 0; p < 4 && prices; ++p) {
      double value = 0;
      const Field& f = fields[layout.priceColumn[p]];
      prices = ParseNumber(f, false, value) || ParseNumber(f, true, value);
    }
    if (!prices) continue;
    // Day and month in either order are one form: which comes first is told apart later.
    const DateOrder order = form.order == DateOrder::Mdy ? DateOrder::Dmy : form.order;
    auto same = std::find_if(counts.begin(), counts.end(), [&](const Count& c) {
      return c.order == order && c.shortYear == form.shortYear && c.separator == form.separator;
    });
    if (same == counts.end()) counts.push_back({order, form.shortYear, form.separator, 1});
    else ++same->rows;
  }
  size_t read = 0;
  for (const Count& c : counts) read = std::max(read, c.rows);
  return read;
}

// Whether two readings of the time give the same time on every row that both read, and both
// read one row at least: then the one that reads more rows is the same clock read further.
bool SameTimes(const std::vector<std::string>& rows, const ChartLayout& a, const ChartLayout& b) {
  size_t both = 0;
  for (const std::string& row : rows) {
    const std::vector<Field> fields = Split(row, a.separator);
    DateForm form;
    int64_t first = 0, second = 0;
    if (!RowTime(fields, a, form, first) || !RowTime(fields, b, form, second)) continue;
    if (first != second) return false;
    ++both;
  }
  return both > 0;
}

// A header that names one field fewer than its rows have (a dataframe's index left unnamed,
// a time of day after the date that the header does not name): the readings with the unnamed
// field in each place are scored on the rows after the header, and the best is taken; the
// header as it stands wins a tie. `line` is the header; false when no reading is better.
bool UnnamedField(const std::string& line, const std::vector<std::string>& rows, const ColumnChoice& chosen,
                  ChartLayout& layout, bool& namedTime, size_t ownRead) {
  const char separator = SeparatorOf(line);
  if (separator == 0 || rows.empty()) return false;
  const std::vector<Field> names = Split(line, separator);
  size_t longer = 0;
  for (const std::string& row : rows) longer += Split(row, separator).size() == names.size() + 1;
  if (longer * 2 <= rows.size()) return false;
  size_t best = ownRead;
  bool found = false;
  for (size_t k = 0; k <= names.size(); ++k) {
    std::string header;
    for (size_t i = 0; i <= names.size(); ++i) {
      if (i > 0) header += separator;
      if (i == k) header += k == 0 ? "" : "Time";
      else header.append(names[i < k ? i : i - 1].begin, names[i < k ? i : i - 1].end);
    }
    ChartLayout candidate;
    bool named = false;
    std::string why;
    std::vector<Field> fields = Split(header, separator);
    candidate.separator = separator;
    candidate.header = true;
    if (!MapHeader(fields, chosen, candidate, named, why)) continue;
    if (k > 0 && candidate.timeColumn != static_cast<int>(k) && candidate.dateColumn != static_cast<int>(k)) continue;
    const size_t read = RowsRead(rows, candidate);
    if (read > best) {
      best = read, found = true;
      layout = candidate;
      layout.names[k] = "";
      layout.unnamedColumn = static_cast<int>(k);
      namedTime = named;
    }
  }
  return found;
}

// Counts how often a run of times changes direction (equal times aside).
struct DirectionChanges {
  size_t changes = 0;
  int direction = 0;
  int64_t last = 0;
  bool have = false;
  void Add(int64_t second) {
    if (have && second != last) {
      const int step = second > last ? 1 : -1;
      changes += direction != 0 && step != direction;
      direction = step;
    }
    last = second, have = true;
  }
};

// How often the times a layout reads from `rows` change direction.
size_t Turns(const std::vector<std::string>& rows, const ChartLayout& layout) {
  DirectionChanges turns;
  for (const std::string& row : rows) {
    const std::vector<Field> fields = Split(row, layout.separator);
    DateForm form;
    int64_t second = 0;
    if (RowTime(fields, layout, form, second)) turns.Add(second);
  }
  return turns.changes;
}

// Where the columns the header names as the time read none of the rows (a column "data" of
// text times beside "time" of Unix seconds, taken as a date and a time of day), each column
// named as a time or a date is scored alone, and the one that reads most rows is taken.
void ChooseTimeColumns(const std::vector<std::string>& rows, const std::vector<std::string>& every,
                       const ColumnChoice& chosen, ChartLayout& layout, bool& namedTime) {
  if (rows.empty() || chosen.given[KTime] || chosen.given[KDate]) return;
  const size_t own = RowsRead(rows, layout);
  if (own == rows.size()) {
    // Every row read, but a chart runs one way: where the sampled times turn back and forth
    // (a date text broken in the file's tail), another time column that reads every row and
    // runs one way is the time.
    const size_t turns = Turns(every, layout);
    if (turns == 0) return;
    for (size_t c = 0; c < layout.names.size(); ++c) {
      int rank = 0;
      const Role role = RoleOf(NormalName(layout.names[c].data(), layout.names[c].data() + layout.names[c].size()), rank);
      if (role != Role::Date && role != Role::DateTime && role != Role::Clock) continue;
      ChartLayout candidate = layout;
      candidate.dateColumn = static_cast<int>(c), candidate.timeColumn = -1;
      if (candidate.dateColumn == layout.dateColumn || RowsRead(every, candidate) != RowsRead(every, layout) ||
          Turns(every, candidate) != 0)
        continue;
      candidate.timeNote = "the time read from " + candidate.ColumnName(static_cast<int>(c)) +
                           ", whose sampled times run one way (those of " + layout.ColumnName(layout.dateColumn) +
                           " turn back " + std::to_string(turns) + (turns == 1 ? " time)" : " times)");
      layout = candidate;
      namedTime = true;
      return;
    }
    return;
  }
  // Where the named columns read most rows, another column is taken only if it gives the same
  // time on every row that both read (a Unix time beside a text time that changes its form
  // part-way); a column of another clock, or a date alone beside a time of day, is no other
  // reading of the same times.
  const bool ownReadsMost = own * 2 > rows.size();
  ChartLayout best = layout;
  size_t bestRead = own;
  int runnerUp = -1;
  for (size_t c = 0; c < layout.names.size(); ++c) {
    int rank = 0;
    const Role role = RoleOf(NormalName(layout.names[c].data(), layout.names[c].data() + layout.names[c].size()), rank);
    if (role != Role::Date && role != Role::DateTime && role != Role::Clock && role != Role::Index) continue;
    ChartLayout candidate = layout;
    candidate.dateColumn = static_cast<int>(c), candidate.timeColumn = -1;
    if (candidate.dateColumn == layout.dateColumn && layout.timeColumn < 0) continue;
    const size_t read = RowsRead(rows, candidate);
    if (read <= own || (ownReadsMost && !SameTimes(rows, layout, candidate))) continue;
    if (read > bestRead) best = candidate, bestRead = read, runnerUp = -1;
    else if (read == bestRead && runnerUp < 0) runnerUp = static_cast<int>(c);
  }
  if (bestRead == own) return;
  best.timeNote = "the time read from " + best.ColumnName(best.dateColumn) + " alone (" + std::to_string(bestRead) +
                  " of " + std::to_string(rows.size()) + " rows; as the header names them, " +
                  (layout.timeColumn >= 0 ? "date and time read " : layout.ColumnName(layout.dateColumn) + " reads ") +
                  std::to_string(own) + ")";
  // A reading as good: named, with the option that takes it.
  if (runnerUp >= 0)
    best.timeNote += "; " + best.ColumnName(runnerUp) + " reads as many rows: --columns time=" +
                     std::to_string(runnerUp + 1) + " takes it";
  layout = best;
  namedTime = true;
}

// How many of `rows` give the same time as the row read before them under a layout.
size_t RepeatedTimes(const std::vector<std::string>& rows, const ChartLayout& layout) {
  size_t repeats = 0;
  bool have = false;
  int64_t last = 0;
  for (const std::string& row : rows) {
    const std::vector<Field> fields = Split(row, layout.separator);
    DateForm form;
    int64_t second = 0;
    if (!RowTime(fields, layout, form, second)) continue;
    repeats += have && second == last;
    last = second, have = true;
  }
  return repeats;
}

// A date column that holds dates alone is completed by another column of the sample, whatever
// its name: one whose values are times of day ("Time", "Timestamp", "Hour", "Heure (UTC)") is
// joined to the dates as one time; one whose values are whole times (Unix times, dates with a
// time of day) and fall on the same days as the dates, within a day for zones, is taken as the
// time instead (a "time" of Unix milliseconds beside a "timeDate" of dates alone). Decided by
// the sample: the reading that gives the fewest rows the time of the row before is taken, where
// it gives fewer than the dates alone (every minute of a day would be a "correction" of the
// first); a joined time of day wins a tie.
void CompleteDates(const std::vector<std::string>& rows, const ColumnChoice& chosen, ChartLayout& layout,
                   bool& namedTime) {
  if (rows.size() < 2 || layout.timeColumn >= 0 || chosen.given[KTime]) return;
  const size_t date = static_cast<size_t>(layout.dateColumn);
  bool compact = true;
  size_t dated = 0;
  for (const std::string& row : rows) {
    const std::vector<Field> fields = Split(row, layout.separator);
    if (date >= fields.size()) continue;
    DateForm form;
    const Field& f = fields[date];
    if (!FormOf(f, form) || IsUnixTime(form.order) || DateEnd(f) != f.end) return;  // a time inside, or none
    compact = compact && form.order == DateOrder::Compact;
    ++dated;
  }
  if (dated < 2) return;
  const size_t alone = RepeatedTimes(rows, layout);
  if (alone == 0) return;
  // Whether a column holds whole times on the days of the date column, on nearly every row.
  auto wholeTimes = [&](size_t c) {
    ChartLayout own = layout;
    own.dateColumn = static_cast<int>(c);
    size_t present = 0, agreeing = 0;
    for (const std::string& row : rows) {
      const std::vector<Field> fields = Split(row, layout.separator);
      if (c >= fields.size() || date >= fields.size()) continue;
      ++present;
      DateForm form;
      const Field& f = fields[c];
      int64_t whole = 0, day = 0;
      if (!FormOf(f, form) || (!IsUnixTime(form.order) && DateEnd(f) == f.end)) continue;
      if (!RowTime(fields, own, form, whole) || !RowTime(fields, layout, form, day)) continue;
      const int64_t apart = whole - day;
      if (apart < -86400 || apart >= 2 * 86400) return false;  // another day: no time of these dates
      ++agreeing;
    }
    return present >= 2 && agreeing * 10 >= present * 9;
  };
  size_t best = alone;
  int bestColumn = -1;
  bool bestJoins = false;
  const size_t width = Split(rows[0], layout.separator).size();
  for (size_t c = 0; c < width; ++c) {
    if (layout.Reads(static_cast<int>(c))) continue;
    size_t clocks = 0, present = 0;
    for (const std::string& row : rows) {
      const std::vector<Field> fields = Split(row, layout.separator);
      if (c >= fields.size()) continue;
      ++present;
      clocks += IsClockField(fields[c], compact);
    }
    ChartLayout candidate = layout;
    bool joins = present >= 2 && clocks * 10 >= present * 9;  // nearly every row a time of day
    if (joins) candidate.timeColumn = static_cast<int>(c);
    else if (wholeTimes(c)) candidate.dateColumn = static_cast<int>(c);
    else continue;
    if (RowsRead(rows, candidate) < RowsRead(rows, layout)) continue;
    const size_t repeats = RepeatedTimes(rows, candidate);
    if (repeats < best || (repeats == best && bestColumn >= 0 && joins && !bestJoins))
      best = repeats, bestColumn = static_cast<int>(c), bestJoins = joins;
  }
  if (bestColumn < 0) return;
  const std::string counts = "(by the dates alone, " + std::to_string(alone) + " of " + std::to_string(rows.size()) +
                             " sampled rows repeat the time of the row before; " +
                             (bestJoins ? "joined, " : "so read, ") + std::to_string(best) + ")";
  if (bestJoins) {
    layout.timeNote = "the time of day from " + layout.ColumnName(bestColumn) + " joined to the dates of " +
                      layout.ColumnName(layout.dateColumn) + " " + counts;
    layout.timeColumn = bestColumn;
    return;
  }
  layout.timeNote = "the time read from " + layout.ColumnName(bestColumn) + ", whose times fall on the dates of " +
                    layout.ColumnName(layout.dateColumn) + " " + counts;
  layout.dateColumn = bestColumn;
  namedTime = true;
}

// Two digits in each place ("09/04/17") may be day, month, year; month, day, year; or year,
// month, day. A file runs one way: where the dates of the first lines, read day or month first,
// turn back and forth (2017-04-09, 2030-04-09, then 2004-05-09) and read year first run one
// way throughout, they are year first.
void YearFirstShortDates(const std::vector<std::string>& lines, size_t from, const SampleParts& parts,
                         ChartLayout& layout) {
  if (!layout.shortYear || (layout.order != DateOrder::Dmy && layout.order != DateOrder::Mdy)) return;
  const size_t head = std::min(parts.head, lines.size());
  // How often the first lines' times change direction under an order; SIZE_MAX where a line
  // does not read.
  auto turns = [&](DateOrder order) {
    DirectionChanges counted;
    for (size_t i = from; i < lines.size(); ++i) {
      const std::vector<Field> fields = Split(lines[i], layout.separator);
      if (static_cast<size_t>(std::max(layout.dateColumn, layout.timeColumn)) >= fields.size()) continue;
      const Field& date = fields[layout.dateColumn];
      DateGroups g;
      const char* at = date.begin;
      if (!ReadDateGroups(at, date.end, g) || g.digits[0] != 2 || g.digits[1] != 2 || g.digits[2] != 2) return SIZE_MAX;
      int64_t second = 0;
      if (!ParseBarTime(date, layout.timeColumn >= 0 ? &fields[layout.timeColumn] : nullptr, order, second))
        return SIZE_MAX;
      if (i < head) counted.Add(second);  // the later samples are read, but are not next to each other
    }
    return counted.changes;
  };
  const size_t own = turns(layout.order), yearFirst = turns(DateOrder::YmdShort);
  if (yearFirst != 0 || own == 0) return;
  layout.orderNote = "year first: read " + std::string(layout.order == DateOrder::Dmy ? "day" : "month") +
                     " first, the first lines' dates " +
                     (own == SIZE_MAX ? std::string("do not all read")
                      : own == 1 ? std::string("turn back once") : "turn back " + std::to_string(own) + " times") +
                     "; year first, they run one way";
  layout.order = DateOrder::YmdShort;
  layout.orderPending = false;
}

// Whether a time is the last millisecond of a minute: "00:14:59.999", "23:59:59.999000+01:00",
// or a Unix time in milliseconds that is.
bool LastMillisecond(const Field& field) {
  const char* mark = static_cast<const char*>(std::memchr(field.begin, '.', field.size()));
  if (mark == nullptr) {
    if (!AllDigits(field.begin, field.end) || field.size() != 13) return false;  // milliseconds
    uint64_t value = 0;
    for (const char* p = field.begin; p < field.end; ++p) value = value * 10 + static_cast<uint64_t>(*p - '0');
    return value % 60000 == 59999;
  }
  if (mark - field.begin < 3 || std::memcmp(mark - 3, ":59", 3) != 0) return false;
  const char* p = mark + 1;
  int nines = 0;
  while (p < field.end && *p == '9') ++p, ++nines;
  while (p < field.end && *p == '0') ++p;
  return nines >= 3 && (p == field.end || *p == '+' || *p == '-' || *p == 'Z' || *p == ' ');
}

// A time column named as the bars' closing ("close_time", "close_datetime", "end") whose every
// sampled value is the last millisecond of a minute holds closing times.
bool ClosingTimes(const std::vector<std::string>& rows, const ChartLayout& layout) {
  if (layout.timeColumn >= 0 || rows.empty() || static_cast<size_t>(layout.dateColumn) >= layout.names.size()) return false;
  const std::string& raw = layout.names[static_cast<size_t>(layout.dateColumn)];
  const std::string name = NormalName(raw.data(), raw.data() + raw.size());
  if (name.find("close") == std::string::npos && name.rfind("end", 0) != 0) return false;
  size_t seen = 0;
  for (const std::string& row : rows) {
    const std::vector<Field> fields = Split(row, layout.separator);
    if (static_cast<size_t>(layout.dateColumn) >= fields.size()) continue;
    if (!LastMillisecond(fields[layout.dateColumn])) return false;
    ++seen;
  }
  return seen >= 2;
}

// How the date column writes dates, from the values of the sample. A line whose date is of no
// known form is left to be reported with its number when the bars are read.
// `parts`: where the lines from `parts.head` on come from (the samples of the middle and the end),
// for the note that says which line told day and month apart.
bool DetectOrder(const std::vector<std::string>& lines, size_t from, const SampleParts& parts, ChartLayout& layout,
                 LayoutError& error) {
  bool dayFirst = false, monthFirst = false, decided = false;
  std::string told;
  size_t firstBad = lines.size();
  std::string badValue;
  for (size_t i = from; i < lines.size(); ++i) {
    const std::vector<Field> fields = Split(lines[i], layout.separator);
    if (fields.size() <= static_cast<size_t>(layout.dateColumn)) continue;
    DateForm form;
    if (!FormOf(fields[layout.dateColumn], form)) {
      if (firstBad == lines.size()) firstBad = i, badValue = Show(fields[layout.dateColumn]);
      continue;
    }
    if (form.separator) layout.dateSeparator = form.separator;
    if ((form.dayFirst || form.monthFirst) && !dayFirst && !monthFirst)
      told = Show(fields[layout.dateColumn]) + (i < parts.head ? std::string(" at the start")
                                                : std::string(" in the sample from ") + parts.Where(i));
    dayFirst = dayFirst || form.dayFirst;
    monthFirst = monthFirst || form.monthFirst;
    // Unix times of other units are one form: each value's unit is told by its digits.
    const bool unixBoth = decided && IsUnixTime(form.order) && IsUnixTime(layout.order);
    if (decided && ((form.order != layout.order && !unixBoth) || form.shortYear != layout.shortYear)) {
      error = {i, "the dates change their form between lines", false};
      return false;
    }
    if (!unixBoth) layout.order = form.order;
    layout.shortYear = form.shortYear;
    // Undecided so far: read day first (the rule for dotted dates) until a value decides;
    // slashed dates that never decide are an error at the end.
    if (form.order == DateOrder::Dmy && !dayFirst && !monthFirst) layout.orderPending = true;
    decided = true;
  }
  if (!decided && from < lines.size()) {
    if (firstBad < lines.size()) error = {firstBad, badValue + " is not a date of a known form", true};
    else error = {from, "no line with a date", true};
    return false;
  }
  if (dayFirst && monthFirst) {
    error = {from, "some dates have a day above 12 first, others second", false};
    return false;
  }
  if (layout.order == DateOrder::Dmy) {
    if (monthFirst) layout.order = DateOrder::Mdy;
    if (dayFirst || monthFirst) layout.orderPending = false;
    if ((dayFirst || monthFirst) && told.find(" in the sample from ") != std::string::npos)
      layout.orderNote = (monthFirst ? "month first, as " : "day first, as ") + told + " shows";
  }
  YearFirstShortDates(lines, from, parts, layout);
  return true;
}

// --format unix or unix-ms: the column must be named as a time, or hold times that could be
// meant (after 1971, before 2100, in order), not a count such as a volume.
bool CheckUnixColumn(const std::vector<std::string>& lines, size_t from, bool namedTime, ChartLayout& layout,
                     LayoutError& error) {
  const std::string given = layout.orderGiven ? std::string("--format ") +
                            (layout.order == DateOrder::UnixMillis ? "unix-ms: " : "unix: ") : std::string();
  if (namedTime) return true;
  // In seconds, each value's unit told by its digits; from 1971 to 2100.
  constexpr int64_t UnixEpochSecond = 25569LL * 86400;
  const int64_t low = UnixEpochSecond + 31536000LL, high = UnixEpochSecond + 4102444800LL;
  int64_t previous = -1;
  int direction = 0;
  size_t rows = 0, bad = 0, firstBad = 0;
  std::string badValue;
  for (size_t i = from; i < lines.size(); ++i) {
    const std::vector<Field> fields = Split(lines[i], layout.separator);
    if (fields.size() <= static_cast<size_t>(layout.dateColumn)) continue;
    const Field& field = fields[layout.dateColumn];
    int64_t value = 0;
    bool ok = ParseBarTime(field, nullptr, DateOrder::UnixSeconds, value) && value >= low && value < high;
    if (ok && previous >= 0) {
      const int step = value > previous ? 1 : value < previous ? -1 : 0;
      // Two rows of one time (ticks of one second) are no sign of a count.
      ok = step == 0 || direction == 0 || step == direction;
      if (step != 0) direction = step;
    }
    ++rows;
    if (!ok) {
      if (bad++ == 0) firstBad = i, badValue = Show(field);
      continue;
    }
    previous = value;
  }
  if (bad == 0) return true;
  const bool named = layout.header && static_cast<size_t>(layout.dateColumn) < layout.names.size() &&
                     !layout.names[static_cast<size_t>(layout.dateColumn)].empty();
  const std::string column = named ? "column '" + layout.ColumnName(layout.dateColumn) + "'"
                                   : "column " + std::to_string(layout.dateColumn + 1);
  if (bad * 4 < rows) {
    // The other lines hold Unix times in order: this one is damaged, and naming the column
    // would not read it.
    error = {firstBad, given + badValue + " in " + column + " is no Unix time in order (1971 to 2100), as the " +
                           std::to_string(rows - bad) + " other lines' are: the line is damaged", false};
    return false;
  }
  error = {firstBad, given + column + " is not named as a time and " + badValue +
                         " is no Unix time in order (1971 to 2100); name the time column with --columns time=NAME",
           false};
  return false;
}

// The decimal mark, once for the file, from every price and volume of the sample.
bool DetectDecimal(const std::vector<std::string>& lines, size_t from, const LayoutOptions& options,
                   ChartLayout& layout, LayoutError& error) {
  if (options.decimal != 0) {
    layout.decimalComma = options.decimal == ',';
    layout.decimalGiven = true;
    return true;
  }
  std::vector<int> columns(layout.priceColumn, layout.priceColumn + 4);
  if (layout.volumeColumn >= 0) columns.push_back(layout.volumeColumn);
  if (layout.askColumn >= 0) columns.push_back(layout.askColumn);
  struct Seen {
    size_t count = 0, line = 0;
    std::string value;
  } seen[6];
  for (size_t i = from; i < lines.size(); ++i) {
    const std::vector<Field> fields = Split(lines[i], layout.separator);
    for (int c : columns) {
      if (static_cast<size_t>(c) >= fields.size()) continue;
      const int kind = static_cast<int>(DecimalEvidence(fields[c]));
      if (seen[kind].count++ == 0) seen[kind].line = i, seen[kind].value = Show(fields[c]);
    }
  }
  const Seen& point = seen[static_cast<int>(MarkEvidence::Point)];
  const Seen& comma = seen[static_cast<int>(MarkEvidence::Comma)];
  const Seen& eitherPoint = seen[static_cast<int>(MarkEvidence::EitherPoint)];
  const Seen& eitherComma = seen[static_cast<int>(MarkEvidence::EitherComma)];
  const bool ungrouped = seen[static_cast<int>(MarkEvidence::Ungrouped)].count > 0;
  const std::string ask = "; give --decimal . or --decimal ,";
  if (point.count && comma.count) {
    error = {std::max(point.line, comma.line), point.value + " has a decimal point and " + comma.value +
                                                   " a decimal comma: no one mark reads every number, so the file is refused; correct the numbers that differ", false};
    return false;
  }
  if (point.count || comma.count) {
    layout.decimalComma = comma.count > 0;
    return true;
  }
  // No value decides by itself. A file that writes "1037" groups no thousands, so "1.234" is
  // a decimal; in a comma-separated file a comma is no decimal mark unless a value says so.
  if (eitherPoint.count && eitherComma.count) {
    error = {eitherComma.line, "every number could have either decimal mark (" + eitherPoint.value + ", " +
                                   eitherComma.value + ")" + ask, false};
    return false;
  }
  if (eitherPoint.count && !ungrouped && layout.separator != ',') {
    error = {eitherPoint.line, "every number could have either decimal mark (" + eitherPoint.value +
                                   ": 1.234 or 1234)" + ask, false};
    return false;
  }
  if (eitherComma.count && !ungrouped) {
    error = {eitherComma.line, "every number could have either decimal mark (" + eitherComma.value +
                                   ": 1,234 or 1234)" + ask, false};
    return false;
  }
  layout.decimalComma = eitherComma.count > 0;
  return true;
}

// In a tick file without a header: the bid is the lower of the two prices. Two numbers that
// are not close to each other are no bid and ask but a price and a size: the file holds trades.
void OrderBidAsk(const std::vector<std::string>& lines, size_t from, ChartLayout& layout) {
  // The candidate pairs: each two neighbouring columns from the first after the time (a status
  // or a flag column before the prices is passed over). A pair scores the rows where both are
  // numbers within a spread of each other, a small part of the price.
  const int first = layout.priceColumn[0];
  const int last = from < lines.size() ? static_cast<int>(Split(lines[from], layout.separator).size()) - 1 : first + 1;
  int best = first;
  size_t bestClose = 0, bestFar = 0;
  for (int c = first; c + 1 <= last; ++c) {
    size_t close = 0, far = 0;
    for (size_t i = from; i < lines.size(); ++i) {
      const std::vector<Field> fields = Split(lines[i], layout.separator);
      double a = 0, b = 0;
      if (static_cast<size_t>(c + 1) >= fields.size() || !ParseNumber(fields[c], layout.decimalComma, a) ||
          !ParseNumber(fields[c + 1], layout.decimalComma, b))
        continue;
      const double size = std::max(std::fabs(a), std::fabs(b));
      size > 0 && std::fabs(a - b) <= 0.05 * size ? ++close : ++far;
    }
    if (c == first || close > bestClose) best = c, bestClose = close, bestFar = far;
  }
  if (bestFar > bestClose) {
    // No two columns are a bid and an ask: a price and a size, the file holds trades.
    layout.trades = true;
    layout.volumeColumn = first + 1;
    layout.askColumn = -1;
    return;
  }
  layout.askColumn = best + 1;
  for (int& p : layout.priceColumn) p = best;
  size_t below = 0, above = 0;
  for (size_t i = from; i < lines.size(); ++i) {
    const std::vector<Field> fields = Split(lines[i], layout.separator);
    double bid = 0, ask = 0;
    if (static_cast<size_t>(layout.askColumn) >= fields.size()) continue;
    if (!ParseNumber(fields[best], layout.decimalComma, bid) || !ParseNumber(fields[best + 1], layout.decimalComma, ask))
      continue;
    bid < ask ? ++below : bid > ask ? ++above : 0;
  }
  if (above > below) {
    std::swap(layout.priceColumn[0], layout.askColumn);
    for (int p = 1; p < 4; ++p) layout.priceColumn[p] = layout.priceColumn[0];
  }
}

// A file of one price a row: trades where the rows fall at any second (a quarter of them or
// more off the whole minute), else each row a bar whose open, high, low and close are that
// price (a series of closes, a minute or a day apart).
void RowsOrTrades(const std::vector<std::string>& lines, size_t from, ChartLayout& layout) {
  size_t off = 0, rows = 0, repeats = 0;
  int64_t last = 0;
  for (size_t i = from; i < lines.size(); ++i) {
    const std::vector<Field> fields = Split(lines[i], layout.separator);
    if (static_cast<size_t>(std::max(layout.dateColumn, layout.timeColumn)) >= fields.size()) continue;
    int64_t second = 0;
    if (!ParseBarTime(fields[layout.dateColumn], layout.timeColumn >= 0 ? &fields[layout.timeColumn] : nullptr,
                      layout.order, second))
      continue;
    repeats += rows > 0 && second == last;
    ++rows;
    off += second % 60 != 0;
    last = second;
  }
  // Trades stamped to the whole minute, several a minute, stay trades: a series of closes
  // repeats a time seldom (a line written twice), trades of one minute in a quarter of the rows
  // or more.
  if (rows > 0 && off * 4 < rows && repeats * 4 < rows) {
    layout.ticks = layout.trades = false;
    layout.askColumn = -1;
  }
}

// How many of the sampled rows each order of the four prices from `first` on fits: fits[h][l],
// the rows whose high is the price at h and whose low that at l.
struct PriceFits {
  size_t fits[4][4] = {}, rows = 0;
};

PriceFits CountPriceFits(const std::vector<std::string>& lines, size_t from, const ChartLayout& layout, int first) {
  PriceFits counted;
  for (size_t i = from; i < lines.size(); ++i) {
    const std::vector<Field> fields = Split(lines[i], layout.separator);
    if (static_cast<size_t>(first + 3) >= fields.size()) continue;
    double v[4];
    bool numbers = true;
    for (int p = 0; p < 4 && numbers; ++p) numbers = ParseNumber(fields[first + p], layout.decimalComma, v[p]);
    if (!numbers) continue;
    ++counted.rows;
    const double most = *std::max_element(v, v + 4), least = *std::min_element(v, v + 4);
    if (most != least && !(least > 0 && most <= least * 10)) continue;
    for (int h = 0; h < 4; ++h)
      for (int l = 0; l < 4; ++l)
        counted.fits[h][l] += h != l && v[h] == most && v[l] == least;
  }
  return counted;
}

// A column of zeros between a date alone and the prices, in every sampled row: the time of day
// of a daily bar written as a number ("31/12/21,0,431.56,..."), midnight, which the date alone
// gives. Passed over where the four columns after it are the prices of bars and the four from
// it are not.
bool ZeroTimeBeforePrices(const std::vector<std::string>& lines, size_t from, ChartLayout& layout, const PriceFits& own) {
  const int first = layout.priceColumn[0];
  if (layout.timeColumn >= 0 || first != layout.dateColumn + 1 || own.fits[1][2] * 2 > own.rows) return false;
  size_t zeros = 0, rows = 0;
  for (size_t i = from; i < lines.size(); ++i) {
    const std::vector<Field> fields = Split(lines[i], layout.separator);
    if (static_cast<size_t>(first + 4) >= fields.size()) continue;
    const Field& date = fields[layout.dateColumn];
    if (DateEnd(date) != date.end) return false;  // a time inside the date: this is no time
    ++rows;
    const Field& f = fields[first];
    zeros += f.size() > 0 && f.size() <= 6 && std::all_of(f.begin, f.end, [](char c) { return c == '0'; });
  }
  if (rows < 2 || zeros != rows) return false;
  const PriceFits shifted = CountPriceFits(lines, from, layout, first + 1);
  if (shifted.fits[1][2] * 2 <= shifted.rows) return false;
  for (int p = 0; p < 4; ++p) layout.priceColumn[p] = first + 1 + p;
  if (layout.volumeColumn == first + 4) {
    bool more = true;
    for (size_t i = from; i < lines.size() && more; ++i) more = Split(lines[i], layout.separator).size() > static_cast<size_t>(first + 5);
    layout.volumeColumn = more ? first + 5 : -1;
  }
  layout.priceNote = layout.ColumnName(first) + " is 0 in every sampled row, a daily bar's time of day (midnight): "
                     "passed over, the prices from " + layout.ColumnName(first + 1) + " on (open, high, low, close in " +
                     std::to_string(shifted.fits[1][2]) + " of " + std::to_string(shifted.rows) + " sampled rows)";
  return true;
}

// A file without a header writes its four prices in an order of its own (open, high, low,
// close; or high, low, open, close as some feeds reply). Decided by the sample: the order under
// which the high is the greatest and the low the least of the four in most rows (and the four
// lie within a factor of ten of each other, as one bar's prices do; a size or a running volume
// beside a price does not) is taken; open, high, low, close wins a tie. Where no order fits
// most rows, or two other orders fit as well, the file is refused, naming --columns.
bool DecidePriceOrder(const std::vector<std::string>& lines, size_t from, ChartLayout& layout, LayoutError& error) {
  const int first = layout.priceColumn[0];
  for (int p = 1; p < 4; ++p)
    if (layout.priceColumn[p] != first + p) return true;  // not four columns side by side
  const PriceFits counted = CountPriceFits(lines, from, layout, first);
  if (ZeroTimeBeforePrices(lines, from, layout, counted)) return true;
  const auto& fits = counted.fits;
  const size_t rows = counted.rows;
  if (rows == 0) return true;
  int bestH = 1, bestL = 2;
  bool tie = false;
  for (int h = 0; h < 4; ++h)
    for (int l = 0; l < 4; ++l) {
      if (h == l || (h == 1 && l == 2)) continue;
      if (fits[h][l] > fits[bestH][bestL]) bestH = h, bestL = l, tie = false;
      else if (fits[h][l] == fits[bestH][bestL] && !(bestH == 1 && bestL == 2)) tie = true;
    }
  auto option = [&](int h, int l) {
    int rest[2], n = 0;
    for (int p = 0; p < 4; ++p)
      if (p != h && p != l) rest[n++] = p;
    auto at = [&](int p) { return std::to_string(first + p + 1); };
    return "--columns open=" + at(rest[0]) + ",high=" + at(h) + ",low=" + at(l) + ",close=" + at(rest[1]);
  };
  const std::string span = "columns " + std::to_string(first + 1) + " to " + std::to_string(first + 4);
  if (fits[bestH][bestL] * 2 <= rows || (tie && !(bestH == 1 && bestL == 2))) {
    error = {from, "in no one order of the four prices (" + span + ") is the high the greatest and the low the least "
                   "of them in most of the " + std::to_string(rows) + " sampled rows (in the order open, high, low, close: " +
                   std::to_string(fits[1][2]) + " of them" + (tie ? "; two other orders fit as well" : "") +
                   "): these are not the prices of bars in a known order; name the columns with " + ColumnsUsage(),
             false};
    return false;
  }
  if (bestH == 1 && bestL == 2) return true;
  int rest[2], n = 0;
  for (int p = 0; p < 4; ++p)
    if (p != bestH && p != bestL) rest[n++] = p;
  layout.priceColumn[0] = first + rest[0];
  layout.priceColumn[1] = first + bestH;
  layout.priceColumn[2] = first + bestL;
  layout.priceColumn[3] = first + rest[1];
  layout.priceNote = "the prices' order told from the sample: the high the greatest and the low the least in " +
                     std::to_string(fits[bestH][bestL]) + " of " + std::to_string(rows) +
                     " sampled rows (in the order open, high, low, close: " + std::to_string(fits[1][2]) + "); the open taken before the close (" +
                     option(bestH, bestL) + " as read)";
  return true;
}

// A column of text whose value changes from row to row among a few values that come back (A,
// B, A): several instruments' rows interleaved in one file, where a chart is one instrument's.
// Told apart from a column of sides or trade conditions (which interleave too) by its name
// (a symbol, a ticker, an instrument) or by the prices: each value's prices lie apart from the
// others' by more than a twentieth (the trades at the bid and at the ask of one instrument lie a
// spread apart, two instruments' prices far more). The file is refused, naming the column and its values.
bool SeveralInstruments(const std::vector<std::string>& lines, size_t from, size_t head, ChartLayout& layout,
                        LayoutError& error) {
  if (!layout.header || lines.size() < from + 3) return true;
  const size_t width = layout.names.size();
  auto used = [&](size_t c) {
    const int i = static_cast<int>(c);
    for (int p : layout.priceColumn)
      if (p == i) return true;
    return i == layout.dateColumn || i == layout.timeColumn || i == layout.volumeColumn || i == layout.askColumn;
  };
  static const char* const instrumentNames[] = {"symbol", "ticker", "instrument", "instrumentid", "tradingsymbol",
                                                "tscode", "secid", "seccode", "securityid", "contract", "ric",
                                                "isin", "sym", "tickersymbol", "pair", "instrumenttoken"};
  for (size_t c = 0; c < width; ++c) {
    if (used(c)) continue;
    struct Value {
      std::string text;
      double low, high;
    };
    std::vector<Value> values;
    size_t last = SIZE_MAX, returns = 0, rows = 0, changes = 0, pairs = 0;
    bool text = true, many = false;
    std::string previous;
    const std::string normal = NormalName(layout.names[c].data(), layout.names[c].data() + layout.names[c].size());
    // Named as an instrument: "symbol", "contractSymbol", "Ticker", ...
    bool instrument = normal.find("symbol") != std::string::npos || normal.find("contract") != std::string::npos ||
                      normal.find("ticker") != std::string::npos;
    for (const char* known : instrumentNames) instrument = instrument || normal == known;
    for (size_t i = from; i < lines.size() && text; ++i) {
      const std::vector<Field> fields = Split(lines[i], layout.separator);
      if (c >= fields.size() || static_cast<size_t>(layout.priceColumn[3]) >= fields.size()) continue;
      const Field& f = fields[c];
      double number = 0, price = 0;
      DateForm form;
      if (f.begin == f.end || ParseNumber(f, layout.decimalComma, number) || FormOf(f, form)) {
        text = false;
        break;
      }
      if (!ParseNumber(fields[layout.priceColumn[3]], layout.decimalComma, price)) continue;
      ++rows;
      const std::string value(f.begin, f.end);
      if (i < head && !previous.empty()) ++pairs, changes += value != previous;
      previous = i < head ? value : std::string();
      size_t k = 0;
      while (k < values.size() && values[k].text != value) ++k;
      const bool seen = k < values.size();
      if (!seen) {
        if (values.size() == 16) {  // many values: names or comments, not a few instruments
          many = true;
          if (!instrument) {
            text = false;
            break;
          }
          continue;  // a column named as an instrument: its changes still count
        }
        values.push_back({value, price, price});
      }
      values[k].low = std::min(values[k].low, price), values[k].high = std::max(values[k].high, price);
      // A value coming back after another, within the consecutive lines of the start.
      if (i < head && last != SIZE_MAX && last != k && seen) ++returns;
      last = i < head ? k : SIZE_MAX;
    }
    // A column named as an instrument whose value changes on most rows (an option chain: a
    // contract a row) holds many instruments' rows, whether or not a value comes back.
    const bool interleaved = text && !many && values.size() >= 2 && rows >= 3 && returns >= 2;
    if (!interleaved && text && instrument && rows >= 3 && pairs >= 2 && changes * 2 > pairs && values.size() >= 3) {
      std::string list;
      for (size_t k = 0; k < values.size() && k < 4; ++k)
        list += std::string(k ? ", " : "") + "'" + EscapeForMessage(values[k].text.data(), values[k].text.data() + values[k].text.size(), 30) + "'";
      error = {from, "the rows are of several instruments: column " + std::to_string(c + 1) + " '" +
                         layout.ColumnName(static_cast<int>(c)) + "' changes on " + std::to_string(changes) + " of " +
                         std::to_string(pairs) + " rows (" + list + (many || values.size() > 4 ? ", ..." : "") +
                         "); a chart is one instrument's: write each instrument's rows to a file of its own",
               false};
      return false;
    }
    if (!interleaved) continue;
    const bool named = instrument;
    bool apart = true;
    for (size_t a = 0; a < values.size() && apart; ++a)
      for (size_t b = a + 1; b < values.size() && apart; ++b)
        apart = values[a].high * 1.05 < values[b].low || values[b].high * 1.05 < values[a].low;
    if (!named && !apart) continue;
    std::string list;
    for (size_t k = 0; k < values.size(); ++k)
      list += std::string(k ? ", " : "") + "'" + EscapeForMessage(values[k].text.data(), values[k].text.data() + values[k].text.size(), 30) + "'";
    error = {from, "the rows of several instruments are interleaved: column " + std::to_string(c + 1) + " '" +
                       layout.ColumnName(static_cast<int>(c)) + "' holds " + list +
                       " in turn from row to row" + (apart ? ", each at prices of its own" : "") +
                       "; a chart is one instrument's: write each instrument's rows to a file of its own",
             false};
    return false;
  }
  return true;
}

// Whether a column runs up (or, newest first, down) through each day of the consecutive rows
// of the start, never the other way: a running total of the day (a feed's total volume, a tick
// log's traded volume), not the volume of a bar or the size of a trade. False where it cannot
// tell (fewer than eight pairs of rows within one day).
bool RunningTotal(const std::vector<std::string>& lines, size_t from, size_t head, const ChartLayout& layout, int column) {
  size_t rises = 0, falls = 0, pairs = 0;
  bool have = false;
  double last = 0;
  int64_t lastDay = 0;
  for (size_t i = from; i < head && i < lines.size(); ++i) {
    const std::vector<Field> fields = Split(lines[i], layout.separator);
    DateForm form;
    int64_t second = 0;
    double value = 0;
    if (static_cast<size_t>(column) >= fields.size() || !RowTime(fields, layout, form, second) ||
        !ParseNumber(fields[column], layout.decimalComma, value)) {
      have = false;
      continue;
    }
    const int64_t day = second >= 0 ? second / 86400 : -1 - (-second - 1) / 86400;
    if (have && day == lastDay) ++pairs, rises += value > last, falls += value < last;
    have = true, last = value, lastDay = day;
  }
  if (pairs < 8) return false;
  return (falls == 0 && rises * 5 >= pairs * 4) || (rises == 0 && falls * 5 >= pairs * 4);
}

// Whether a column reads 0 in every row of the start that has it as a number (at least two): a
// volume a platform writes as 0 where it has none, such as the exchange volume of a currency
// pair beside its tick volume.
bool ZeroColumn(const std::vector<std::string>& lines, size_t from, size_t head, const ChartLayout& layout, int column) {
  size_t rows = 0;
  for (size_t i = from; i < head && i < lines.size(); ++i) {
    const std::vector<Field> fields = Split(lines[i], layout.separator);
    double value = 0;
    if (static_cast<size_t>(column) >= fields.size() || !ParseNumber(fields[column], layout.decimalComma, value)) continue;
    if (value != 0) return false;
    ++rows;
  }
  return rows >= 2;
}

// A volume column that is a running total of the day gives way to a column beside it that is
// not (a feed's period volume after its total; a trade's own size where the header names one):
// the next column of a file without a header, else a column the header names as a volume or a
// size. Where none is, the total stands and the layout says so. So does a volume column of
// zeros, to a column the header names as a volume that holds some.
void NoRunningVolume(const std::vector<std::string>& lines, size_t from, size_t head, ChartLayout& layout) {
  const int taken = layout.volumeColumn;
  if (taken < 0 || layout.volumeColumn2 >= 0) return;
  const bool running = RunningTotal(lines, from, head, layout, taken);
  const bool zeros = !running && layout.header && ZeroColumn(lines, from, head, layout, taken);
  if (!running && !zeros) return;
  std::vector<int> candidates;
  if (!layout.header) {
    candidates.push_back(taken + 1);
  } else {
    for (size_t c = 0; c < layout.names.size(); ++c) {
      const std::string name = NormalName(layout.names[c].data(), layout.names[c].data() + layout.names[c].size());
      int rank = 0;
      const bool sized = RoleOf(name, rank) == Role::Volume || name.find("quantity") != std::string::npos ||
                         name.find("qty") != std::string::npos || name.find("size") != std::string::npos;
      if (sized && static_cast<int>(c) != taken) candidates.push_back(static_cast<int>(c));
    }
  }
  for (int c : candidates) {
    bool numbers = true, some = false;  // a column of zeros is no volume
    size_t rows = 0;
    for (size_t i = from; i < head && i < lines.size() && numbers; ++i) {
      const std::vector<Field> fields = Split(lines[i], layout.separator);
      double value = 0;
      numbers = static_cast<size_t>(c) < fields.size() && ParseNumber(fields[c], layout.decimalComma, value) && value >= 0;
      some = some || value > 0;
      ++rows;
    }
    bool used = c == layout.dateColumn || c == layout.timeColumn || c == layout.askColumn;
    for (int p : layout.priceColumn) used = used || p == c;
    if (!numbers || !some || rows < 2 || used || RunningTotal(lines, from, head, layout, c)) continue;
    layout.volumeNote = "the volume from " + layout.ColumnName(c) + ", as " + layout.ColumnName(taken) +
                        (zeros ? " is 0 in every row" : " runs up through each day, a running total") +
                        " (--columns volume=" + std::to_string(taken + 1) + " takes it)";
    layout.volumeColumn = c;
    return;
  }
  if (zeros) return;
  layout.volumeNote = "the volume from " + layout.ColumnName(taken) + " runs up through each day: a running total, "
                      "not each bar's own";
}

}  // namespace

std::string ChartLayout::ColumnName(int column) const {
  if (column >= 0 && static_cast<size_t>(column) < names.size() && !names[static_cast<size_t>(column)].empty())
    return EscapeForMessage(
      names[static_cast<size_t>(column)].data(), names[static_cast<size_t>(column)].data() + names[static_cast<size_t>(column)].size(), 60);
  return "column " + std::to_string(column + 1);
}

bool ChartLayout::Reads(int column) const {
  for (int p : priceColumn)
    if (p == column) return true;
  return column == dateColumn || column == timeColumn || column == volumeColumn || column == volumeColumn2 ||
         column == askColumn;
}

std::string ChartLayout::UnreadTimes(const std::string& line) const {
  const std::vector<Field> fields = Split(line, separator);
  std::string text;
  for (size_t c = 0; c < fields.size(); ++c) {
    if (Reads(static_cast<int>(c))) continue;
    const Field& f = fields[c];
    DateForm form;
    const size_t digits = static_cast<size_t>(f.end - f.begin);
    // A date with its time, a Unix time, a time of day, or digits that may be one ("0930").
    if (!FormOf(f, form) && !IsClockField(f, true) && !(AllDigits(f.begin, f.end) && digits >= 3 && digits <= 6))
      continue;
    text += (text.empty() ? "" : ", ") + ColumnName(static_cast<int>(c)) + " " + Show(fields[c]);
  }
  return text;
}

std::string ChartLayout::Describe() const {
  std::string text = header ? "header" : "no header";
  text += separator == '\t' ? ", tab-separated" : std::string(", '") + separator + "'-separated";
  if (lineQuoted) text += ", every line in quotes";
  std::string form = DateOrderName(order);
  if (shortYear) {
    const size_t year = form.find("YYYY");
    if (order == DateOrder::Compact) form = "YYMMDD";
    else if (year != std::string::npos) form.replace(year, 4, "YY");
  }
  if (dateSeparator != 0 && (order == DateOrder::Ymd || order == DateOrder::YmdShort || order == DateOrder::Dmy ||
                             order == DateOrder::Mdy))
    for (char& c : form)
      if (c == '-' || c == '.' || c == '/') c = dateSeparator;
  text += ", dates " + form;
  if (orderGiven) text += " (--format)";
  else if (!orderNote.empty()) text += " (" + orderNote + ")";
  if (!IsUnixTime(order))
    text += timeColumn >= 0 ? " with a time column" : " with the time in the same field";
  text += decimalComma ? ", decimal comma" : ", decimal point";
  if (decimalGiven) text += " (--decimal)";
  // The columns taken, by name where the header names them.
  auto column = [&](const char* what, int c) {
    if (c < 0) return std::string();
    const bool named = header && static_cast<size_t>(c) < names.size() && !names[static_cast<size_t>(c)].empty();
    // A name the header has twice is told by its number too.
    const bool twice = named && std::count(names.begin(), names.end(), names[static_cast<size_t>(c)]) > 1;
    return std::string(" ") + what + "=" + (named ? "'" + ColumnName(c) + "'" : "column " + std::to_string(c + 1)) +
           (twice ? " (column " + std::to_string(c + 1) + ")" : "");
  };
  text += "; columns:" + column(timeColumn >= 0 ? "date" : "time", dateColumn) + column("time", timeColumn);
  if (trades) {
    text += column("price", priceColumn[0]) + column("size", volumeColumn);
  } else if (ticks) {
    text += column("bid", priceColumn[0]) + column("ask", askColumn);
  } else {
    text += column("open", priceColumn[0]) + column("high", priceColumn[1]) + column("low", priceColumn[2]) +
            column("close", priceColumn[3]) + column("volume", volumeColumn) +
            (volumeColumn2 >= 0 ? "+" + column("", volumeColumn2).substr(2) : std::string());
  }
  if (!ticks && priceColumn[0] == priceColumn[3] && priceColumn[1] == priceColumn[3] && priceColumn[2] == priceColumn[3])
    text += "; one price a row: each bar's open, high, low and close are that price";
  if (!volumesLeft.empty()) text += "; " + volumesLeft;
  if (!timeNote.empty()) text += "; " + timeNote;
  if (!priceNote.empty()) text += "; " + priceNote;
  if (!volumeNote.empty()) text += "; " + volumeNote;
  if (unnamedColumn >= 0)
    text += "; the header names one field fewer than the rows: column " + std::to_string(unnamedColumn + 1) +
            " unnamed";
  if (!setsLeft.empty()) text += "; " + setsLeft;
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

bool CheckColumnsOption(const std::string& text, std::string& why) {
  ColumnChoice chosen;
  return ParseColumns(text, chosen, why);
}

const char* ColumnsUsage() {
  return "--columns time=NAME,open=NAME,high=NAME,low=NAME,close=NAME[,volume=NAME] (names or 1-based numbers; "
         "date=NAME,time=NAME where the date and the time of day are two columns; bid=NAME,ask=NAME for ticks; "
         "price=NAME,size=NAME for trades)";
}

const char* KnownLayouts() {
  return "  Date,Time,Open,High,Low,Close,Volume / 2021-01-04,09:00,1.22395,...  (a header names the columns)\n"
         "  Datum;Zeit;Eröffnung;Hoch;Tief;Schluss, Data;Abertura;Máxima;...  (names in eleven languages)\n"
         "  2021.01.04,09:00,1.22395,1.22412,1.22390,1.22410,23               (no header: date, time, prices, volume)\n"
         "  <DATE>\\t<TIME>\\t<OPEN>\\t...\\t<TICKVOL>\\t<VOL>\\t<SPREAD>           (tabs, extra columns)\n"
         "  20210104 090000;1.223960;1.224010;1.223900;1.224000;0             (compact date and time; YYMMDD)\n"
         "  Gmt time,Open,... / 04.01.2021 09:00:00.000,1.22395,...           (day first, milliseconds)\n"
         "  2021-01-04T09:00:00Z, 2021-01-04T09:00:00+01:00                   (ISO 8601, zone applied)\n"
         "  1609750800, 1609750800000                                         (Unix seconds, milliseconds)\n"
         "  01/04/2021, 04/01/21                                              (month or day first: --format mdy or dmy)\n"
         "  \"1.22395\", 1,22395 with ';' separators, \"1,234.5\", 1.234,5, $182.52 (--decimal . or , where unclear)\n"
         "  Gmt time,Ask,Bid,AskVolume,BidVolume                              (ticks: bars from the bid)\n"
         "  lines before the header are skipped; --columns time=NAME,open=NAME,... for any other columns\n"
         "  separators ',' ';' tab; UTF-8 (BOM or none), UTF-16LE/BE with BOM; LF, CRLF or CR line ends\n";
}

namespace {

bool DetectFrom(const std::vector<std::string>& raw, const LaterLines* later, const LayoutOptions& options,
                ChartLayout& layout, LayoutError& error) {
  layout = ChartLayout{};
  error = LayoutError{};
  if (raw.empty()) {
    error.why = "no lines";
    return false;
  }
  ColumnChoice chosen;
  if (!ParseColumns(options.columns, chosen, error.why)) {
    error.listLayouts = false;
    return false;
  }
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i].compare(0, 3, "\xEF\xBB\xBF") == 0) {
      error = {i, i == 0 ? "the line starts with a second byte-order mark (EF BB BF, U+FEFF) after the first: "
                           "remove it"
                         : "the line starts with a byte-order mark (EF BB BF, U+FEFF) in the middle of the file: "
                           "were two files joined? Remove it",
               false};
      return false;
    }
  }
  // Whole-line quoting: the lines from the header on are each one quoted field.
  std::vector<bool> wrapped(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) wrapped[i] = Wrapped(raw[i]);
  std::vector<bool> wrappedFrom(raw.size() + 1, true);
  for (size_t i = raw.size(); i-- > 0;) wrappedFrom[i] = wrappedFrom[i + 1] && wrapped[i];
  // The first line that reads as a header or a bar; the lines before it are a preamble.
  size_t start = raw.size(), tableLike = raw.size();
  std::string firstWhy, tableWhy;
  bool namedTime = false;
  ChartLayout candidate;
  for (size_t i = 0; i < raw.size(); ++i) {
    const bool quoted = wrappedFrom[i];
    const std::string line = quoted ? raw[i].substr(1, raw[i].size() - 2) : raw[i];
    candidate = ChartLayout{};
    std::string why;
    const bool reads = ReadsAs(line, chosen, candidate, namedTime, why);
    if (!(line.size() > 0 && IsDigit(line[0]))) {
      // A header: is it one name short of its rows?
      std::vector<std::string> rows;
      for (size_t j = i + 1; j < raw.size() && rows.size() < 16; ++j)
        rows.push_back(quoted ? raw[j].substr(1, raw[j].size() - 2) : raw[j]);
      AppendLater(rows, later, quoted);
      if (UnnamedField(line, rows, chosen, candidate, namedTime, reads ? RowsRead(rows, candidate) : 0)) {
        candidate.lineQuoted = quoted;
        start = i;
        break;
      }
    }
    if (reads) {
      candidate.lineQuoted = quoted;
      start = i;
      break;
    }
    if (i == 0) firstWhy = why;
    const char separator = SeparatorOf(line);
    if (tableLike == raw.size() && separator && Split(line, separator).size() >= 4) tableLike = i, tableWhy = why;
  }
  if (start == raw.size()) {
    // Nothing reads: the reason for the first line that looks like a table's, else the first.
    error = tableLike < raw.size() ? LayoutError{tableLike, tableWhy, true} : LayoutError{0, firstWhy, true};
    // --columns is named only where it can read the file: where some line holds a date or a time.
    bool dated = false;
    for (size_t i = 0; i < raw.size() && !dated; ++i) {
      const char separator = SeparatorOf(raw[i]);
      DateForm form;
      if (separator != 0) {
        for (const Field& field : Split(raw[i], separator)) dated = dated || FormOf(field, form);
        continue;
      }
      // Columns aligned by spaces (a printout): a date at the start of the line.
      const size_t blank = raw[i].find(' ');
      const std::string first = raw[i].substr(0, blank);
      Field field{first.data(), first.data() + first.size()};
      dated = !first.empty() && FormOf(field, form);
    }
    if (!dated) {
      error.why += "; and no line holds a date or a time: this is no chart file";
    } else if (error.why.find("column") != std::string::npos && error.why.find("--columns") == std::string::npos) {
      error.why += "; name the columns with " + std::string(ColumnsUsage());
    }
    return false;
  }
  layout = candidate;
  layout.firstLine = start;
  // The lines from the table on, without their quotes where every line is quoted.
  std::vector<std::string> lines(raw.begin() + static_cast<std::ptrdiff_t>(start), raw.end());
  if (layout.lineQuoted)
    for (std::string& line : lines) line = line.substr(1, line.size() - 2);
  // A bar right after a line of as many fields that is no header: a header not understood,
  // not a title to skip.
  if (!layout.header && start > 0) {
    const std::string& before = raw[start - 1];
    const std::vector<Field> previous = Split(before, layout.separator);
    const size_t fields = Split(lines[0], layout.separator).size();
    if (previous.size() == fields && !(previous[0].begin < previous[0].end && IsDigit(*previous[0].begin))) {
      ChartLayout header;
      std::string why;
      bool named = false;
      MapHeader(previous, chosen, header, named, why);
      error = {start - 1, why.empty() ? "a header whose columns are not understood" : why, false};
      if (error.why.find("column") != std::string::npos && error.why.find("--columns") == std::string::npos)
        error.why += "; name the columns with " + std::string(ColumnsUsage());
      return false;
    }
  }
  if (layout.header) {
    // Lines right after the header that hold no date and no price (a dataframe's "Ticker,SPY,..."
    // and "Datetime,,,,"): more of the header.
    // At most three such lines, and only before a line of values: lines that never reach one
    // are no header but a file not understood.
    size_t next = 1;
    for (; next < lines.size() && next <= 3; ++next) {
      const std::vector<Field> fields = Split(lines[next], layout.separator);
      DateForm form;
      bool value = static_cast<size_t>(layout.dateColumn) < fields.size() && FormOf(fields[layout.dateColumn], form);
      for (int p : layout.priceColumn) {
        double number = 0;
        value = value || (static_cast<size_t>(p) < fields.size() && (ParseNumber(fields[p], false, number) ||
                                                                     ParseNumber(fields[p], true, number)));
      }
      if (value) break;
    }
    if (next > 1 && next < lines.size() && next <= 3) layout.headerLines = next;
    std::vector<std::string> rows(lines.begin() + static_cast<std::ptrdiff_t>(layout.headerLines),
                                  lines.begin() + static_cast<std::ptrdiff_t>(std::min(lines.size(), layout.headerLines + 16)));
    AppendLater(rows, later, layout.lineQuoted);
    // Every line sampled, for whether the times run one way.
    std::vector<std::string> every(lines.begin() + static_cast<std::ptrdiff_t>(std::min(lines.size(), layout.headerLines)),
                                   lines.end());
    AppendLater(every, later, layout.lineQuoted);
    ChooseTimeColumns(rows, every, chosen, layout, namedTime);
    CompleteDates(rows, chosen, layout, namedTime);
    layout.closeTimes = ClosingTimes(rows, layout);
  }
  // From here on every reading is scored on the later lines too.
  SampleParts parts;
  parts.head = lines.size();
  parts.later = later;
  if (later != nullptr) parts.middle = later->middle.size();
  AppendLater(lines, later, layout.lineQuoted);
  const size_t data = layout.header ? layout.headerLines : 0;
  if (!options.format.empty()) {
    if (!ParseFormat(options.format, layout.order)) {
      error = {0, "--format " + options.format + ": expected one of " + FormatChoices(), false};
      return false;
    }
    layout.orderGiven = true;
    for (size_t i = data; i < lines.size(); ++i) {
      const std::vector<Field> fields = Split(lines[i], layout.separator);
      DateForm form;
      if (fields.size() > static_cast<size_t>(layout.dateColumn) && FormOf(fields[layout.dateColumn], form)) {
        layout.dateSeparator = form.separator;
        // Two-digit years where the given order reads them: day or month first, or compact.
        layout.shortYear = form.shortYear && (form.order == DateOrder::Compact) == (layout.order == DateOrder::Compact) &&
                           !IsUnixTime(layout.order);
        // --format ymd of dates with two digits in each place: the year is the first two.
        if (layout.order == DateOrder::Ymd && form.order == DateOrder::Dmy && form.shortYear) layout.order = DateOrder::YmdShort;
        break;
      }
    }
    if (IsUnixTime(layout.order) &&
        !CheckUnixColumn(lines, data, namedTime, layout, error)) {
      error.line += start;
      return false;
    }
  } else if (!DetectOrder(lines, data, parts, layout, error) ||
             (IsUnixTime(layout.order) &&
              !CheckUnixColumn(lines, data, namedTime, layout, error))) {
    error.line += start;
    return false;
  }
  if (IsUnixTime(layout.order)) layout.timeColumn = -1;
  if (!DetectDecimal(lines, data, options, layout, error)) {
    error.line += start;
    return false;
  }
  if (!layout.header && !layout.ticks && !(chosen.given[KOpen] || chosen.given[KHigh] || chosen.given[KLow] ||
                                           chosen.given[KClose]) &&
      !DecidePriceOrder(lines, data, layout, error)) {
    error.line += start;
    return false;
  }
  if (!chosen.given[KVolume]) NoRunningVolume(lines, data, parts.head, layout);
  if (!SeveralInstruments(lines, data, parts.head, layout, error)) {
    error.line += start;
    return false;
  }
  // A price given by --columns price= (a trade's) is that column, not the bid of a pair found.
  if (layout.ticks && !layout.header && !chosen.given[KBid] && !chosen.price) OrderBidAsk(lines, data, layout);
  if (layout.trades) RowsOrTrades(lines, data, layout);
  int needed = std::max(layout.dateColumn, layout.timeColumn);
  for (int p : layout.priceColumn) needed = std::max(needed, p);
  layout.columnsNeeded = needed + 1;
  layout.widestColumn = std::max({needed, layout.volumeColumn, layout.volumeColumn2, layout.askColumn});
  return true;
}

}  // namespace

bool DetectLayout(const std::vector<std::string>& raw, const LaterLines& later, const LayoutOptions& options,
                  ChartLayout& layout, LayoutError& error) {
  if (!later.Empty() && DetectFrom(raw, &later, options, layout, error)) return true;
  return DetectFrom(raw, nullptr, options, layout, error);
}

bool DetectLayout(const std::vector<std::string>& raw, const LayoutOptions& options, ChartLayout& layout,
                  LayoutError& error) {
  return DetectFrom(raw, nullptr, options, layout, error);
}
