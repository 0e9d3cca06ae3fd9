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
  std::string proves = {};  // the ids of the rules the check proves, space-separated
};

// The ids a result's line names: for a finding (anything but PASSED and SKIPPED), the rules
// it breaks, those of its check where it names none; nothing otherwise.
std::string BrokenRules(const NamedResult& named);

struct Summary {
  int passed = 0, warnings = 0, failed = 0, skipped = 0, crashed = 0, timeout = 0, unsupported = 0, errors = 0;
  // FAILED, CRASHED, TIMEOUT and UNSUPPORTED all count as failed; a WARNING does not.
  int FailedInAll() const { return failed + crashed + timeout + unsupported; }
};
Summary Summarise(const std::vector<NamedResult>& results);

// "FAILED       abi.export_stack              14 ms  [abi.stack_bytes] Calculate removed 0 bytes ..."
std::string ReportLine(const NamedResult& named);
// "validate: 20 passed, 1 warning, 2 failed (1 crashed), 1 skipped"
std::string ClosingLine(const Summary& summary);

// Any bytes as valid UTF-8 that a terminal, a JSON reader and an XML parser all take: valid
// UTF-8 stays, any other byte is read in the ANSI code page (a plug-in's texts are 8-bit
// texts of the user's Windows), and control characters become visible \xNN escapes.
std::string ReportText(const std::string& bytes);

struct RunFacts {
  std::string plugin;  // as given
  std::string sha256;  // of the plug-in file, hex
  uint64_t seed = 0;
  // The processes the checks ran in: the workers the run started (0: all in the validator's own).
  int processes = 0;
};
std::string JsonReport(const RunFacts& facts, const std::vector<NamedResult>& results);
std::string JunitReport(const RunFacts& facts, const std::vector<NamedResult>& results);

// The SHA-256 of a file (path in UTF-8) in lower-case hex; empty when it cannot be read.
std::string FileSha256(const std::string& path);
