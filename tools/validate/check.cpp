/*
 * Turns what a check observed into one CheckResult. Findings keeps the first failure and the first
 * warning in full and only counts later ones; Result then lets a failure outrank the warnings.
 * KeepToWhatItProves takes a finished result and lowers a crash or timeout to a warning when the
 * check has rules and all of them are robust.* ones.
 */
#include "tools/validate/check.h"

const char* StatusName(Status status) {
  switch (status) {
    case Status::Passed: return "PASSED";
    case Status::Warning: return "WARNING";
    case Status::Failed: return "FAILED";
    case Status::Skipped: return "SKIPPED";
    case Status::Crashed: return "CRASHED";
    case Status::Timeout: return "TIMEOUT";
    case Status::Unsupported: return "UNSUPPORTED";
    case Status::Error: return "ERROR";
  }
  return "?";
}

void Findings::Fail(const std::string& reason, const std::string& entryPoint,
                    std::optional<int32_t> bar, std::optional<int32_t> slot) {
  // A failure reported without a rule leaves the result's rules empty, which ResultRules answers
  // with the check's own.
  if (failures_++ > 0) return;
  first_.status = Status::Failed;
  first_.reason = reason;
  first_.entryPoint = entryPoint;
  first_.bar = bar;
  first_.slot = slot;
}

void Findings::Warn(const std::string& reason, const std::string& entryPoint,
                    std::optional<int32_t> bar, std::optional<int32_t> slot) {
  if (warnings_++ > 0) return;
  firstWarning_.status = Status::Warning;
  firstWarning_.reason = reason;
  firstWarning_.entryPoint = entryPoint;
  firstWarning_.bar = bar;
  firstWarning_.slot = slot;
}

void Findings::Fail(Rule rule, const std::string& reason, const std::string& entryPoint,
                    std::optional<int32_t> bar, std::optional<int32_t> slot) {
  // The count is tested before the plain overload raises it, so the rule is stored only with the
  // finding it belongs to.
  if (failures_ == 0) Fail(reason, entryPoint, bar, slot), first_.rules = rule.id;
  else ++failures_;
}

void Findings::Warn(Rule rule, const std::string& reason, const std::string& entryPoint,
                    std::optional<int32_t> bar, std::optional<int32_t> slot) {
  if (warnings_ == 0) Warn(reason, entryPoint, bar, slot), firstWarning_.rules = rule.id;
  else ++warnings_;
}

void Findings::Note(const std::string& note) {
  note_ += (note_.empty() ? "" : "; ") + note;
}

CheckResult Findings::Result() const {
  if (failures_ == 0 && warnings_ > 0) {
    CheckResult warned = firstWarning_;
    if (warnings_ > 1) warned.reason += " (and " + std::to_string(warnings_ - 1) + " more)";
    return warned;
  }
  if (failures_ == 0) {
    CheckResult passed;
    passed.reason = note_;
    return passed;
  }
  CheckResult failed = first_;
  // Three failures read "(and 2 more)". The suffix goes on a copy, so calling Result again does
  // not pile it up.
  if (failures_ > 1) failed.reason += " (and " + std::to_string(failures_ - 1) + " more)";
  return failed;
}

CheckResult Findings::Skip(const std::string& reason) {
  CheckResult skipped;
  skipped.status = Status::Skipped;
  skipped.reason = reason;
  return skipped;
}

const char* WarningPrefix(const CheckResult& result) {
  if (result.status == Status::Crashed) return "crashed: ";
  return result.reason.find(KeptReturning) == std::string::npos ? "hung: " : "too slow to finish: ";
}

CheckResult KeepToWhatItProves(const Check& check, CheckResult result) {
  if (result.status != Status::Crashed && result.status != Status::Timeout) return result;
  const std::vector<std::string> ids = RuleIds(check.rules);
  // Without ids the loop below would find nothing to object to and the result would be lowered.
  if (ids.empty()) return result;
  for (const std::string& id : ids)
    if (id.rfind("robust.", 0) != 0) return result;
  // Must come before the status changes: WarningPrefix reads it, and a crash already marked
  // Warning would not get "crashed: ".
  result.reason = WarningPrefix(result) + result.reason;
  result.status = Status::Warning;
  // A result whose first rule is a robust.* one keeps its rules.
  if (result.rules.empty() || RuleIds(result.rules).front().rfind("robust.", 0) != 0) result.rules = check.rules;
  return result;
}

std::string ResultRules(const Check& check, const CheckResult& result) {
  return result.rules.empty() ? check.rules : result.rules;
}

std::vector<std::string> RuleIds(const std::string& rules) {
  std::vector<std::string> ids;
  size_t start = 0;
  while (start < rules.size()) {
    const size_t space = rules.find(' ', start);
    const size_t end = space == std::string::npos ? rules.size() : space;
    // Drops the empty pieces that leading or doubled spaces would give.
    if (end > start) ids.push_back(rules.substr(start, end - start));
    start = end + 1;
  }
  return ids;
}
