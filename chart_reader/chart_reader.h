// Reads a chart file fed in pieces, in one pass and in time linear in the file: decodes the
// text, tells the layout from the first lines, and turns every line into a bar where it lies,
// without a copy per line or field. Any line longer than MaxLineBytes stops it at once.
// Once the layout is known, the lines of a piece are parsed side by side on several threads
// and joined in the order of the file, so that the bars and the first error are those of one
// thread reading line by line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chart_reader/chart_data.h"
#include "chart_reader/chart_fields.h"
#include "chart_reader/chart_layout.h"
#include "chart_reader/text_decoding.h"

constexpr size_t MaxLineBytes = 4096;

struct ReaderOptions {
  std::string format;         // --format, empty: told from the file
  std::string columns;        // --columns time=NAME,open=NAME,...; empty: by the header's names
  char decimal = 0;           // --decimal '.' or ','; 0: told from the numbers
  int32_t tickMinutes = 1;    // --period: the bars a tick file is built into
  // --period given: rows finer than it (bars at irregular times, with milliseconds) are merged
  // into bars of this period: the open of the first, high and low over all, the close of the
  // last, the volumes summed. 0: each row is a bar.
  int32_t mergeMinutes = 0;
  int64_t shiftSeconds = 0;   // --shift: added to every bar time
  uint64_t expectedBytes = 0; // the file's size, to size the chart once; 0: unknown (a pipe)
  unsigned threads = 1;       // threads that parse the lines of one piece side by side
  std::string member;         // --member: the file to read inside a .zip holding several
  size_t parallelBytes = 256 << 10;  // the least text worth splitting over the threads
  // The bytes read (and decompressed) at a time; 0: the sizes that read fastest. Small, it puts
  // the ends of reads at every place in a file: for tests of the reading itself.
  size_t readBytes = 0;
  // The layout is told from the first lines and from samples of the middle and the end: where
  // the file cannot be read there before its lines come (a pipe, a compressed stream), the
  // reader takes them from the middle and the end of the first text it is fed.
  bool sampleFirstText = false;
  std::string firstTextName = "read";  // what messages say of that text: "unpacked"
};

// The bytes of each sample from the middle and the end of a file of `size` bytes (or of a
// stream's first text): a 64th of it, from 4 KB to 64 KB; with --read-bytes, that size, so that
// tests put a sample's ends anywhere in a line.
size_t SampleBytes(const ReaderOptions& options, uint64_t size);

// One line read into a bar, before it joins the chart.
struct ParsedBar {
  int64_t second = 0;  // since day 0, shifted
  double time = 0;     // the same as the host has it
  BarPrices prices;
  const char* begin = nullptr;  // the line, for messages; valid while its piece is
  uint32_t size = 0;
  uint32_t line = 0;  // within its stretch of lines, from 1
  size_t dest = 0;    // its place in the chart
  int32_t zone = NoZone;  // the time-zone offset the line names
  Field bid;          // in a tick file: the bid
  Field traded;       // in a file of trades: the size traded
  bool empty = false; // a row without prices ("null" in every one): no bar
};

class ChartReader {
 public:
  // `name` is what messages call the file: the path as the user typed it.
  ChartReader(std::string name, ReaderOptions options, Chart& chart);
  ~ChartReader();
  ChartReader(const ChartReader&) = delete;
  ChartReader& operator=(const ChartReader&) = delete;
  // False on the first error; Error() then names the file, the line and the value.
  bool Feed(const char* data, size_t size);
  // Before the first Feed: text from further into the file (UTF-8) for telling the layout.
  // `fromLineStart`: it begins at a line's start (else its first line is cut and dropped);
  // `toEnd`: it ends where the file ends (else its last line is cut and dropped, unless a line
  // end closes it). `middle`: from the middle, else from the end.
  void AddSample(const char* text, size_t size, bool fromLineStart, bool toEnd, bool middle);
  // Before the first Feed: the end of a file too small for samples, for the lines that may end
  // it after its bars; not scored for the layout.
  void AddTail(const char* text, size_t size, bool fromLineStart);
  bool Finish();
  // For a compressed file: how much of the file itself the text fed so far came from, which
  // sizes the chart as the file's size does for plain text.
  void Source(uint64_t read, uint64_t total) { sourceRead_ = read, sourceTotal_ = total; }
  const std::string& Error() const { return error_; }
  const ChartLayout& Layout() const { return layout_; }
  std::string Describe() const;  // layout, encoding, line ends and order, for the summary
  // What was accepted but is probably not meant: prices zero or negative, high below low, an
  // open or a close outside high and low, bars repeating the time of the bar before.
  std::vector<std::string> Warnings() const;
  uint64_t Lines() const { return lineNumber_; }
  // Finish failed because no date told day and month apart (slashed dates).
  bool UndecidedOrder() const { return undecidedOrder_; }
  // 'd' or 'm' where slashed dates, not --format, told day first or month first; else 0.
  char DayMonth() const {
    if (layout_.orderGiven || layout_.dateSeparator != '/' || layout_.orderPending) return 0;
    return layout_.order == DateOrder::Dmy ? 'd' : layout_.order == DateOrder::Mdy ? 'm' : 0;
  }
  bool NewestFirst() const { return direction_ == Direction::Down; }
  uint64_t Repeated() const { return repeated_.count; }
  // The period of the bars where the reader built them (from ticks, or rows merged into
  // --period): in minutes; 0 where the bars are the file's rows.
  int32_t BuiltPeriod() const;

