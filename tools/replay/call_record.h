// --record: every host call of a replay as one JSON line, with the event of the scenario it
// belongs to, the entry point and bar in progress, the routine, its arguments and its answer;
// and at every marker of the scenario (and at the end) the chart's objects as they are then.
//
//   {"call":12,"event":"history","entry":"Calculate","index":22,"bars":27,"time":"2026-12-18 09:00:00",
//    "routine":"CreateObject","args":["VRM_09_00_46374",1,0,46374.375,0,0,0,0,0],"answer":null}
//   {"marker":"end","objects":[{"name":"VRM_09_00_46374","kind":1,"time":46374.375,"color":16748574,...}]}
//
// The lines are spooled to a temporary file as they come, so that a record of millions of calls
// takes no memory; at the end they are written to the target like any other output. A plug-in
// that faults still leaves the record of every call up to the fault, ending with a line
// {"fault":"..."}.
#pragma once

#include <cstdint>
#include <string>

#include "host/chart_host.h"

class CallRecord {
 public:
  // Starts recording the calls `host` receives; false with Windows' reason when the spool
  // cannot be made.
  bool Start(ChartHost& host, const std::string& target, std::string& error);
  ~CallRecord();
  bool active() const { return handle_ != nullptr; }
  // The scenario event the calls from now on belong to: "history", "stream", or its line.
  void SetEvent(const std::string& event) { event_ = event; }
  // A marker: the chart's objects as they are now, under `label`.
  void Objects(const ChartHost& host, const std::string& label);
  // Flushes the spool and hands its content to `write` a piece at a time (for WriteOutputs).
  bool WriteTo(const std::function<bool(const char*, size_t)>& write);
  const std::string& target() const { return target_; }
  uint64_t calls() const { return calls_; }

 private:
  void Add(const std::string& line);
  bool Flush();
  void OnCall(const ChartHost& host, const HostCall& call);
  static void OnFault(const std::string& text);

  void* handle_ = nullptr;
  std::wstring spool_;
  std::string target_, event_ = "Init", buffer_, entryText_;
  uint64_t calls_ = 0, entrySerial_ = 0, inEntry_ = 0;
  bool failed_ = false;
};

// A text as a JSON string, quotes included: valid UTF-8 as it is, other bytes as the
// characters of the same code (Latin-1), so two records compare byte for byte.
std::string JsonText(const std::string& text);
// A double as JSON: shortest round trip; not finite, as a string ("nan", "inf", "-inf").
std::string JsonNumber(double value);
