#include "chart_reader/chart_reader.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "chart_reader/host_time.h"
#include "chart_reader/thread_pool.h"

namespace {

constexpr size_t SampleLines = 64;  // lines the layout is told from
constexpr size_t MaxFields = 64;

bool Blank(const char* begin, const char* end) {
  for (const char* p = begin; p < end; ++p)
    if (*p != ' ' && *p != '\t') return false;
  return true;
}

const char* const NotUtf8Text = "not UTF-8 (bytes of an 8-bit or legacy code page, such as GBK or Windows-1252, "
                                "shown as \\xHH)";

// A line too long to be a chart's: where it begins as a JSON document does (after any
// byte-order mark and blanks, '[' or '{' and then a value), it is named as one.
std::string LongLine(const char* begin, const char* end) {
  const char* p = begin;
  if (end - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  const std::string bytes = std::to_string(MaxLineBytes);
  if (p < end && (*p == '[' || *p == '{')) {
    const char* q = p + 1;
    while (q < end && (*q == ' ' || *q == '\t' || *q == '[' || *q == '{')) ++q;
    if (q < end && (*q == '"' || *q == '-' || IsDigit(*q) || *q == ']' || *q == '}'))
      return "a line longer than " + bytes + " bytes that begins '" + std::string(*p == '[' ? "[" : "{") +
             "': a JSON document, not a chart file of lines; write its bars out as CSV (a date and time, open, "
             "high, low, close and volume a line)";
  }
  return "a line longer than " + bytes + " bytes: this is not a chart file of a known layout";
}

// The first `c` in [begin, end), or null: sixteen bytes at a time, as lines are short and a
// call of the C library's memchr costs more than the search.
const char* Find(const char* begin, const char* end, char c) {
  const char* p = begin;
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(c);
  for (; end - p >= 16; p += 16) {
    const int hits = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), wanted));
    if (hits != 0) return p + __builtin_ctz(static_cast<unsigned>(hits));
  }
#endif
  for (; p < end; ++p)
    if (*p == c) return p;
  return nullptr;
}

bool IsBlankChar(char c) { return c == ' ' || c == '\t'; }

// The fields of a line as SplitFields gives them, for lines without quotes, in one pass; a
// line with a quoted field goes to SplitFields.
size_t Split(const char* begin, const char* end, char separator, Field* fields, size_t max) {
#if defined(__SSE2__)
  // A line of 16 to 64 bytes is looked at sixteen bytes at a time (the last sixteen overlapping
  // the ones before, so nothing past its end is read): without a blank or a quote in it, as
  // nearly every line of a chart file is, its fields are simply what lies between the
  // separators.
  const size_t size = static_cast<size_t>(end - begin);
  if (size >= 16 && size <= 64 && !IsBlankChar(separator) && separator != '"') {
    const __m128i wanted = _mm_set1_epi8(separator), space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'),
                  quote = _mm_set1_epi8('"');
    uint64_t separators = 0, others = 0;
    for (size_t at = 0;; at += 16) {
      if (at + 16 > size) at = size - 16;
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin + at));
      separators |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)))) << at;
      others |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
                    _mm_or_si128(_mm_cmpeq_epi8(bytes, space), _mm_cmpeq_epi8(bytes, tab)), _mm_cmpeq_epi8(bytes, quote))))) << at;
      if (at + 16 >= size) break;
    }
    if (others == 0) {
      size_t count = 0;
      const char* first = begin;
      // In two 32-bit halves: a 32-bit processor counts the zeros of one in an instruction.
      for (int half = 0; half < 2; ++half)
        for (auto bits = static_cast<uint32_t>(separators >> (32 * half)); bits != 0; bits &= bits - 1) {
          const char* last = begin + 32 * half + __builtin_ctz(bits);
          if (count < max) fields[count].begin = first, fields[count].end = last, fields[count].quoted = false;
          ++count;
          first = last + 1;
        }
      if (count < max) fields[count].begin = first, fields[count].end = end, fields[count].quoted = false;
      return count + 1;
    }
  }
#endif
  size_t count = 0;
  const char* at = begin;
  while (true) {
    while (at < end && IsBlankChar(*at) && *at != separator) ++at;
    if (at < end && *at == '"') return SplitFields(begin, end, separator, fields, max);
    const char* first = at;
    while (at < end && *at != separator) ++at;
    const char* last = at;
    while (last > first && IsBlankChar(last[-1]) && last[-1] != separator) --last;
    if (count < max) {
      fields[count].begin = first;
      fields[count].end = last;
      fields[count].quoted = false;
    }
    ++count;
    if (at == end) return count;
    ++at;
  }
}

// The last `terminator` in [begin, end), or null.
const char* LastOf(const char* begin, const char* end, char terminator) {
  for (const char* p = end; p > begin; --p)
    if (p[-1] == terminator) return p - 1;
  return nullptr;
}

const double PowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                              1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Prices and volumes as most files write them: an optional sign, digits, and a decimal mark
// with digits after it, at most 15 digits in all. The digits are an exact integer and the
// power of ten an exact double, so one division, rounded once, gives the double nearest to
// the number as written: the same as the general reading, which takes every other form.
bool ReadLongerNumber(const Field& field, bool decimalComma, double& value);

bool ReadNumber(const Field& field, bool decimalComma, double& value) {
  // Most prices first: digits, the mark and digits, nine digits at most, in one 32-bit integer.
  const char* p = field.begin;
  const char* end = field.end;
  const bool negative = p < end && *p == '-';
  if (negative) ++p;
  const char* start = p;
  uint32_t digits = 0, digit;
  while (p < end && (digit = static_cast<uint32_t>(static_cast<unsigned char>(*p)) - 48u) <= 9) digits = digits * 10 + digit, ++p;
  const char* mark = p;
  int fraction = 0;
  if (p < end && *p == (decimalComma ? ',' : '.')) {
    ++p;
    while (p < end && (digit = static_cast<uint32_t>(static_cast<unsigned char>(*p)) - 48u) <= 9) digits = digits * 10 + digit, ++p;
    fraction = static_cast<int>(p - mark) - 1;
    if (fraction == 0) return ReadLongerNumber(field, decimalComma, value);
  }
  const int count = static_cast<int>(mark - start) + fraction;
  if (p != end || mark == start || count > 9) return ReadLongerNumber(field, decimalComma, value);
  const double whole = static_cast<double>(static_cast<int32_t>(digits));
  value = fraction ? whole / PowersOfTen[fraction] : whole;
  if (negative) value = -value;
  return true;
}

