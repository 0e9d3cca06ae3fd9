#include "chart_reader/chart_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

#include "chart_reader/host_time.h"

namespace {

constexpr size_t SampleLines = 64;  // lines the layout is told from
constexpr size_t MaxFields = 64;

bool Blank(const char* begin, const char* end) {
  for (const char* p = begin; p < end; ++p)
    if (*p != ' ' && *p != '\t') return false;
  return true;
}

}  // namespace

int64_t SecondsOfHostTime(double time) {
  const double day = std::floor(time);
  return static_cast<int64_t>(day) * 86400 + std::llround((time - day) * 86400.0);
}

ChartReader::ChartReader(std::string name, ReaderOptions options, Chart& chart)
    : name_(std::move(name)), options_(std::move(options)), chart_(chart) {
  chart_.clear();
}

bool ChartReader::Fail(const std::string& message) {
  failed_ = true;
  error_ = name_ + ": " + message;
  return false;
}

bool ChartReader::FailAt(const std::string& message) {
  failed_ = true;
  error_ = name_ + ":" + std::to_string(lineNumber_) + ": " + message;
  return false;
}

std::string ChartReader::Quoted(const char* begin, const char* end) const {
  return "'" + EscapeForMessage(begin, end, 120) + "'";
}

// A byte-order mark that starts a line in the middle of the file (two files joined): named,
// rather than the date or the field count it spoils.
bool ChartReader::StrayMark(const char* begin, const char* end) {
  if (end - begin < 3 || std::memcmp(begin, "\xEF\xBB\xBF", 3) != 0) return false;
  return !FailAt("the line starts with a byte-order mark (EF BB BF, U+FEFF) in the middle of the file: "
                 "were two files joined? Remove it: " + Quoted(begin, end));
}

bool ChartReader::Feed(const char* data, size_t size) {
  if (failed_) return false;
  try {
    fedBytes_ += size;
    bool ok;
    if (decoder_.PassThrough()) {
      ok = Text(data, size);  // UTF-8 is read where it lies
    } else {
      decoded_.clear();
      decoder_.Feed(data, size, decoded_);
      if (!decoder_.Decided()) return true;
      ok = Text(decoded_.data(), decoded_.size());
    }
    // After the first piece the share of the file read so far tells how many bars it holds:
    // the times get their room once, instead of growing by doubling to twice the chart.
    if (ok && detected_ && !reserved_ && options_.expectedBytes > fedBytes_ && lineNumber_ > 0) {
      reserved_ = true;
      const double lines = static_cast<double>(lineNumber_) *
                           static_cast<double>(options_.expectedBytes) / static_cast<double>(fedBytes_);
      chart_.times.reserve(static_cast<size_t>(lines * 1.02) + 1024);
    }
    return ok;
  } catch (const std::bad_alloc&) {
    return FailAt("the chart is too large for this program's memory (" +
                  std::to_string(chart_.size()) + " bars read; a 32-bit process has at most 4 GB)");
  } catch (const std::length_error&) {
    return FailAt("the chart is too large for this program's memory");
  }
}

