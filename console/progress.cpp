/*
 * Draws a bar in place on one line of standard error, each redraw starting with a carriage return;
 * the constructor settles whether it shows at all, and the destructor blanks what was drawn.
 */
#include "console/progress.h"

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

bool StderrIsTerminal() { return isatty(fileno(stderr)) != 0; }

Progress::Progress(bool enabled, const char* phase, uint64_t total, const char* unit)
    : enabled_(enabled && total > 0 && StderrIsTerminal()), phase_(phase), unit_(unit), total_(total) {
  start_ = std::chrono::steady_clock::now();
  // Nothing shows for work done within half a second.
  next_ = start_ + std::chrono::milliseconds(500);
}

Progress::~Progress() {
  if (drawn_) std::fprintf(stderr, "\r%*s\r", 78, "");
}

void Progress::Update(uint64_t done) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < next_) return;
  // Counted from this draw, so late calls cause no burst of redraws.
  next_ = now + std::chrono::milliseconds(250);
  drawn_ = true;
  // The cap keeps 30 - filled from going negative.
  const uint64_t percent = done >= total_ ? 100 : done * 100 / total_;
  // Rounded down: 45 percent fills 13 of 30 cells and leaves 17 blank.
  const int filled = static_cast<int>(percent * 30 / 100);
  std::fprintf(stderr, "\r%-8s [%.*s%*s] %3llu%% %llu/%llu %s", phase_, filled,
               "##############################", 30 - filled, "",
               static_cast<unsigned long long>(percent), static_cast<unsigned long long>(done),
               static_cast<unsigned long long>(total_), unit_);
  std::fflush(stderr);
}