// The same for up to 15 digits, and every other form through the general reading.
bool ReadLongerNumber(const Field& field, bool decimalComma, double& value) {
  const char* p = field.begin;
  const char* end = field.end;
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  // Nine digits in 32 bits (a 32-bit processor's own width), more in 64.
  uint32_t small = 0;
  uint64_t wide = 0;
  int count = 0, fraction = 0;
  auto digits = [&](const char* from) {
    const char* q = from;
    for (; q < end && IsDigit(*q) && count < 9; ++q, ++count) small = small * 10 + static_cast<uint32_t>(*q - '0');
    if (q < end && IsDigit(*q)) {
      if (count == 9) wide = small;
      for (; q < end && IsDigit(*q) && count < 15; ++q, ++count) wide = wide * 10 + static_cast<uint64_t>(*q - '0');
    }
    return q;
  };
  const char* start = p;
  p = digits(p);
  if (p == start) return ParseNumber(field, decimalComma, value);
  if (p < end && *p == (decimalComma ? ',' : '.')) {
    const char* mark = ++p;
    p = digits(p);
    fraction = static_cast<int>(p - mark);
    if (fraction == 0) return ParseNumber(field, decimalComma, value);
  }
  if (p != end) return ParseNumber(field, decimalComma, value);  // more digits, exponents, separators
  const double whole = count <= 9 ? static_cast<double>(static_cast<int32_t>(small)) : static_cast<double>(wide);
  value = fraction ? whole / PowersOfTen[fraction] : whole;
  if (negative) value = -value;
  return true;
}

// Prices a warning names: zero or negative, or a high below the low.
// An open or a close outside high and low by more than a billionth of the price: files written
// with 17 digits (a dataframe's adjusted prices) put a close a last digit's step outside its
// range, which no one means as a bar.
bool OutsideRange(const BarPrices& prices) {
  const double above = prices.high * (1 + 1e-9), below = prices.low * (1 - 1e-9);
  return prices.open > above || prices.open < below || prices.close > above || prices.close < below;
}

bool Suspect(const BarPrices& prices) {
  return prices.open <= 0 || prices.high <= 0 || prices.low <= 0 || prices.close <= 0 || prices.high < prices.low ||
         OutsideRange(prices);
}

}  // namespace

ChartReader::~ChartReader() = default;

// The day of the last date field read, for the next line: bars of one day share it, and a
// date is then read once a day instead of once a bar.
struct DayCache {
  char text[24];
  size_t size = 0;  // 0: nothing held
  int64_t second = 0;
};

ChartReader::ChartReader(std::string name, ReaderOptions options, Chart& chart)
    : name_(std::move(name)), options_(std::move(options)), chart_(chart) {
  chart_.clear();
  if (options_.threads == 0) options_.threads = 1;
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
bool ChartReader::StrayMark(const char* begin, const char* end, std::string& why) const {
  if (end - begin < 3 || std::memcmp(begin, "\xEF\xBB\xBF", 3) != 0) return false;
  why = "the line starts with a byte-order mark (EF BB BF, U+FEFF) in the middle of the file: "
        "were two files joined? Remove it: " + Quoted(begin, end);
  return true;
}

size_t SampleBytes(const ReaderOptions& options, uint64_t size) {
  if (options.readBytes) return options.readBytes;
  return static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(size / 64, 4 << 10), 64 << 10));
}

void ChartReader::AddTail(const char* text, size_t size, bool fromLineStart) {
  std::vector<std::string> lines;
  lines.swap(later_.end);
  AddSample(text, size, fromLineStart, true, false);
  if (!later_.end.empty()) endSample_.swap(later_.end);
  later_.end.swap(lines);
}

void ChartReader::AddSample(const char* text, size_t size, bool fromLineStart, bool toEnd, bool middle) {
  std::vector<std::string>& lines = middle ? later_.middle : later_.end;
  const char* at = text;
  const char* end = text + size;
  if (!fromLineStart) {
    // The first line is cut: the sample starts after the first line end.
    while (at < end && *at != '\n' && *at != '\r') ++at;
  }
  while (at < end) {
    const char* stop = at;
    while (stop < end && *stop != '\n' && *stop != '\r') ++stop;
    // A line that the sample's end cuts is no line of the file.
    if (stop == end && !toEnd) break;
    if (stop - at > 0 && static_cast<size_t>(stop - at) <= MaxLineBytes && !Blank(at, stop)) lines.emplace_back(at, stop);
    at = stop + 1;
  }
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
    return ok;
  } catch (const std::bad_alloc&) {
    return FailAt("the chart is too large for this program's memory (" +
                  std::to_string(chart_.size()) + " bars read; a 32-bit process has at most 4 GB)");
  } catch (const std::length_error&) {
    return FailAt("the chart is too large for this program's memory");
  } catch (const std::system_error& e) {
    return FailAt(std::string("cannot start the threads that read: ") + e.what() + "; try --threads 1");
  }
}

bool ChartReader::Text(const char* data, size_t size) {
  if (options_.sampleFirstText && !firstTextSampled_ && !detected_) {
    // A stream cannot be read ahead: its middle and end are sampled from the first text fed,
    // where that is long enough to hold more than the first lines.
    firstTextSampled_ = true;
    const size_t bytes = std::min(SampleBytes(options_, size), size / 4);
    if (later_.Empty() && bytes >= 256) {
      sampleScope_ = "the first " + (size >= 10240 ? std::to_string(size >> 10) + " KB " : std::to_string(size) + " bytes ") +
                     options_.firstTextName;
      later_.middleWhere = "the middle of " + sampleScope_;
      later_.endWhere = "the end of " + sampleScope_;
      AddSample(data + size / 2 - bytes / 2, bytes, false, false, true);
      AddSample(data + size - bytes, bytes, false, false, false);
    }
  }
  if (ends_ == Ends::Unknown) {
    // Until the first line end the text is the first line: held until its end tells LF, CRLF
    // or CR (a CR at the very end of what has come waits for the next byte).
    carry_.append(data, size);
    size_t i = 0;
    while (i < carry_.size() && carry_[i] != '\n' && carry_[i] != '\r') ++i;
    // A CR at the very end waits, as does a second CR after it: "\r\r\n" is one line end of a
    // file whose CRLF line ends were given another CR (written twice through a text mode).
    if (i == carry_.size() || (carry_[i] == '\r' && i + 1 == carry_.size()) ||
        (carry_[i] == '\r' && carry_[i + 1] == '\r' && i + 2 == carry_.size())) {
      if (carry_.size() <= MaxLineBytes + 1) return true;
      ++lineNumber_;
      return FailAt(LongLine(carry_.data(), carry_.data() + carry_.size()));
    }
    ends_ = carry_[i] == '\n' ? Ends::Lf : carry_[i + 1] == '\n' ? Ends::CrLf
          : carry_[i + 1] == '\r' && carry_[i + 2] == '\n' ? Ends::CrCrLf : Ends::Cr;
    std::string text;
    text.swap(carry_);
    return Text(text.data(), text.size());
  }
  // CR-only text breaks at CR; LF and CRLF text at LF, less a CR before it.
  const char terminator = ends_ == Ends::Cr ? '\r' : '\n';
  const char* at = data;
  const char* end = data + size;
  if (!carry_.empty()) {
    // The line begun in the last piece ends in this one.
    const char* stop = Find(at, at + size, terminator);
    if (stop != nullptr) {
      carry_.append(at, stop);
      const bool ok = EndedLine(carry_.data(), carry_.data() + carry_.size());
      carry_.clear();
      if (!ok) return false;
      at = stop + 1;
    } else {
      at = end;
      if (carry_.size() + size > MaxLineBytes + 1) {
        ++lineNumber_;
        return FailAt(LongLine(carry_.data(), carry_.data() + carry_.size()));
      }
      carry_.append(data, size);
      return true;
    }
  }
  const char* last = LastOf(at, end, terminator);
  if (last != nullptr) {
    if (!Lines(at, last + 1)) return false;
    at = last + 1;
  }
  if (at < end) {
    if (static_cast<size_t>(end - at) > MaxLineBytes + 1) {
      ++lineNumber_;
      return FailAt(LongLine(at, end));
    }
    carry_.append(at, end);
  }
  return true;
}