bool ChartReader::Text(const char* data, size_t size) {
  if (ends_ == Ends::Unknown) {
    // Until the first line end the text is the first line: held until its end tells LF, CRLF
    // or CR (a CR at the very end of what has come waits for the next byte).
    carry_.append(data, size);
    size_t i = 0;
    while (i < carry_.size() && carry_[i] != '\n' && carry_[i] != '\r') ++i;
    if (i == carry_.size() || (carry_[i] == '\r' && i + 1 == carry_.size())) {
      if (carry_.size() <= MaxLineBytes + 1) return true;
      ++lineNumber_;
      return FailAt("a line longer than " + std::to_string(MaxLineBytes) +
                    " bytes: this is not a chart file of a known layout");
    }
    ends_ = carry_[i] == '\n' ? Ends::Lf : carry_[i + 1] == '\n' ? Ends::CrLf : Ends::Cr;
    std::string text;
    text.swap(carry_);
    return Text(text.data(), text.size());
  }
  // CR-only text breaks at CR; LF and CRLF text at LF, less a CR before it.
  const char terminator = ends_ == Ends::Cr ? '\r' : '\n';
  const char* at = data;
  const char* end = data + size;
  while (at < end) {
    const char* stop = static_cast<const char*>(std::memchr(at, terminator, static_cast<size_t>(end - at)));
    if (stop == nullptr) break;
    bool ok;
    if (!carry_.empty()) {
      carry_.append(at, stop);
      ok = EndedLine(carry_.data(), carry_.data() + carry_.size());
      carry_.clear();
    } else {
      ok = EndedLine(at, stop);
    }
    if (!ok) return false;
    at = stop + 1;
  }
  if (at < end) {
    if (carry_.size() + static_cast<size_t>(end - at) > MaxLineBytes + 1) {
      ++lineNumber_;
      return FailAt("a line longer than " + std::to_string(MaxLineBytes) +
                    " bytes: this is not a chart file of a known layout");
    }
    carry_.append(at, end);
  }
  return true;
}

bool ChartReader::EndedLine(const char* begin, const char* end) {
  if (end > begin && end[-1] == '\r') --end;
  return Line(begin, end);
}

bool ChartReader::Line(const char* begin, const char* end) {
  ++lineNumber_;
  if (static_cast<size_t>(end - begin) > MaxLineBytes)
    return FailAt("a line longer than " + std::to_string(MaxLineBytes) +
                  " bytes: this is not a chart file of a known layout");
  if (Blank(begin, end)) return true;
  if (detected_) return Bar(begin, end);
  sample_.emplace_back(begin, end);
  sampleLines_.push_back(lineNumber_);
  if (sample_.size() < SampleLines) return true;
  return StartBars();
}

// The sample is complete (or the file ended): the layout is told, then its lines are read.
bool ChartReader::StartBars() {
  detected_ = true;
  LayoutOptions given;
  given.format = options_.format;
  given.columns = options_.columns;
  given.decimal = options_.decimal;
  LayoutError error;
  if (!DetectLayout(sample_, given, layout_, error)) {
    // The line the reason is about, by its own number.
    const size_t at = error.line < sample_.size() ? error.line : 0;
    lineNumber_ = sampleLines_[at];
    if (sample_[at].find('\0') != std::string::npos)
      error.why += " (the text holds zero bytes: UTF-16 without a byte-order mark? Save it as UTF-8 or with one)";
    return FailAt(error.why + "; the line is:\n  " + Quoted(sample_[at].data(), sample_[at].data() + sample_[at].size()) +
                  (error.listLayouts ? std::string("\nThe layouts read are:\n") + KnownLayouts() : std::string()));
  }
  skipped_ = sampleLines_[layout_.firstLine] - 1;
  if (layout_.firstLine > 0) firstSkipped_ = sample_.front();
  const uint64_t last = lineNumber_;
  for (size_t i = layout_.firstLine + (layout_.header ? 1 : 0); i < sample_.size(); ++i) {
    lineNumber_ = sampleLines_[i];
    if (!Bar(sample_[i].data(), sample_[i].data() + sample_[i].size())) return false;
  }
  lineNumber_ = last;
  sample_.clear();
  sample_.shrink_to_fit();
  return true;
}

void ChartReader::DecideOrder(DateOrder order) {
  layout_.orderPending = false;
  if (order == layout_.order) return;
  // Every bar so far had day and month of 12 or less: swapping them gives the other reading.
  layout_.order = order;
  for (double& time : chart_.times) {
    const int64_t shifted = SecondsOfHostTime(time) - options_.shiftSeconds;
    CivilTime c = CivilFromHostTime(HostTimeFromSeconds(shifted));
    std::swap(c.month, c.day);
    time = HostTimeFromSeconds(DayNumber(c.year, c.month, c.day) * 86400 + c.hour * 3600 +
                               c.minute * 60 + c.second + options_.shiftSeconds);
  }
}

