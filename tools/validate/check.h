// What a check is and what it gives back. A check is a named function over one plug-in file;
// it runs in a process apart from the validator's, which no earlier check left changed, so it
// may load the plug-in, break it and leave it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Error is the validator's own fault, never the plug-in's.
// Warning is what lies beyond the interface's contract: reported, exit 0 unless --strict.
enum class Status { Passed, Warning, Failed, Skipped, Crashed, Timeout, Unsupported, Error };
const char* StatusName(Status status);  // "PASSED", ...

struct CheckResult {
  Status status = Status::Passed;
  std::string reason;  // names the culprit; for a pass, an optional note (a figure)
  std::string entryPoint;            // the entry point in progress or at fault, e.g. "Calculate"
  std::optional<int32_t> bar, slot;  // the bar index and the slot at fault, where known
  double ms = 0;
  // The ids of the rules of docs/interface.md that the finding breaks, space-separated; empty
  // for a finding that names none, which then breaks the rules its check proves.
  std::string rules = {};
};

struct CheckContext {
  std::string plugin;  // the plug-in file, UTF-8
  std::string self;    // this program's own file, UTF-8 (the floor plug-in lies beside it)
  uint64_t seed = 0;
  double timeout = 30;  // seconds a check may take before the validator kills it
  bool inProcess = false;
};

using CheckFunction = CheckResult (*)(const CheckContext&);

struct Check {
  const char* name;         // group.check, as the report prints it
  const char* description;  // one line: what it proves
  const char* rules;        // the ids of the rules of docs/interface.md it proves, space-separated
  CheckFunction run;
};

// Every check, in the order the report lists them.
const std::vector<Check>& AllChecks();

// The words of a TIMEOUT whose plug-in was slow, not hung: its entry points kept returning
// until the check's whole time was spent.
constexpr const char* KeptReturning = "although its entry points kept returning";
// "crashed: ", "hung: " or "too slow to finish: ", before the reason of a crash or a timeout
// that a check of warnings alone reports as a warning.
const char* WarningPrefix(const CheckResult& result);

// A check that proves only what lies beyond the contract (robust.* rules) never fails: a crash
// or a hang in it is a WARNING under its rules, saying how far it got.
CheckResult KeepToWhatItProves(const Check& check, CheckResult result);

// The rules a result names: its own, or, when it names none, those its check proves.
std::string ResultRules(const Check& check, const CheckResult& result);
// "record.presence abi.x87" as a list of ids.
std::vector<std::string> RuleIds(const std::string& rules);

// The id of the rule of docs/interface.md a finding breaks, e.g. Rule{"record.presence"}.
struct Rule {
  const char* id;
};

// Collects what a check found: the first failure names the culprit, later ones are counted.
class Findings {
 public:
  // The entry point, bar and slot go into the result with the first failure.
  void Fail(const std::string& reason, const std::string& entryPoint = "",
            std::optional<int32_t> bar = std::nullopt, std::optional<int32_t> slot = std::nullopt);
  // Beyond the contract: the result is a warning unless a failure was found too.
  void Warn(const std::string& reason, const std::string& entryPoint = "",
            std::optional<int32_t> bar = std::nullopt, std::optional<int32_t> slot = std::nullopt);
  // The same, naming the rule the finding breaks (for a check that proves more than one).
  void Fail(Rule rule, const std::string& reason, const std::string& entryPoint = "",
            std::optional<int32_t> bar = std::nullopt, std::optional<int32_t> slot = std::nullopt);
  void Warn(Rule rule, const std::string& reason, const std::string& entryPoint = "",
            std::optional<int32_t> bar = std::nullopt, std::optional<int32_t> slot = std::nullopt);
  void Note(const std::string& note);  // shown on a passed line
  bool Failed() const { return failures_ > 0; }
  CheckResult Result() const;
  // The result of a check that found nothing to do, e.g. an optional export that is absent.
  static CheckResult Skip(const std::string& reason);

 private:
  CheckResult first_, firstWarning_;
  std::string note_;
  int failures_ = 0, warnings_ = 0;
};