// Whole lines, each ended by the terminator: line by line until the layout is known and the
// order of day and month is decided, then in stretches, side by side.
bool ChartReader::Lines(const char* begin, const char* end) {
  const char terminator = ends_ == Ends::Cr ? '\r' : '\n';
  const char* at = begin;
  // Tick files build their bars as they go, and lines of many columns need room of their own:
  // both are read line by line too.
  while (at < end && (!detected_ || layout_.orderPending || layout_.ticks || options_.mergeMinutes > 0 ||
                      static_cast<size_t>(layout_.widestColumn) >= MaxFields)) {
    const char* stop = Find(at, end, terminator);
    if (!EndedLine(at, stop)) return false;
    at = stop + 1;
  }
  if (at == end) return true;
  // Cut into one stretch a thread, each ending at a line end.
  const size_t size = static_cast<size_t>(end - at);
  // Four stretches a thread, of 64 KB at least, so that the threads share the work evenly.
  const size_t parts = size < options_.parallelBytes || options_.threads < 2
      ? 1 : std::min<size_t>(options_.threads * 4, 1 + size / std::min<size_t>(options_.parallelBytes, 65536));
  const size_t helpers = std::min<size_t>(options_.threads, parts) - 1;
  stretches_.resize(parts);
  std::vector<const char*> cuts = {at};
  for (size_t k = 1; k < parts; ++k) {
    const char* cut = std::max(cuts.back(), at + size * k / parts);
    const char* stop = Find(cut, end, terminator);
    cuts.push_back(stop ? stop + 1 : end);
  }
  cuts.push_back(end);
  for (Stretch& s : stretches_) s.bars.clear(), s.lines = 0, s.failed = false, s.error.clear();
  if (parts == 1) {
    // One thread: each bar joins the chart as it is parsed.
    const uint64_t base = lineNumber_;
    Stretch& s = stretches_[0];
    bool joined = true;
    auto join = [&](const ParsedBar& bar) {
      lineNumber_ = base + bar.line;
      return joined = Append(bar);
    };
    ParseLines(cuts[0], cuts[1], s, join);
    if (!joined) return false;
    if (s.failed) {
      lineNumber_ = base + s.errorLine;
      return FailAt(s.error);
    }
    lineNumber_ = base + s.lines;
    return true;
  }
  // Room for as many bars as the last piece held for its size, made while the threads parse
  // and set to the count found once they are joined: the times by this thread, the prices'
  // fresh memory mapped by whichever threads are free, a block a task before the stretches.
  const size_t had = chart_.size();
  const size_t expected = had + (barsPerByte_ > 0 ? static_cast<size_t>(static_cast<double>(size) * barsPerByte_) : 0);
  const size_t firstBlock = chart_.prices.blocks();
  try {
    // Only a head start: without the memory for it, the room is made below, where running out
    // of memory is reported.
    chart_.prices.reserve(expected);
  } catch (const std::bad_alloc&) {
  }
  const size_t newBlocks = chart_.prices.blocks() - firstBlock;
  SharedThreads().Run(newBlocks + parts, helpers, [&](size_t task) {
    if (task < newBlocks) return chart_.prices.map_block(firstBlock + task);
    const size_t k = task - newBlocks;
    // The bars go to a vector of this thread's own: the stretches lie side by side, and
    // writing into one from every thread would make the threads wait for each other's cache.
    Stretch& s = stretches_[k];
    std::vector<ParsedBar> bars;
    bars.swap(s.bars);
    bool plain = true;
    int steps = 0;
    auto keep = [&bars, &plain, &steps](const ParsedBar& bar) {
      if (bar.empty || bar.zone != NoZone || Suspect(bar.prices)) {
        plain = false;
      } else if (plain && !bars.empty()) {
        const int64_t before = bars.back().second;
        const int step = bar.second > before ? 1 : bar.second < before ? -1 : 0;
        if (step == 0 || (steps != 0 && step != steps)) plain = false;
        steps = step;
      }
      bars.push_back(bar);
      return true;
    };
    try {
      bars.reserve(static_cast<size_t>(cuts[k + 1] - cuts[k]) / 40 + 16);
    } catch (const std::bad_alloc&) {
    }
    Stretch result;
    ParseLines(cuts[k], cuts[k + 1], result, keep);
    result.bars.swap(bars);
    result.plain = plain, result.steps = steps;
    s = std::move(result);
  }, [&] {
    try {
      if (expected <= chart_.size()) return;
      Room(expected);
      chart_.times.resize(expected);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
  });
  // Joined in order: the first error of the file is the first in the first stretch that has one,
  // after every bar before it, as reading line by line would find it. This pass only decides
  // where each bar goes (a repeated time takes the place of the bar before); the threads then
  // copy the bars into the chart, each its own stretch.
  constexpr size_t Dropped = SIZE_MAX;
  size_t count = had;
  ParsedBar* previous = nullptr;  // the last bar of this piece that has a place
  // A plain stretch that carries on the way the chart runs from its last bar joins it whole;
  // any other goes bar by bar.
  chart_.times.resize(had);  // its pages stay: made ready above
  const Direction runs = direction_;
  for (Stretch& s : stretches_) {
    const uint64_t base = lineNumber_;
    s.joinedWhole = false;
    if (s.plain && !s.failed && !s.bars.empty() && count > 0 && runs != Direction::Unknown &&
        count + s.bars.size() < static_cast<size_t>(INT32_MAX)) {
      const int64_t first = s.bars.front().second;
      const Direction step = first > lastSecond_ ? Direction::Up : Direction::Down;
      const int along = runs == Direction::Up ? 1 : -1;
      if (first != lastSecond_ && step == runs && (s.steps == 0 || s.steps == along)) {
        s.joinedWhole = true, s.base = count;
        count += s.bars.size();
        lastSecond_ = s.bars.back().second;
        previous = &s.bars.back();
        previous->dest = count - 1;  // a repeat of its time in the next stretch takes its place
        lineNumber_ = base + s.lines;
        continue;
      }
    }
    for (ParsedBar& bar : s.bars) {
      lineNumber_ = base + bar.line;
      if (bar.empty) {
        Note(emptyRows_, bar);
        bar.dest = Dropped;
        continue;
      }
      NoteZone(bar.zone);
      Suspects(bar);
      if (count > 0) {
        if (bar.second == lastSecond_) {
          Note(repeated_, bar);
          bar.dest = previous ? previous->dest : count - 1;
          if (previous) previous->dest = Dropped;
          previous = &bar;
          continue;
        }
        if (!InOrder(bar)) return false;
      }
      if (count >= static_cast<size_t>(INT32_MAX)) return FailAt("more bars than a host can index (2,147,483,647)");
      bar.dest = count++;
      lastSecond_ = bar.second;
      previous = &bar;
    }
    if (s.failed) {
      lineNumber_ = base + s.errorLine;
      return FailAt(s.error);
    }
    lineNumber_ = base + s.lines;
  }
  Room(count);
  chart_.times.resize(count);
  chart_.prices.grow_to(count);
  SharedThreads().Run(parts, helpers, [&](size_t k) {
    const Stretch& s = stretches_[k];
    if (s.joinedWhole) {
      const size_t n = s.bars.size() - (s.bars.back().dest == Dropped ? 1 : 0);
      for (size_t i = 0; i < n; ++i) chart_.times[s.base + i] = s.bars[i].time, chart_.prices[s.base + i] = s.bars[i].prices;
      return;
    }
    for (const ParsedBar& bar : s.bars)
      if (bar.dest != Dropped) chart_.times[bar.dest] = bar.time, chart_.prices[bar.dest] = bar.prices;
  });
  barsPerByte_ = static_cast<double>(count - had + 16) / static_cast<double>(size) * 1.02;
  return true;
}

// Parses whole lines, handing each bar to `keep` until it says no; the first error stops it.
template <typename Keep>
void ChartReader::ParseLines(const char* begin, const char* end, Stretch& stretch, Keep& keep) const {
  const char terminator = ends_ == Ends::Cr ? '\r' : '\n';
  DayCache days;
  const char* at = begin;
  uint32_t line = 0;
  ParsedBar bar;
  try {
    while (at < end) {
      const char* stop = Find(at, end, terminator);
      if (stop == nullptr) stop = end;
      const char* lineEnd = stop;
      while (lineEnd > at && lineEnd[-1] == '\r') --lineEnd;
      ++line;
      if (static_cast<size_t>(lineEnd - at) > MaxLineBytes) {
        stretch.failed = true, stretch.errorLine = line, stretch.error = LongLine(at, lineEnd);
        return;
      }
      if (!Blank(at, lineEnd) && (footer_.empty() || !Footer(at, lineEnd))) {
        if (!ParseBar(at, lineEnd, days, bar, stretch.error)) {
          stretch.failed = true, stretch.errorLine = line;
          return;
        }
        bar.line = line;
        if (!keep(bar)) return;
      }
      at = stop + 1;
    }
  } catch (const std::bad_alloc&) {
    stretch.failed = true, stretch.errorLine = line, stretch.error = "the chart is too large for this program's memory";
    return;
  }
  stretch.lines = line;
}

bool ChartReader::EndedLine(const char* begin, const char* end) {
  while (end > begin && end[-1] == '\r') --end;
  return Line(begin, end);
}

bool ChartReader::Line(const char* begin, const char* end) {
  ++lineNumber_;
  if (static_cast<size_t>(end - begin) > MaxLineBytes) return FailAt(LongLine(begin, end));
  if (Blank(begin, end)) return true;
  if (detected_) return !footer_.empty() && Footer(begin, end) ? true : Bar(begin, end);
  sample_.emplace_back(begin, end);
  sampleLines_.push_back(lineNumber_);
  if (sample_.size() < SampleLines) return true;
  return StartBars();
}

// The sample is complete (or the file ended): the layout is told, then its lines are read.
bool ChartReader::Footer(const char* begin, const char* end) const {
  for (const std::string& line : footer_)
    if (line.size() == static_cast<size_t>(end - begin) && std::memcmp(line.data(), begin, line.size()) == 0) return true;
  return false;
}

bool ChartReader::StartBars(bool wholeFile) {
  detected_ = true;
  LayoutOptions given;
  given.format = options_.format;
  given.columns = options_.columns;
  given.decimal = options_.decimal;
  LayoutError error;
  if (decoder_.PassThrough())
    for (const std::string& line : sample_) notUtf8_ = notUtf8_ || !IsUtf8(line.data(), line.data() + line.size());
  const bool told = DetectLayout(sample_, later_, given, layout_, error);
  laterCounts_[0] = later_.middle.size(), laterCounts_[1] = later_.end.size();
  if (!later_.end.empty()) endSample_.swap(later_.end);
  later_.middle.clear(), later_.end.clear();
  if (!told) {
    // The line the reason is about, by its own number.
    const size_t at = error.line < sample_.size() ? error.line : 0;
    lineNumber_ = sampleLines_[at];
    if (sample_[at].find('\0') != std::string::npos)
      error.why += " (the text holds zero bytes: UTF-16 without a byte-order mark? Save it as UTF-8 or with one)";
    else if (NotUtf8())
      error.why += std::string(" (") + NotUtf8Text + "; give the columns by their numbers)";
    return FailAt(error.why + "; the line is:\n  " + Quoted(sample_[at].data(), sample_[at].data() + sample_[at].size()) +
                  (error.listLayouts ? std::string("\nThe layouts read are:\n") + KnownLayouts() : std::string()));
  }
  skipped_ = sampleLines_[layout_.firstLine] - 1;
  if (layout_.firstLine > 0) firstSkipped_ = sample_.front();
  // The file's last lines, where a sample holds them: those after its last line with a
  // separator (at most three) are a footer, no bars.
  const std::vector<std::string>* ending = wholeFile ? &sample_ : sampleScope_.empty() && !endSample_.empty() ? &endSample_ : nullptr;
  if (ending != nullptr) {
    const size_t first = layout_.firstLine + (layout_.header ? layout_.headerLines : 0);
    bool bars = false;  // a line with a separator before them: the footer follows bars
    for (size_t i = ending->size(); i-- > (wholeFile ? first : 0) && footer_.size() <= 3;) {
      const std::string& line = (*ending)[i];
      if ((bars = line.find(layout_.separator) != std::string::npos)) break;
      footer_.insert(footer_.begin(), line);
    }
    if (!bars || footer_.size() > 3) footer_.clear();  // no bars before them, or more than a footer's lines
  }
  endSample_.clear();
  const uint64_t last = lineNumber_;
  for (size_t i = layout_.firstLine + (layout_.header ? layout_.headerLines : 0); i < sample_.size(); ++i) {
    lineNumber_ = sampleLines_[i];
    if (!footer_.empty() && Footer(sample_[i].data(), sample_[i].data() + sample_[i].size())) continue;
    if (!Bar(sample_[i].data(), sample_[i].data() + sample_[i].size())) return false;
  }
  lineNumber_ = last;
  sample_.clear();
  sample_.shrink_to_fit();
  return true;
}

bool ChartReader::DecideOrder(DateOrder order) {
  layout_.orderPending = false;
  if (order == layout_.order) return true;
  // Every bar so far had day and month of 12 or less: swapping them gives the other reading.
  layout_.order = order;
  for (double& time : chart_.times) {
    const int64_t shifted = SecondsOfHostTime(time) - options_.shiftSeconds;
    CivilTime c = CivilFromHostTime(HostTimeFromSeconds(shifted));
    std::swap(c.month, c.day);
    time = HostTimeFromSeconds(DayNumber(c.year, c.month, c.day) * 86400 + c.hour * 3600 +
                               c.minute * 60 + c.second + options_.shiftSeconds);
  }
  // The other reading must still run one way (repeated times were merged, and the swap keeps
  // different times different).
  direction_ = Direction::Unknown;
  for (size_t i = 1; i < chart_.size(); ++i) {
    const Direction step = chart_.times[i - 1] < chart_.times[i] ? Direction::Up : Direction::Down;
    if (direction_ == Direction::Unknown) direction_ = step;
    if (step != direction_)
      return FailAt("read as " + std::string(DateOrderName(layout_.order)) +
                    ", the dates before this line do not run one way");
  }
  if (!chart_.empty()) lastSecond_ = barStart_ = SecondsOfHostTime(chart_.times.back());
  return true;
}

bool ChartReader::Bar(const char* begin, const char* end) {
  if (layout_.orderPending) {
    const char* from = begin;
    const char* to = end;
    if (layout_.lineQuoted && to - from >= 2 && *from == '"' && to[-1] == '"') ++from, --to;
    Field fields[MaxFields];
    const size_t count = SplitFields(from, to, layout_.separator, fields, MaxFields);
    if (count > static_cast<size_t>(layout_.dateColumn)) {
      const Field& date = fields[layout_.dateColumn];
      DateGroups g;
      const char* at = date.begin;
      if (ReadDateGroups(at, date.end, g) && (g.digits[2] == 4 || g.digits[2] == 2)) {
        if (g.value[0] > 12) {
          if (!DecideOrder(DateOrder::Dmy)) return false;
        } else if (g.value[1] > 12) {
          if (!DecideOrder(DateOrder::Mdy)) return false;
        }
      }
    }
  }
  DayCache days;
  ParsedBar bar;
  std::string why;
  if (!ParseBar(begin, end, days, bar, why)) return FailAt(why);
  if (layout_.ticks) {
    NoteZone(bar.zone);
    return Tick(bar.bid, bar.traded, bar.second, begin, end);
  }
  return Append(bar);
}

bool ChartReader::ParseBar(const char* begin, const char* end, DayCache& days, ParsedBar& bar,
                           std::string& why) const {
  if (layout_.lineQuoted && end - begin >= 2 && *begin == '"' && end[-1] == '"') ++begin, --end;
  // Not cleared first (clearing them cost more than the rest of splitting a line): Split
  // writes every field it counts, and only fields it counted are read below.
  union Room {
    Room() {}
    Field at[MaxFields];
  } local;
  Field* fields = local.at;
  size_t room = MaxFields;
  std::vector<Field> wide;  // a line of more columns than MaxFields (such files are read on one thread)
  if (static_cast<size_t>(layout_.widestColumn) >= MaxFields) {
    wide.resize(static_cast<size_t>(layout_.widestColumn) + 1);
    fields = wide.data(), room = wide.size();
  }
  const size_t count = Split(begin, end, layout_.separator, fields, room);
  if (count < static_cast<size_t>(layout_.columnsNeeded)) {
    if (!StrayMark(begin, end, why))
      why = "malformed row: " + std::to_string(count) + " fields, " + std::to_string(layout_.columnsNeeded) +
            " needed: " + Quoted(begin, end);
    return false;
  }
  const Field& date = fields[layout_.dateColumn];
  const Field* time = layout_.timeColumn >= 0 ? &fields[layout_.timeColumn] : nullptr;
  int64_t second = 0;
  int32_t zone = NoZone;
  bool read = false;
  if (!IsUnixTime(layout_.order)) {
    // The date part of the field (all of it beside a time column) is looked up in the cache;
    // anything else, and every field that fails, goes the general way below.
    const char* dateEnd = date.end;
    for (const char* p = date.begin; p < date.end; ++p)
      if (*p == ' ' || *p == 'T' || *p == 't') {
        dateEnd = p;
        break;
      }
    const size_t size = static_cast<size_t>(dateEnd - date.begin);
    if (size == 0 || size > sizeof days.text || (time != nullptr && dateEnd != date.end)) {
      days.size = 0;
    } else if (size != days.size || std::memcmp(days.text, date.begin, size) != 0) {
      Field datePart = date;
      datePart.end = dateEnd;
      days.size = 0;
      if (ParseBarTime(datePart, nullptr, layout_.order, days.second)) {
        std::memcpy(days.text, date.begin, size);
        days.size = size;
      }
    }
    if (days.size != 0) {
      int64_t clock = 0;
      if (time != nullptr) {
        const char* at = time->begin;
        read = ParseClock(at, time->end, clock, &zone) && at == time->end;
      } else if (dateEnd == date.end) {
        read = true;  // a date alone: midnight
      } else {
        const char* at = dateEnd;
        while (at < date.end && (*at == ' ' || *at == 'T' || *at == 't')) ++at;
        read = ParseClock(at, date.end, clock, &zone) && at == date.end;
      }
      if (read) second = days.second + clock;
      else zone = NoZone;
    }
  }
  if (!read && !ParseBarTime(date, time, layout_.order, second, &zone)) {
    if (StrayMark(begin, end, why)) return false;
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
      why = "field '" + dateName + "': " + Quoted(time ? date.begin : datePart.begin, time ? date.end : datePart.end) +
            " is not a date (" + DateOrderName(layout_.order) + ")";
    else
      why = "field '" + (time ? layout_.ColumnName(layout_.timeColumn) : dateName) + "': " +
            Quoted(clock.begin, clock.end) + " is not a time of day (HH:MM or HH:MM:SS)";
    return false;
  }
  bar.second = second + options_.shiftSeconds;
  bar.time = HostTimeFromSeconds(bar.second);
  bar.zone = zone;
  bar.begin = begin;
  bar.size = static_cast<uint32_t>(end - begin);
  if (layout_.ticks) {
    bar.bid = fields[layout_.priceColumn[0]];  // a tick: the bid makes the bars
    bar.traded = layout_.trades && layout_.volumeColumn >= 0 && static_cast<size_t>(layout_.volumeColumn) < count
                   ? fields[layout_.volumeColumn] : Field{};
    return true;
  }
  bar.empty = false;
  double* values[4] = {&bar.prices.open, &bar.prices.high, &bar.prices.low, &bar.prices.close};
  for (int p = 0; p < 4; ++p) {
    const Field& field = fields[layout_.priceColumn[p]];
    if (!ReadNumber(field, layout_.decimalComma, *values[p])) {
      // A row whose prices are all missing ("null", "NaN", empty: a holiday in a daily file) is
      // no bar, and no error: it is counted and named in a warning.
      bar.empty = true;
      for (int q = 0; q < 4 && bar.empty; ++q) {
        const Field& f = fields[layout_.priceColumn[q]];
        const size_t n = f.size();
        bar.empty = n == 0 || (n == 1 && *f.begin == '-') ||
                    ((n == 4 || n == 3) && std::tolower(static_cast<unsigned char>(f.begin[0])) == 'n' &&
                     (std::memcmp(f.begin, "null", n) == 0 || std::memcmp(f.begin, "NULL", n) == 0 ||
                      std::memcmp(f.begin, "NaN", n) == 0 || std::memcmp(f.begin, "nan", n) == 0 ||
                      std::memcmp(f.begin, "N/A", n) == 0 || std::memcmp(f.begin, "n/a", n) == 0));
      }
      if (bar.empty) return true;
      why = "field '" + layout_.ColumnName(layout_.priceColumn[p]) + "': " + Quoted(field.begin, field.end) +
            " is not a number";
      return false;
    }
  }
  bar.prices.volume = 0;
  if (layout_.volumeColumn >= 0 && static_cast<size_t>(layout_.volumeColumn) < count &&
      fields[layout_.volumeColumn].size() > 0) {
    const Field& field = fields[layout_.volumeColumn];
    if (!ReadNumber(field, layout_.decimalComma, bar.prices.volume) &&
        !ParseVolume(field, layout_.decimalComma, bar.prices.volume)) {
      why = "field '" + layout_.ColumnName(layout_.volumeColumn) + "': " + Quoted(field.begin, field.end) +
            " is not a number";
      return false;
    }
  }
  if (layout_.volumeColumn2 >= 0 && static_cast<size_t>(layout_.volumeColumn2) < count &&
      fields[layout_.volumeColumn2].size() > 0) {
    const Field& field = fields[layout_.volumeColumn2];
    double more = 0;
    if (!ParseVolume(field, layout_.decimalComma, more)) {
      why = "field '" + layout_.ColumnName(layout_.volumeColumn2) + "': " + Quoted(field.begin, field.end) +
            " is not a number";
      return false;
    }
    bar.prices.volume += more;
  }
  bar.begin = begin;
  bar.size = static_cast<uint32_t>(end - begin);
  return true;
}

// A parsed bar joins the chart: in the file's one direction, a repeated time replacing the
// bar before (the later line is the correction of the earlier print).
bool ChartReader::Append(const ParsedBar& bar) {
  if (bar.empty) {
    Note(emptyRows_, bar);
    return true;
  }
  NoteZone(bar.zone);
  Suspects(bar);
  if (!chart_.empty()) {
    if (bar.second == lastSecond_ && options_.mergeMinutes == 0) {
      Note(repeated_, bar);
      chart_.prices.back() = bar.prices;
      return true;
    }
    // With a period given, rows of one time are kept, to be merged with the rest of their period.
    if (bar.second != lastSecond_ && !InOrder(bar)) return false;
  }
  if (chart_.size() >= static_cast<size_t>(INT32_MAX))
    return FailAt("more bars than a host can index (2,147,483,647)");
  if (chart_.times.size() == chart_.times.capacity()) Room(chart_.times.size() + 1);
  chart_.times.push_back(bar.time);
  chart_.prices.push_back(bar.prices);
  lastSecond_ = bar.second;
  return true;
}

// The first four time-zone offsets the file names, for the summary.
void ChartReader::NoteZone(int32_t zone) {
  if (zone == NoZone) return;
  if (std::find(zones_, zones_ + zoneCount_, zone) != zones_ + zoneCount_) return;
  if (zoneCount_ < 4) zones_[zoneCount_++] = zone;
  else moreZones_ = true;
}

void ChartReader::Note(Suspicion& s, const ParsedBar& bar) {
  if (s.count++ == 0) s.firstLine = lineNumber_, s.first = std::string(bar.begin, bar.begin + bar.size);
}

void ChartReader::Suspects(const ParsedBar& bar) {
  const BarPrices& prices = bar.prices;
  const bool positive = prices.open > 0 && prices.high > 0 && prices.low > 0 && prices.close > 0;
  if (!positive) Note(nonPositive_, bar);
  if (prices.high < prices.low) Note(highBelowLow_, bar);
  else if (positive && OutsideRange(prices)) Note(outsideRange_, bar);
}

// A bar after the first runs the way the file runs; the first two different times decide it.
bool ChartReader::InOrder(const ParsedBar& bar) {
  const Direction step = bar.second > lastSecond_ ? Direction::Up : Direction::Down;
  if (direction_ == Direction::Unknown) direction_ = step;
  if (step == direction_) return true;
  const std::string hint = layout_.orderPending ? " (read as day first; if months come first, give --format mdy)" : "";
  return FailAt("field '" + layout_.ColumnName(layout_.dateColumn) + "': the order of the bars turns here: " +
                FormatHostTime(bar.time) + " after " + FormatHostTime(HostTimeFromSeconds(lastSecond_)) +
                (direction_ == Direction::Up ? ", and the bars before run oldest first (time goes backwards)"
                                             : ", and the bars before run newest first (time goes forwards)") +
                "; a chart file runs one way throughout" + hint);
}

// Room for at least `needed` times: as many as the share of the file read so far promises, so
// that the times get their room about once instead of growing by doubling to twice the chart.
void ChartReader::Room(size_t needed) {
  if (needed <= chart_.times.capacity()) return;
  const double read = sourceTotal_ > 0 ? static_cast<double>(sourceRead_) / static_cast<double>(sourceTotal_)
                      : options_.expectedBytes > 0 ? static_cast<double>(fedBytes_) / static_cast<double>(options_.expectedBytes)
                      : 0;
  size_t room = needed;
  if (read > 0 && read < 1) room = std::max(room, static_cast<size_t>(static_cast<double>(needed) / read * 1.003) + 1024);
  else room = std::max(room, chart_.times.capacity() * 2);
  chart_.times.reserve(room);
}

// A tick joins the bar of its period, which it opens, or extends to its bid; the bar's volume
// counts its ticks, as charting programs count a tick volume. A tick without a bid (the ask
// alone changed) leaves the bars as they are.
int32_t ChartReader::BuiltPeriod() const {
  if (layout_.ticks) return options_.tickMinutes > 0 ? options_.tickMinutes : 1;
  return mergedRows_ > 0 ? options_.mergeMinutes : 0;
}

// With a period given, once the rows are read in time order: where most rows lie closer
// together than the period (bars at irregular times, ticks of a bar file's form, rows of a
// shorter period), the rows of each period are merged into one bar of it, opening at the
// period's start: the open of the first row, high and low over all, the close of the last,
// the volumes summed. Rows of the period or longer stay as they are.
void ChartReader::MergeFinerRows() {
  const int64_t length = static_cast<int64_t>(options_.mergeMinutes) * 60;
  size_t finer = 0;
  for (size_t i = 1; i < chart_.size(); ++i)
    finer += SecondsOfHostTime(chart_.times[i]) - SecondsOfHostTime(chart_.times[i - 1]) < length;
  if (chart_.size() < 2 || finer * 2 <= chart_.size() - 1) return;
  auto start = [length](int64_t second) {
    const int64_t day = second - ((second % 86400) + 86400) % 86400;
    return length <= 86400 ? day + (second - day) / length * length : second - ((second % length) + length) % length;
  };
  size_t kept = 0;
  int64_t forming = 0;
  for (size_t i = 0; i < chart_.size(); ++i) {
    const int64_t at = start(SecondsOfHostTime(chart_.times[i]));
    if (kept > 0 && at == forming) {
      BarPrices& bar = chart_.prices[kept - 1];
      const BarPrices& row = chart_.prices[i];
      bar.high = std::max(bar.high, row.high);
      bar.low = std::min(bar.low, row.low);
      bar.close = row.close;
      bar.volume += row.volume;
      continue;
    }
    chart_.times[kept] = HostTimeFromSeconds(at);
    chart_.prices[kept] = chart_.prices[i];
    forming = at;
    ++kept;
  }
  mergedRows_ = chart_.size();
  chart_.times.resize(kept);
  chart_.prices.resize_down(kept);
}

bool ChartReader::Tick(const Field& bidField, const Field& sizeField, int64_t second, const char* begin,
                       const char* end) {
  // Ticks run one way, oldest or newest first (a feed's reply to a request for history is
  // newest first), decided by the first two different times; newest first, each bar's close is
  // the first tick read of it and its open the last, and the bars are turned at the end.
  if (ticks_ > 0 && second != lastSecond_) {
    const Direction step = second > lastSecond_ ? Direction::Up : Direction::Down;
    if (direction_ == Direction::Unknown) {
      direction_ = step;
      // The ticks before were of one second, so of one bar, read as oldest first: newest first,
      // its first tick read is its close and its last its open.
      if (step == Direction::Down && !chart_.empty()) std::swap(chart_.prices.back().open, chart_.prices.back().close);
    }
    if (step != direction_)
      return FailAt("field '" + layout_.ColumnName(layout_.dateColumn) + "': time goes " +
                    (direction_ == Direction::Up ? "backwards: " : "forwards, where the ticks before run newest first: ") +
                    FormatHostTime(HostTimeFromSeconds(second)) + " after " + FormatHostTime(HostTimeFromSeconds(lastSecond_)));
  }
  if (bidField.size() == 0) {
    ++emptyTicks_;
    if (ticks_ == 0 && chart_.empty()) lastSecond_ = second;
    lastSecond_ = direction_ == Direction::Down ? std::min(lastSecond_, second) : std::max(lastSecond_, second);
    return true;
  }
  double bid = 0;
  if (!ParseNumber(bidField, layout_.decimalComma, bid))
    return FailAt("field '" + layout_.ColumnName(layout_.priceColumn[0]) + "': " +
                  Quoted(bidField.begin, bidField.end) + " is not a number");
  if (bid <= 0 && nonPositive_.count++ == 0) nonPositive_.firstLine = lineNumber_, nonPositive_.first = std::string(begin, end);
  double size = 1;  // a tick counts one; a trade its size
  if (sizeField.begin != nullptr && sizeField.size() > 0 && !ParseVolume(sizeField, layout_.decimalComma, size))
    return FailAt("field '" + layout_.ColumnName(layout_.volumeColumn) + "': " +
                  Quoted(sizeField.begin, sizeField.end) + " is not a number");
  // A feed that writes the side of a trade as the sign of its size (a sell of 2 as -2): what
  // was traded is the size itself, and a bar's volume never falls by a trade.
  if (size < 0) size = -size, ++negativeSizes_;
  const int64_t length = static_cast<int64_t>(options_.tickMinutes > 0 ? options_.tickMinutes : 1) * 60;
  const int64_t day = second - ((second % 86400) + 86400) % 86400;
  const int64_t start = length <= 86400 ? day + (second - day) / length * length
                                        : second - ((second % length) + length) % length;
  if (!chart_.empty() && start == barStart_) {
    BarPrices& bar = chart_.prices.back();
    bar.high = std::max(bar.high, bid);
    bar.low = std::min(bar.low, bid);
    (direction_ == Direction::Down ? bar.open : bar.close) = bid;
    bar.volume += size;
  } else {
    if (chart_.size() >= static_cast<size_t>(INT32_MAX))
      return FailAt("more bars than a host can index (2,147,483,647)");
    BarPrices bar;
    bar.open = bar.high = bar.low = bar.close = bid;
    bar.volume = size;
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
      if (!StartBars(true)) return false;
    }
  } catch (const std::bad_alloc&) {
    return FailAt("the chart is too large for this program's memory");
  }
  stretches_.clear();
  stretches_.shrink_to_fit();
  if (chart_.empty()) {
    // Rows there were, but none made a bar: say which column was empty in them.
    if (emptyTicks_ > 0)
      return Fail("the chart file has no bars: in each of its " + std::to_string(emptyTicks_) + " rows the column " +
                  layout_.ColumnName(layout_.priceColumn[0]) + (layout_.trades ? " (the price)" : " (the bid)") +
                  " is empty");
    if (emptyRows_.count > 0) {
      std::string columns;
      for (int p = 0; p < 4; ++p) columns += (p ? ", " : "") + layout_.ColumnName(layout_.priceColumn[p]);
      return Fail("the chart file has no bars: each of its " + std::to_string(emptyRows_.count) +
                  " rows is empty in the price columns read (" + columns + "; the first: " +
                  Quoted(emptyRows_.first.data(), emptyRows_.first.data() + emptyRows_.first.size()) + ")");
    }
    return Fail(layout_.header ? "the chart file has a header but no bars" : "the chart file has no bars");
  }
  // Every tick's price zero or less: the one column taken as the price holds none (a code, a
  // flag). A file of bars of zeros is read as it stands, with its warning: its four columns
  // are the prices it names.
  if (layout_.ticks && nonPositive_.count > 0 && nonPositive_.count >= ticks_) {
    failed_ = true;
    error_ = name_ + ":" + std::to_string(nonPositive_.firstLine) + ": every row's price is zero or less (" +
             std::to_string(nonPositive_.count) + " of them; the first: " +
             Quoted(nonPositive_.first.data(), nonPositive_.first.data() + nonPositive_.first.size()) + "): column " +
             layout_.ColumnName(layout_.priceColumn[0]) + " holds no prices; name the columns with " + ColumnsUsage();
    return false;
  }
  if (!layout_.ticks && repeated_.count > chart_.size()) {
    // Most lines repeat the time of the line before: not a chart with a few corrections but a
    // time read incompletely (a time of day in a column not taken, a date without its time).
    failed_ = true;
    error_ = name_ + ":" + std::to_string(repeated_.firstLine) + ": " + std::to_string(repeated_.count) + " of " +
             std::to_string(repeated_.count + chart_.size()) +
             " lines repeat the bar time of the line before, as if the time were incomplete: the first " +
             Quoted(repeated_.first.data(), repeated_.first.data() + repeated_.first.size()) +
             " (time read from " + layout_.ColumnName(layout_.dateColumn) +
             (layout_.timeColumn >= 0 ? " and " + layout_.ColumnName(layout_.timeColumn) : std::string(" alone")) +
             ")";
    // The way out is another column of the line, where it has one the time is not read from.
    const std::string others = layout_.UnreadTimes(repeated_.first);
    if (others.empty())
      error_ += "; the line has no other field that could hold a time: the file repeats its bars";
    else
      error_ += "; where another column holds the time of day, name it with --columns date=NAME,time=NAME, or where "
                "one holds the whole time, with --columns time=NAME (the line's other fields that could: " + others + ")";
    return false;
  }
  if (layout_.orderPending && layout_.dateSeparator == '/') {
    // Both readings, by the first bar as each gives it.
    const int64_t shifted = SecondsOfHostTime(chart_.times.front()) - options_.shiftSeconds;
    const CivilTime c = CivilFromHostTime(HostTimeFromSeconds(shifted));
    const double swapped = HostTimeFromSeconds(DayNumber(c.year, c.day, c.month) * 86400 + c.hour * 3600 +
                                               c.minute * 60 + c.second + options_.shiftSeconds);
    undecidedOrder_ = true;
    return Fail("cannot tell from the dates whether the day or the month comes first (no day above 12 in the " +
                std::to_string(lineNumber_) + " lines read): give --format dmy (the first bar is then " +
                FormatHostTime(chart_.times.front()) + ") or --format mdy (" + FormatHostTime(swapped) + ")");
  }
  if (direction_ == Direction::Down) chart_.reverse();
  if (layout_.closeTimes && !layout_.ticks) PutAtOpenings();
  if (options_.mergeMinutes > 0 && !layout_.ticks) MergeFinerRows();
  // No room held for bars that are not there: the estimate from the first pieces is close (it
  // holds 0.3% more than they promise), and a copy of the times is made only when it was not:
  // the copy of 8 million times takes 40 ms, more than 0.8% of their room is worth.
  if (chart_.times.capacity() - chart_.times.size() > chart_.times.size() / 128 + 1024) {
    try {
      chart_.times.shrink_to_fit();
    } catch (const std::bad_alloc&) {
    }
  }
  chart_.prices.shrink_to_fit();
  return true;
}