bool ChartReader::Bar(const char* begin, const char* end) {
  if (layout_.lineQuoted && end - begin >= 2 && *begin == '"' && end[-1] == '"') ++begin, --end;
  Field local[MaxFields];
  Field* fields = local;
  size_t room = MaxFields;
  if (static_cast<size_t>(layout_.widestColumn) >= MaxFields) {
    wide_.resize(static_cast<size_t>(layout_.widestColumn) + 1);
    fields = wide_.data(), room = wide_.size();
  }
  const size_t count = SplitFields(begin, end, layout_.separator, fields, room);
  if (count < static_cast<size_t>(layout_.columnsNeeded))
    return StrayMark(begin, end) || FailAt("malformed row: " + std::to_string(count) + " fields, " +
                  std::to_string(layout_.columnsNeeded) + " needed: " + Quoted(begin, end));
  const Field& date = fields[layout_.dateColumn];
  const Field* time = layout_.timeColumn >= 0 ? &fields[layout_.timeColumn] : nullptr;
  if (layout_.orderPending) {
    DateGroups g;
    const char* at = date.begin;
    if (ReadDateGroups(at, date.end, g) && (g.digits[2] == 4 || g.digits[2] == 2)) {
      if (g.value[0] > 12) DecideOrder(DateOrder::Dmy);
      else if (g.value[1] > 12) DecideOrder(DateOrder::Mdy);
      if (!layout_.orderPending && !chart_.empty()) {
        // The other reading must still run forwards.
        for (size_t i = 1; i < chart_.size(); ++i)
          if (!(chart_.times[i - 1] < chart_.times[i]))
            return FailAt("read as " + std::string(DateOrderName(layout_.order)) +
                          ", the dates before this line do not run forwards");
        lastSecond_ = barStart_ = SecondsOfHostTime(chart_.times.back());
      }
    }
  }
  int64_t second = 0;
  int32_t zone = NoZone;
  if (!ParseBarTime(date, time, layout_.order, second, &zone)) {
    if (StrayMark(begin, end)) return false;
    // Say which part is wrong: the date, or the time of day (in its own field or after the date).
    Field datePart = date, clock = time ? *time : date;
    if (!time) {
      datePart.end = date.begin;
      while (datePart.end < date.end && *datePart.end != ' ' &&
             !((*datePart.end == 'T' || *datePart.end == 't') && datePart.end > date.begin && IsDigit(datePart.end[-1])))
        ++datePart.end;
      clock.begin = datePart.end;
      while (clock.begin < clock.end && (*clock.begin == ' ' || *clock.begin == 'T' || *clock.begin == 't')) ++clock.begin;
    }
    const std::string dateName = layout_.ColumnName(layout_.dateColumn);
    if (!ParseBarTime(datePart, nullptr, layout_.order, second) || clock.begin == clock.end)
      return FailAt("field '" + dateName + "': " + Quoted(time ? date.begin : datePart.begin, time ? date.end : datePart.end) +
                    " is not a date (" + DateOrderName(layout_.order) + ")");
    return FailAt("field '" + (time ? layout_.ColumnName(layout_.timeColumn) : dateName) + "': " +
                  Quoted(clock.begin, clock.end) + " is not a time of day (HH:MM or HH:MM:SS)");
  }
  if (zone != NoZone && zoneCount_ < 4 && std::find(zones_, zones_ + zoneCount_, zone) == zones_ + zoneCount_)
    zones_[zoneCount_++] = zone;
  else if (zone != NoZone && zoneCount_ == 4 && std::find(zones_, zones_ + 4, zone) == zones_ + 4)
    moreZones_ = true;
  second += options_.shiftSeconds;
  if (layout_.ticks) return Tick(fields[layout_.priceColumn[0]], second, begin, end);
  if (!chart_.empty() && second <= lastSecond_) {
    const std::string hint = layout_.orderPending
        ? " (read as day first; if months come first, give --format mdy)" : "";
    return FailAt("field '" + layout_.ColumnName(layout_.dateColumn) + "': " +
                  (second == lastSecond_ ? "duplicate time " : "time goes backwards: ") +
                  FormatHostTime(HostTimeFromSeconds(second)) +
                  (second == lastSecond_ ? "" : " after " + FormatHostTime(chart_.times.back())) + hint);
  }
  BarPrices prices;
  double* values[4] = {&prices.open, &prices.high, &prices.low, &prices.close};
  for (int p = 0; p < 4; ++p) {
    const Field& field = fields[layout_.priceColumn[p]];
    if (!ParseNumber(field, layout_.decimalComma, *values[p]))
      return FailAt("field '" + layout_.ColumnName(layout_.priceColumn[p]) + "': " +
                    Quoted(field.begin, field.end) + " is not a number");
  }
  if (layout_.volumeColumn >= 0 && static_cast<size_t>(layout_.volumeColumn) < count &&
      fields[layout_.volumeColumn].size() > 0) {
    const Field& field = fields[layout_.volumeColumn];
    double volume = 0;
    if (!ParseNumber(field, layout_.decimalComma, volume))
      return FailAt("field '" + layout_.ColumnName(layout_.volumeColumn) + "': " +
                    Quoted(field.begin, field.end) + " is not a number");
    prices.volume = static_cast<float>(volume);
  }
  auto suspect = [&](Suspect& s) {
    if (s.count++ == 0) s.firstLine = lineNumber_, s.first = std::string(begin, end);
  };
  if (prices.open <= 0 || prices.high <= 0 || prices.low <= 0 || prices.close <= 0) suspect(nonPositive_);
  if (prices.high < prices.low) suspect(highBelowLow_);
  if (chart_.size() >= static_cast<size_t>(INT32_MAX))
    return FailAt("more bars than a host can index (2,147,483,647)");
  chart_.times.push_back(HostTimeFromSeconds(second));
  chart_.prices.push_back(prices);
  lastSecond_ = second;
  return true;
}

