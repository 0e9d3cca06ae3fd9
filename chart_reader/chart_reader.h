// Reads a chart file fed in pieces, in one pass and in time linear in the file: decodes the
// text, tells the layout from the first lines, and turns every line into a bar where it lies,
// without a copy per line or field. Any line longer than MaxLineBytes stops it at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chart_reader/chart_data.h"
#include "chart_reader/chart_layout.h"
#include "chart_reader/text_decoding.h"

constexpr size_t MaxLineBytes = 4096;

struct ReaderOptions {
  std::string format;         // --format, empty: told from the file
  std::string columns;        // --columns time=NAME,open=NAME,...; empty: by the header's names
  char decimal = 0;           // --decimal '.' or ','; 0: told from the numbers
  int32_t tickMinutes = 1;    // --period: the bars a tick file is built into
  int64_t shiftSeconds = 0;   // --shift: added to every bar time
  uint64_t expectedBytes = 0; // the file's size, to size the chart once
};

class ChartReader {
 public:
  // `name` is what messages call the file: the path as the user typed it.
  ChartReader(std::string name, ReaderOptions options, Chart& chart);
  // False on the first error; Error() then names the file, the line and the value.
  bool Feed(const char* data, size_t size);
  bool Finish();
  const std::string& Error() const { return error_; }
  const ChartLayout& Layout() const { return layout_; }
  std::string Describe() const;  // layout, encoding and line ends, for the summary
  // What was accepted but is probably not meant: prices zero or negative, high below low.
  std::vector<std::string> Warnings() const;
  uint64_t Lines() const { return lineNumber_; }

 private:
  bool Text(const char* data, size_t size);
  bool Line(const char* begin, const char* end);
  bool EndedLine(const char* begin, const char* end);
  bool StartBars();
  bool Bar(const char* begin, const char* end);
  bool Fail(const std::string& message);
  bool FailAt(const std::string& message);
  void DecideOrder(DateOrder order);
  std::string Quoted(const char* begin, const char* end) const;
  bool Tick(const Field& bidField, int64_t second, const char* begin, const char* end);
  bool StrayMark(const char* begin, const char* end);

  std::string name_;
  ReaderOptions options_;
  Chart& chart_;
  TextDecoder decoder_;
  std::string decoded_;  // UTF-16 text as UTF-8, one piece at a time
  std::string carry_;    // a line split between two pieces
  enum class Ends { Unknown, Lf, CrLf, Cr } ends_ = Ends::Unknown;
  uint64_t lineNumber_ = 0, fedBytes_ = 0;
  bool detected_ = false, reserved_ = false, failed_ = false;
  std::vector<std::string> sample_;
  std::vector<uint64_t> sampleLines_;
  ChartLayout layout_;
  int64_t lastSecond_ = 0;
  std::vector<Field> wide_;  // the fields of a line of more columns than MaxFields
  uint64_t skipped_ = 0;     // lines before the header or the first bar
  std::string firstSkipped_;
  int32_t zones_[4] = {0, 0, 0, 0};  // the time-zone offsets applied, the first four
  size_t zoneCount_ = 0;
  bool moreZones_ = false;
  uint64_t ticks_ = 0;       // in a tick file: the ticks read into bars
  int64_t barStart_ = 0;     // in a tick file: the start of the bar being built
  std::string error_;
  struct Suspect {
    uint64_t count = 0, firstLine = 0;
    std::string first;
  } nonPositive_, highBelowLow_;
};