// Whether the sample holds bytes that are not UTF-8, where the file was taken as UTF-8.
bool ChartReader::NotUtf8() const { return notUtf8_; }

// Bars stamped with their closing times, each the last millisecond of its bar (read to the
// second, :59): a bar opens a period before the next second, the period the most common step
// between bars (or --period).
void ChartReader::PutAtOpenings() {
  if (chart_.size() < 2 && options_.mergeMinutes <= 0) return;
  int64_t step = static_cast<int64_t>(options_.mergeMinutes) * 60;
  if (step <= 0) {
    std::vector<int64_t> steps;
    const size_t n = std::min<size_t>(chart_.size(), 4097);
    for (size_t i = 1; i < n; ++i) steps.push_back(SecondsOfHostTime(chart_.times[i]) - SecondsOfHostTime(chart_.times[i - 1]));
    std::sort(steps.begin(), steps.end());
    size_t best = 0, run = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
      run = i > 0 && steps[i] == steps[i - 1] ? run + 1 : 1;
      if (run > best) best = run, step = steps[i];
    }
  }
  if (step <= 0) return;
  const int64_t back = step - 1;
  for (double& time : chart_.times) time = HostTimeFromSeconds(SecondsOfHostTime(time) - back);
  openingsNote_ = "the times are the bars' closings (the last millisecond of each): each bar put at its opening, " +
                  std::to_string(step / 60) + (step == 60 ? " minute" : " minutes") + " before the close's next second";
}