// A tick joins the bar of its period, which it opens, or extends to its bid; the bar's volume
// counts its ticks, as charting programs count a tick volume. A tick without a bid (the ask
// alone changed) leaves the bars as they are.
bool ChartReader::Tick(const Field& bidField, int64_t second, const char* begin, const char* end) {
  if (ticks_ > 0 && second < lastSecond_)
    return FailAt("field '" + layout_.ColumnName(layout_.dateColumn) + "': time goes backwards: " +
                  FormatHostTime(HostTimeFromSeconds(second)) + " after " + FormatHostTime(HostTimeFromSeconds(lastSecond_)));
  if (bidField.size() == 0) {
    if (ticks_ == 0 && chart_.empty()) lastSecond_ = second;
    lastSecond_ = std::max(lastSecond_, second);
    return true;
  }
  double bid = 0;
  if (!ParseNumber(bidField, layout_.decimalComma, bid))
    return FailAt("field '" + layout_.ColumnName(layout_.priceColumn[0]) + "': " +
                  Quoted(bidField.begin, bidField.end) + " is not a number");
  if (bid <= 0 && nonPositive_.count++ == 0) nonPositive_.firstLine = lineNumber_, nonPositive_.first = std::string(begin, end);
  const int64_t length = static_cast<int64_t>(options_.tickMinutes > 0 ? options_.tickMinutes : 1) * 60;
  const int64_t day = second - ((second % 86400) + 86400) % 86400;
  const int64_t start = length <= 86400 ? day + (second - day) / length * length
                                        : second - ((second % length) + length) % length;
  if (!chart_.empty() && start == barStart_) {
    BarPrices& bar = chart_.prices.back();
    bar.high = std::max(bar.high, bid);
    bar.low = std::min(bar.low, bid);
    bar.close = bid;
    bar.volume += 1;
  } else {
    if (chart_.size() >= static_cast<size_t>(INT32_MAX))
      return FailAt("more bars than a host can index (2,147,483,647)");
    BarPrices bar;
    bar.open = bar.high = bar.low = bar.close = bid;
    bar.volume = 1;
    chart_.times.push_back(HostTimeFromSeconds(start));
    chart_.prices.push_back(bar);
    barStart_ = start;
  }
  ++ticks_;
  lastSecond_ = second;
  return true;
}

