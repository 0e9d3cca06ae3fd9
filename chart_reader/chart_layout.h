// Which layout a chart file has: lines to skip before it, header or none, separator, columns,
// how dates and times are written, decimal point or comma, bars or ticks. Told from the first
// lines of the file, or from --format, --columns and --decimal where the values cannot tell.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chart_reader/chart_fields.h"

// What the user told of the layout: --format, --columns, --decimal.
struct LayoutOptions {
  std::string format;   // empty: told from the file
  std::string columns;  // "time=NAME,open=NAME,..." (names or 1-based numbers); empty: by name
  char decimal = 0;     // '.' or ','; 0: told from the numbers
};

struct ChartLayout {
  size_t firstLine = 0;     // the header or the first bar, as an index into the lines told from
  bool header = false;
  bool lineQuoted = false;  // every line one quoted field with the separators inside
  char separator = ',';
  bool decimalComma = false;
  bool decimalGiven = false;  // by --decimal
  int dateColumn = 0;
  int timeColumn = -1;  // -1: the time is in the date field (or the field is a Unix time)
  int priceColumn[4] = {1, 2, 3, 4};  // open, high, low, close; in a tick file the bid is [0]
  int volumeColumn = -1;
  int volumeColumn2 = -1;  // where the volume is in two columns (up and down volume): the second
  bool ticks = false;   // time, bid, ask: bars are built from the bid
  int askColumn = -1;
  bool trades = false;  // ticks of one price each (a trade), the volume its size
  int columnsNeeded = 5;
  int widestColumn = 4;  // the last column read: a line is split this far
  DateOrder order = DateOrder::Ymd;
  bool shortYear = false;   // two-digit years (YY, YYMMDD)
  // Dates whose values have not shown yet which of day and month comes first: read as day
  // first until a value above 12 decides. Slashed dates that end undecided are an error.
  bool orderPending = false;
  bool orderGiven = false;  // by --format
  char dateSeparator = 0;   // '-', '.' or '/' as the file writes it; 0: not seen
  std::vector<std::string> names;  // the header's column names, for messages
  std::string setsLeft;
  int unnamedColumn = -1;  // a field of the rows that the header does not name
  size_t headerLines = 1;  // where there is a header: its lines (a dataframe's second and third)
  std::string volumesLeft;  // other volumes as likely as the one taken
  std::string orderNote;   // where a line of a later sample told day and month apart
  std::string volumeNote;  // where the volume named or placed first was a running total of the day
  std::string priceNote;   // where the sample told the prices' order of a file without a header
  // The time column holds the bars' closing times, each the last millisecond of its bar
  // ("close_time", 00:14:59.999): the bars are put at their openings once the period is known.
  bool closeTimes = false;
  std::string timeNote;    // where the header's time columns read no row and others were taken  // where the header has several sets of prices: which was taken, which left
  std::string ColumnName(int column) const;
  bool Reads(int column) const;  // the column is the time, a price or a volume
  // The fields of a line that the layout does not read and that could hold a time, each with its
  // column's name.
  std::string UnreadTimes(const std::string& line) const;
  std::string Describe() const;    // for the summary
};

// Why a layout cannot be told: the index of the line it is about, the reason, and whether the
// layouts that are read help (they do not where one value or one option is wrong).
struct LayoutError {
  size_t line = 0;
  std::string why;
  bool listLayouts = true;
};

// The values --format takes, with what each means, for the usage text and messages.
const char* FormatChoices();
bool ParseFormat(const std::string& text, DateOrder& order);
// Checks --columns before anything is read; false with the reason.
bool CheckColumnsOption(const std::string& text, std::string& why);
// How --columns is written, for messages on a missing column.
const char* ColumnsUsage();

// Whole lines from further into a file than its first lines: from its middle and from its end,
// each named for messages ("the middle of the file", "the end of the first 1024 KB").
struct LaterLines {
  std::vector<std::string> middle, end;
  std::string middleWhere = "the middle of the file", endWhere = "the end of the file";
  bool Empty() const { return middle.empty() && end.empty(); }
};

// Tells the layout from the first non-empty lines of a file. Lines before the first that
// reads as a header or a bar are skipped (a title, a web address, a date of export).
// The readings that could be meant (the time's columns, the form of the dates, the order of
// day and month, the decimal mark, bid and ask, trades or bars) are scored on the first lines
// and on `later` together, and the one that reads them best is taken. The later lines never
// refuse a file by themselves: where they cannot be read together with the first lines, the
// layout is told from the first lines alone, and the line that does not read is then named
// with its number as the file is read.
bool DetectLayout(const std::vector<std::string>& lines, const LaterLines& later, const LayoutOptions& options,
                  ChartLayout& layout, LayoutError& error);
bool DetectLayout(const std::vector<std::string>& lines, const LayoutOptions& options,
                  ChartLayout& layout, LayoutError& error);

// The layouts that are read, one per line, for the message on an unknown layout.
const char* KnownLayouts();
