// The validator's report: one line per check on standard output, and the same results as
// JSON and as JUnit XML for CI, each file written whole or not at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/validate/check.h"

struct NamedResult {
  std::string check;
  CheckResult result;
};

struct Summary {
  int passed = 0, warnings = 0, failed = 0, skipped = 0, crashed = 0, timeout = 0, unsupported = 0, errors = 0;
  // FAILED, CRASHED, TIMEOUT and UNSUPPORTED all count as failed.
  int FailedInAll() const { return failed + crashed + timeout + unsupported; }
};
Summary Summarise(const std::vector<NamedResult>& results);

// "FAILED       abi.export_stack              14 ms  Calculate removed 0 bytes ..."
std::string ReportLine(const NamedResult& named);
// "validate: 20 passed, 2 failed (1 crashed), 1 skipped"
std::string ClosingLine(const Summary& summary);

struct RunFacts {
  std::string plugin;  // as given
  std::string sha256;  // of the plug-in file, hex
  uint64_t seed = 0;
};
std::string JsonReport(const RunFacts& facts, const std::vector<NamedResult>& results);
std::string JunitReport(const RunFacts& facts, const std::vector<NamedResult>& results);

// The SHA-256 of a file (path in UTF-8) in lower-case hex; empty when it cannot be read.
std::string FileSha256(const std::string& path);
