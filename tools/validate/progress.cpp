/*
 * Keeps a running record of what a check is doing, so that its last position can be read even when
 * the check never returns. The Note functions and EndEntry overwrite fields of one shared record,
 * which lies in this module's own memory until UseProgressView points elsewhere. WriteResult
 * closes the record with the check's result. FinishedResult, WhereText and ApplyBeyondContract
 * work from a record passed to them, turning it back into a result, a description of the place
 * reached, or a changed verdict.
 */
#include "tools/validate/progress.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "host/wide_text.h"

namespace {

ProgressRecord inMemory;
ProgressRecord* record = &inMemory;

// Cuts text that does not fit and always terminates it: an array of 8 takes at most 7 characters.
template <size_t N>
void Copy(char (&to)[N], const std::string& from) {
  const size_t length = from.size() < N - 1 ? from.size() : N - 1;
  std::memcpy(to, from.data(), length);
  to[length] = '\0';
}

}  // namespace

ProgressRecord& Progress() { return *record; }

// Only the pointer changes: notes made earlier stay in the old record, and the view must stay
// mapped while anything here still writes.
void UseProgressView(ProgressRecord* view) { record = view; }

void NoteEntry(const char* name, std::optional<int32_t> bar) {
  ProgressRecord& r = *record;
  Copy(r.entryName, name);
  r.entryHasBar = bar.has_value();
  r.entryBar = bar.value_or(0);
  if (bar)
    std::snprintf(r.entry, sizeof r.entry, "%s(%ld)", name, static_cast<long>(*bar));
  else
    std::snprintf(r.entry, sizeof r.entry, "%s", name);
  // Cleared so that WhereText does not credit this entry with the previous one's last host call.
  r.hostCall[0] = '\0';
  r.inEntry = 1;
}

// The entry's name and last host call stay, so WhereText then says "after" instead of "in".
void EndEntry() {
  record->inEntry = 0;
  record->entriesDone = record->entriesDone + 1;
}

void NoteHostCall(const char* routine) {
  // Called on every host call of the longest replay: a few bytes, no formatting.
  char* to = record->hostCall;
  size_t i = 0;
  for (; routine[i] != '\0' && i < sizeof record->hostCall - 1; ++i) to[i] = routine[i];
  to[i] = '\0';
}

void NoteStage(const std::string& stage) { Copy(record->stage, stage); }

void NoteBeyondContract(const char* rule) { Copy(record->beyondContract, rule == nullptr ? "" : rule); }

void NoteStageRule(const char* rule) { Copy(record->stageRule, rule == nullptr ? "" : rule); }

void ApplyBeyondContract(const ProgressRecord& r, CheckResult& result) {
  const size_t ruleLength = strnlen(r.stageRule, sizeof r.stageRule);
  if (ruleLength > 0 && result.rules.empty() && (result.status == Status::Crashed || result.status == Status::Timeout))
    result.rules = std::string(r.stageRule, ruleLength);
  const size_t length = strnlen(r.beyondContract, sizeof r.beyondContract);
  if (length == 0 || (result.status != Status::Crashed && result.status != Status::Timeout)) return;
  // Built before the status changes, since WarningPrefix is given the result as it still stands,
  // crashed or timed out.
  result.reason = WarningPrefix(result) + result.reason;
  result.status = Status::Warning;
  // Replaces any rules already there, including the stage's rule filled in above.
  result.rules = std::string(r.beyondContract, length);
}

void WriteResult(const CheckResult& result) {
  ProgressRecord& r = *record;
  r.status = static_cast<int32_t>(result.status);
  r.hasBar = result.bar.has_value();
  r.bar = result.bar.value_or(0);
  r.hasSlot = result.slot.has_value();
  r.slot = result.slot.value_or(0);
  r.ms = result.ms;
  Copy(r.resultEntry, result.entryPoint);
  Copy(r.resultRules, result.rules);
  Copy(r.reason, result.reason);
  std::memcpy(r.magic, "VRMCHECK", 8);
  // Set after all other fields, because FinishedResult takes a record with this mark and the magic
  // as complete.
  r.finished = 1;
  FlushViewOfFile(&r, sizeof r);
}

// With entry "run(3)" still open, host call "alloc" and stage "load", gives "in run(3), last host
// call alloc (load)"; with the stage alone, "(load)".
std::string WhereText(const ProgressRecord& r) {
  std::string text;
  if (r.entry[0] != '\0') {
    text = std::string(r.inEntry ? "in " : "after ") + r.entry;
    text += r.hostCall[0] != '\0' ? std::string(", last host call ") + r.hostCall
                                  : std::string(", before any host call");
  }
  if (r.stage[0] != '\0') text += std::string(text.empty() ? "" : " ") + "(" + r.stage + ")";
  return text;
}

std::optional<CheckResult> FinishedResult(const ProgressRecord& r) {
  if (r.finished != 1 || std::memcmp(r.magic, "VRMCHECK", 8) != 0) return std::nullopt;
  CheckResult result;
  result.status = static_cast<Status>(r.status);
  // strnlen keeps the read inside the array even if no terminator is there.
  result.reason = std::string(r.reason, strnlen(r.reason, sizeof r.reason));
  result.entryPoint = std::string(r.resultEntry, strnlen(r.resultEntry, sizeof r.resultEntry));
  result.rules = std::string(r.resultRules, strnlen(r.resultRules, sizeof r.resultRules));
  if (r.hasBar) result.bar = r.bar;
  if (r.hasSlot) result.slot = r.slot;
  result.ms = r.ms;
  return result;
}