  // A stretch of whole lines parsed apart from the chart, by one thread.
  struct Stretch {
    std::vector<ParsedBar> bars;
    uint64_t lines = 0;
    bool failed = false;
    uint32_t errorLine = 0;
    std::string error;  // without the file and line
    // Found by the thread that parsed it: every bar a bar (no empty row), none of them suspect
    // or naming a time zone, each time a step the same way from the one before (`steps`: +1
    // later, -1 earlier, 0 for one bar). Such a stretch joins the chart in one step.
    bool plain = true;
    int steps = 0;
    bool joinedWhole = false;  // it did: its bars go to the chart from `base` on
    size_t base = 0;
  };

 private:
  bool Text(const char* data, size_t size);
  bool Lines(const char* begin, const char* end);
  bool Line(const char* begin, const char* end);
  bool EndedLine(const char* begin, const char* end);
  bool StartBars(bool wholeFile = false);
  bool Footer(const char* begin, const char* end) const;
  void PutAtOpenings();
  bool Bar(const char* begin, const char* end);
  bool ParseBar(const char* begin, const char* end, struct DayCache& days, ParsedBar& bar,
                std::string& why) const;
  template <typename Keep>
  void ParseLines(const char* begin, const char* end, Stretch& stretch, Keep& keep) const;
  bool Append(const ParsedBar& bar);
  bool InOrder(const ParsedBar& bar);
  void Suspects(const ParsedBar& bar);
  void Room(size_t needed);
  bool NotUtf8() const;
  bool notUtf8_ = false;  // the sample holds bytes that are not UTF-8, though no mark said otherwise
  bool Fail(const std::string& message);
  bool FailAt(const std::string& message);
  bool DecideOrder(DateOrder order);
  std::string Quoted(const char* begin, const char* end) const;
  bool Tick(const Field& bidField, const Field& sizeField, int64_t second, const char* begin, const char* end);
  void MergeFinerRows();
  bool StrayMark(const char* begin, const char* end, std::string& why) const;
  void NoteZone(int32_t zone);

  std::string name_;
  ReaderOptions options_;
  Chart& chart_;
  TextDecoder decoder_;
  std::string decoded_;  // UTF-16 text as UTF-8, one piece at a time
  std::string carry_;    // a line split between two pieces
  enum class Ends { Unknown, Lf, CrLf, CrCrLf, Cr } ends_ = Ends::Unknown;
  uint64_t lineNumber_ = 0, fedBytes_ = 0, sourceRead_ = 0, sourceTotal_ = 0;
  bool detected_ = false, failed_ = false, undecidedOrder_ = false;
  std::vector<std::string> sample_;
  LaterLines later_;          // the samples of the middle and the end
  bool firstTextSampled_ = false;
  std::string sampleScope_;   // where a stream was sampled: "the first 1024 KB unpacked"
  size_t laterCounts_[2] = {0, 0};  // the lines of the middle and the end the layout was told from
  std::vector<uint64_t> sampleLines_;
  ChartLayout layout_;
  int64_t lastSecond_ = 0;
  // The way the bar times run, from the first two that differ; a file runs one way throughout.
  enum class Direction { Unknown, Up, Down } direction_ = Direction::Unknown;
  std::vector<Stretch> stretches_;
  double barsPerByte_ = 0;  // of the last piece read on threads, a little over, to make room ahead
  uint64_t skipped_ = 0;     // lines before the header or the first bar
  std::string firstSkipped_;
  // Lines that end the file after its bars, with no separator ("Data source: ..."): passed over
  // as blank lines are, wherever they stand. Known only where the file's end was sampled.
  std::vector<std::string> footer_;
  std::string openingsNote_;  // where closing times were turned into openings
  std::vector<std::string> endSample_;  // the end sample's lines, kept until the footer is told
  int32_t zones_[4] = {0, 0, 0, 0};  // the time-zone offsets applied, the first four
  size_t zoneCount_ = 0;
  bool moreZones_ = false;
  uint64_t ticks_ = 0;       // in a tick file: the ticks read into bars
  uint64_t negativeSizes_ = 0;  // in a file of trades: sizes written with a minus sign
  uint64_t emptyTicks_ = 0;     // in a tick file: rows whose bid (or price) is empty
  uint64_t mergedRows_ = 0;  // with mergeMinutes: the rows read into bars
  int64_t barStart_ = 0;     // in a tick file: the start of the bar being built
  std::string error_;
  struct Suspicion {
    uint64_t count = 0, firstLine = 0;
    std::string first;
  } nonPositive_, highBelowLow_, outsideRange_, repeated_, emptyRows_;
  void Note(Suspicion& s, const ParsedBar& bar);
};
