// How a run of the validator ends (its exit code) and how a check's process came back: typed,
// so that every ending maps to one exit code and to one result in the reports, never to a
// message compared as text.
#pragma once

// Exit codes, so that CI tells a broken plug-in from a broken run. A check's process uses
// ValidatorFault too, for a fault of the validator's own.
enum class ExitCode : int {
  Ok = 0,
  ChecksFailed = 1,
  BadUsage = 2,
  NotAPlugin = 3,  // not a module a host can load and unload as a plug-in of this interface
  OutputFailed = 4,
  ValidatorFault = 5,
};

constexpr int ExitValue(ExitCode code) { return static_cast<int>(code); }

// How the process that ran a check came back to the validator.
enum class ChildEnd {
  Answered,        // it wrote its result and goes on, ready for the next check
  AnsweredAndLeft, // it wrote its result and ended, or will: the next check needs a new process
  Died,            // it ended before its result was complete: a fault, or the plug-in's exit
  Hung,            // no answer within the time limit: ended by the validator
  ValidatorFault,  // it ended with ExitCode::ValidatorFault: the validator's own fault
  NotStarted,      // Windows would not start it
};
