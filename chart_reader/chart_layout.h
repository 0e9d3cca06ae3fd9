// Which layout a chart file has: header or none, separator, columns, how dates and times are
// written, decimal point or comma. Told from the first lines of the file, or from --format
// where the values cannot tell (month/day/year against day/month/year).
#pragma once

#include <string>
#include <vector>

#include "chart_reader/chart_fields.h"

struct ChartLayout {
  bool header = false;
  char separator = ',';
  bool decimalComma = false;
  int dateColumn = 0;
  int timeColumn = -1;  // -1: the time is in the date field (or the field is a Unix time)
  int priceColumn[4] = {1, 2, 3, 4};  // open, high, low, close
  int volumeColumn = -1;
  int columnsNeeded = 5;
  DateOrder order = DateOrder::Ymd;
  // Dates whose values have not shown yet which of day and month comes first: read as day
  // first until a value above 12 decides. Slashed dates that end undecided are an error.
  bool orderPending = false;
  bool orderGiven = false;  // by --format
  char dateSeparator = 0;   // '-', '.' or '/' as the file writes it; 0: not seen
  std::vector<std::string> names;  // the header's column names, for messages
  std::string ColumnName(int column) const;
  std::string Describe() const;    // for the summary
};

// The values --format takes, with what each means, for the usage text and messages.
const char* FormatChoices();
bool ParseFormat(const std::string& text, DateOrder& order);

// Tells the layout from the first non-empty lines of a file (the header, if any, first). On
// failure returns false with the reason (the caller adds the first line and the layouts read).
bool DetectLayout(const std::vector<std::string>& lines, const std::string& format,
                  ChartLayout& layout, std::string& why);

// The layouts that are read, one per line, for the message on an unknown layout.
const char* KnownLayouts();
