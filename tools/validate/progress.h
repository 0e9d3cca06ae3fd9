// The record a check's process (a worker) shares with the validator that started it, in shared
// memory. The worker keeps its progress there as it goes (the entry point and the host call in
// progress, the stage of the check), at the cost of a memory write, so that the validator knows
// where a worker was even when it died or hung; the result goes there at the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/validate/check.h"

struct ProgressRecord {
  char magic[8];
  // A worker's next check, written by the validator before it signals the worker; an empty
  // name asks the worker to end.
  char request[64];
  // What the check left changed in the worker's process (ProcessStateChanges), written with
  // the result: the worker then ends, and the next check runs in a new one.
  char stateChanged[1024];
  int32_t finished;  // 1 once the result below is complete
  int32_t status;    // Status
  int32_t hasBar, bar, hasSlot, slot;
  double ms;
  int32_t inEntry;   // 1 while an entry point runs
  // Entry points that returned so far: the validator's sign that a check still moves on, however
  // slowly, rather than hangs.
  volatile uint32_t entriesDone;
  char entry[96];    // the entry point in progress, or the last one, e.g. "Calculate(-1)"
  char entryName[32];
  int32_t entryBar, entryHasBar;
  char hostCall[48];  // the last host routine the plug-in called
  char stage[256];    // what the check is doing, e.g. "slot 42 CreateObject empty"
  char resultEntry[32];
  char resultRules[256];  // the ids of the rules the result names
  // While the check tries what lies beyond the contract: the robust.* id under which a crash
  // or a hang then counts as a warning; empty otherwise.
  char beyondContract[48];
  char stageRule[48];  // the rule a crash or a hang in the present stage breaks; empty: the check's
  char reason[8192];
};

// The record this process writes to: the shared one in a worker, a record of its own otherwise.
// Never null.
ProgressRecord& Progress();
// Makes `view` (a mapping shared with the validator) this process's record.
void UseProgressView(ProgressRecord* view);

void NoteEntry(const char* name, std::optional<int32_t> bar);
void EndEntry();
void NoteHostCall(const char* routine);
void NoteStage(const std::string& stage);
// From here on the check does what lies beyond the interface's contract (values outside the
// bounds, host answers the contract does not allow): a crash or a hang is a WARNING under
// `rule` rather than a failure. An empty rule ends it.
void NoteBeyondContract(const char* rule);
// The rule that a crash or a hang in the present stage breaks; an empty rule ends it.
void NoteStageRule(const char* rule);
// A crash or a hang (CRASHED, TIMEOUT) names the stage's rule, and, met while the record
// notes that the check was beyond the contract, becomes a WARNING under that rule.
void ApplyBeyondContract(const ProgressRecord& record, CheckResult& result);
void WriteResult(const CheckResult& result);

// Where the child was, for a report: "in Calculate(-1), last host call BarCount" plus the
// stage; empty when no entry point had been called.
std::string WhereText(const ProgressRecord& record);
// The result a record holds: the finished one, or nullopt when the child never finished.
std::optional<CheckResult> FinishedResult(const ProgressRecord& record);