bool ChartReader::Finish() {
  if (failed_) return false;
  try {
    decoded_.clear();
    decoder_.Finish(decoded_);
    if (!decoded_.empty() && !Text(decoded_.data(), decoded_.size())) return false;
    if (ends_ == Ends::Unknown) ends_ = Ends::Lf;  // one line without an end
    if (!carry_.empty()) {
      std::string last;
      last.swap(carry_);
      if (!EndedLine(last.data(), last.data() + last.size())) return false;
    }
    if (!detected_) {
      if (sample_.empty()) return Fail("the chart file is empty (no bars)");
      if (!StartBars()) return false;
    }
  } catch (const std::bad_alloc&) {
    return FailAt("the chart is too large for this program's memory");
  }
  if (chart_.empty())
    return Fail(layout_.header ? "the chart file has a header but no bars" : "the chart file has no bars");
  if (layout_.orderPending && layout_.dateSeparator == '/')
    return Fail("cannot tell from the dates whether the day or the month comes first (no day above 12): "
                "give --format dmy or --format mdy");
  return true;
}

std::string ChartReader::Describe() const {
  const char* ends = ends_ == Ends::CrLf ? "CRLF" : ends_ == Ends::Cr ? "CR" : "LF";
  std::string text = layout_.Describe() + "; " + EncodingName(decoder_.Encoding()) + ", " + ends + " line ends";
  if (skipped_ > 0)
    text += "; skipped " + std::to_string(skipped_) + (skipped_ == 1 ? " line" : " lines") + " before the " +
            (layout_.header ? "header" : "first bar") +
            (firstSkipped_.empty() ? std::string(" (empty)")
                                   : ", the first: " + Quoted(firstSkipped_.data(), firstSkipped_.data() + firstSkipped_.size()));
  if (zoneCount_ > 0) {
    bool utcOnly = zoneCount_ == 1 && zones_[0] == 0;
    text += utcOnly ? "; times in UTC (Z or +00:00)" : "; time-zone offsets applied (to UTC):";
    if (!utcOnly)
      for (size_t i = 0; i < zoneCount_; ++i) text += (i ? ", " : " ") + FormatShift(zones_[i]);
    if (moreZones_) text += " and more";
  }
  if (layout_.ticks)
    text += "; ticks: " + std::to_string(ticks_) + " into " + std::to_string(chart_.size()) + " bars of " +
            std::to_string(options_.tickMinutes) + (options_.tickMinutes == 1 ? " minute" : " minutes") +
            " from the bid, the volume the count of ticks";
  return text;
}

std::vector<std::string> ChartReader::Warnings() const {
  std::vector<std::string> warnings;
  auto add = [&](const Suspect& s, const char* what) {
    if (s.count == 0) return;
    warnings.push_back(name_ + ":" + std::to_string(s.firstLine) + ": " + what + ": " +
                       Quoted(s.first.data(), s.first.data() + s.first.size()) +
                       (s.count > 1 ? " (and " + std::to_string(s.count - 1) + " more bars)" : ""));
  };
  add(nonPositive_, "a price of zero or less");
  add(highBelowLow_, "high below low");
  return warnings;
}