std::string ChartReader::Describe() const {
  const char* ends = ends_ == Ends::CrLf ? "CRLF" : ends_ == Ends::CrCrLf ? "CR CR LF" : ends_ == Ends::Cr ? "CR" : "LF";
  std::string text = layout_.Describe() + "; " + (NotUtf8() ? std::string(NotUtf8Text) : EncodingName(decoder_.Encoding())) +
                     ", " + ends + " line ends";
  if (skipped_ > 0)
    text += "; skipped " + std::to_string(skipped_) + (skipped_ == 1 ? " line" : " lines") + " before the " +
            (layout_.header ? "header" : "first bar") +
            (firstSkipped_.empty() ? std::string(" (empty)")
                                   : ", the first: " + Quoted(firstSkipped_.data(), firstSkipped_.data() + firstSkipped_.size()));
  if (!openingsNote_.empty()) text += "; " + openingsNote_;
  if (!footer_.empty())
    text += "; passed over " + std::string(footer_.size() == 1 ? "the line" : "the lines") +
            " after the bars, no bars: " + Quoted(footer_.back().data(), footer_.back().data() + footer_.back().size());
  if (zoneCount_ > 0) {
    bool utcOnly = zoneCount_ == 1 && zones_[0] == 0;
    text += utcOnly ? "; times in UTC (Z or +00:00)" : "; time-zone offsets applied (to UTC):";
    if (!utcOnly)
      for (size_t i = 0; i < zoneCount_; ++i) text += (i ? ", " : " ") + FormatShift(zones_[i]);
    if (moreZones_) text += " and more";
  }
  if (layout_.ticks && layout_.trades)
    text += "; trades: " + std::to_string(ticks_) + " into " + std::to_string(chart_.size()) + " bars of " +
            std::to_string(options_.tickMinutes) + (options_.tickMinutes == 1 ? " minute" : " minutes") +
            " from the price, the volume " + (layout_.volumeColumn >= 0 ? "the sizes summed" : "the count of trades") +
            (negativeSizes_ == 0 ? std::string()
             : negativeSizes_ == 1 ? std::string(" (1 size written negative, as a sell, summed by its amount)")
                                   : " (" + std::to_string(negativeSizes_) + " sizes written negative, as sells, summed by their amount)");
  else if (layout_.ticks)
    text += "; ticks: " + std::to_string(ticks_) + " into " + std::to_string(chart_.size()) + " bars of " +
            std::to_string(options_.tickMinutes) + (options_.tickMinutes == 1 ? " minute" : " minutes") +
            " from the bid, the volume the count of ticks";
  if (mergedRows_ > 0)
    text += "; " + std::to_string(mergedRows_) + (mergedRows_ == 1 ? " row" : " rows") + " into " +
            std::to_string(chart_.size()) + " bars of " + std::to_string(options_.mergeMinutes) +
            (options_.mergeMinutes == 1 ? " minute" : " minutes") +
            " (--period): open of the first, high and low of all, close of the last, volumes summed";
  if (direction_ == Direction::Down) text += "; newest bar first, reversed";
  if (laterCounts_[0] + laterCounts_[1] > 0)
    text += "; the layout told from " + std::to_string(sampleLines_.size()) + " lines at the start, " +
            std::to_string(laterCounts_[0]) + " from the middle and " + std::to_string(laterCounts_[1]) +
            " from the end of " + (sampleScope_.empty() ? std::string("the file") : sampleScope_);
  return text;
}

std::vector<std::string> ChartReader::Warnings() const {
  std::vector<std::string> warnings;
  auto add = [&](const Suspicion& s, const std::string& what) {
    if (s.count == 0) return;
    warnings.push_back(name_ + ":" + std::to_string(s.firstLine) + ": " + what + ": " +
                       Quoted(s.first.data(), s.first.data() + s.first.size()) +
                       (s.count > 1 ? " (and " + std::to_string(s.count - 1) + " more bars)" : ""));
  };
  add(emptyRows_, std::to_string(emptyRows_.count) + (emptyRows_.count == 1 ? " row has" : " rows have") +
                      " no prices (null, NaN or empty) and made no bar; the first");
  add(nonPositive_, "a price of zero or less");
  add(highBelowLow_, "high below low");
  add(outsideRange_, "an open or a close outside the bar's high and low");
  add(repeated_, std::to_string(repeated_.count) + (repeated_.count == 1 ? " line repeats" : " lines repeat") +
                     " the bar time of the line before; the later line stands, as a correction of the"
                     " earlier one; the first");
  return warnings;
}
