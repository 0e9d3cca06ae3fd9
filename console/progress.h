// A progress bar on standard error, for a terminal only, redrawn at most four times a second.
// Callers ask it between pieces of work, outside anything they time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class Progress {
 public:
  Progress(bool enabled, const char* phase, uint64_t total, const char* unit);
  ~Progress();
  void Update(uint64_t done);

 private:
  bool enabled_;
  const char* phase_;
  const char* unit_;
  uint64_t total_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_, next_;
};

// Whether standard error is a terminal.
bool StderrIsTerminal();
