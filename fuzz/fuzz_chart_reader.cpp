// libFuzzer target over the chart reader: the input is a chart file, read once whole on one
// thread and once in pieces of a size taken from the input's length (so a piece boundary falls
// anywhere: in a UTF-16 character, between CR and LF, inside the header) on three threads that
// split even small pieces, with an explicit --format now and then, and --columns, --decimal and
// a period for ticks now and then. Beyond surviving under the sanitizers it checks that both
// readings agree (the same bars, the same first error), and that a file that is accepted gives
// bars in strictly increasing time with finite prices.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "chart_reader/chart_reader.h"

namespace {

[[noreturn]] void Broken(const std::string& what) {
  std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
  std::abort();
}

bool Read(const uint8_t* data, size_t size, size_t piece, const ReaderOptions& options, Chart& chart,
          std::string& error) {
  ChartReader reader("fuzz.csv", options, chart);
  const char* text = reinterpret_cast<const char*>(data);
  bool ok = true;
  for (size_t at = 0; ok && at < size; at += piece) ok = reader.Feed(text + at, std::min(piece, size - at));
  ok = ok && reader.Finish();
  if (ok) {
    (void)reader.Describe();
    (void)reader.Warnings();
  }
  error = reader.Error();
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const formats[] = {"", "", "", "", "ymd", "dmy", "mdy", "compact", "unix", "unix-ms"};
  ReaderOptions options;
  options.format = formats[(size / 7) % 10];
  // Now and then the options a user gives where the file cannot tell: the columns by number and
  // by name, the decimal mark, a longer period for ticks.
  static const char* const columns[] = {"", "", "", "", "time=1,open=2,high=3,low=4,close=5",
                                        "date=Date,time=Time,open=Open,high=High,low=Low,close=Close",
                                        "time=1,bid=2,ask=3", ""};
  options.columns = columns[(size / 11) % 8];
  options.decimal = "\0\0\0.,"[(size / 5) % 5];
  options.tickMinutes = (size % 4 == 0) ? 15 : 1;
  options.shiftSeconds = (size % 3 == 0) ? 3600 : 0;
  options.expectedBytes = size * 2;
  Chart whole, pieces;
  std::string wholeError, piecesError;
  const bool wholeOk = Read(data, size, size ? size : 1, options, whole, wholeError);
  ReaderOptions threaded = options;
  threaded.threads = 3;
  threaded.parallelBytes = 16;
  const bool piecesOk = Read(data, size, size % 13 + 1, threaded, pieces, piecesError);
  if (wholeOk != piecesOk || wholeError != piecesError)
    Broken("read whole and in pieces differ: '" + wholeError + "' against '" + piecesError + "'");
  if (!wholeOk) return 0;
  if (whole.size() != pieces.size()) Broken("a different number of bars in pieces");
  for (size_t i = 0; i < whole.size(); ++i) {
    if (whole.times[i] != pieces.times[i]) Broken("a different bar time in pieces");
    if (std::memcmp(&whole.prices[i], &pieces.prices[i], sizeof(BarPrices)) != 0)
      Broken("different prices in pieces");
    if (!std::isfinite(whole.times[i])) Broken("a bar time that is not finite");
    if (i > 0 && !(whole.times[i - 1] < whole.times[i])) Broken("bar times not strictly increasing");
    const BarPrices& p = whole.prices[i];
    if (!std::isfinite(p.open) || !std::isfinite(p.high) || !std::isfinite(p.low) ||
        !std::isfinite(p.close) || !std::isfinite(p.volume))
      Broken("a price that is not finite");
  }
  return 0;
}
