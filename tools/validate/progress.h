// The result file a check's process shares with the validator that started it. The child
// keeps its progress there as it goes (the entry point and the host call in progress, the
// stage of the check) in a mapped view, at the cost of a memory write, so that the parent
// knows where a child was even when it died or hung; the result goes there at the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/validate/check.h"

struct ProgressRecord {
  char magic[8];
  int32_t finished;  // 1 once the result below is complete
  int32_t status;    // Status
  int32_t hasBar, bar, hasSlot, slot;
  double ms;
  int32_t inEntry;   // 1 while an entry point runs
  char entry[96];    // the entry point in progress, or the last one, e.g. "Calculate(-1)"
  char entryName[32];
  int32_t entryBar, entryHasBar;
  char hostCall[48];  // the last host routine the plug-in called
  char stage[256];    // what the check is doing, e.g. "slot 42 CreateObject empty"
  char resultEntry[32];
  char reason[8192];
};

// The record this process writes to: the mapped result file in a check's child, a record in
// memory otherwise. Never null.
ProgressRecord& Progress();
// Maps `path` (UTF-8) as this process's record; false when it cannot be opened.
bool MapProgressFile(const std::string& path);

void NoteEntry(const char* name, std::optional<int32_t> bar);
void EndEntry();
void NoteHostCall(const char* routine);
void NoteStage(const std::string& stage);
void WriteResult(const CheckResult& result);

// Where the child was, for a report: "in Calculate(-1), last host call BarCount" plus the
// stage; empty when no entry point had been called.
std::string WhereText(const ProgressRecord& record);
// The result a record holds: the finished one, or nullopt when the child never finished.
std::optional<CheckResult> FinishedResult(const ProgressRecord& record);
