// --compare: the same chart and scenario played through two plug-ins, each in a process of its
// own (this program again, recording every host call), and the two records compared: the
// first host call where they part, with the event, the bar and the entry point it came in,
// then the objects each ends with, diffed. With objectsOnly, the objects at every marker of
// the scenario and at the end, whatever the calls in between.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct CompareRun {
  std::string self;                    // this program
  std::vector<std::string> arguments;  // its command line as given, the program first
  std::string plugins[2];              // --plugin, then --compare
  bool objectsOnly = false;
};

// Exit codes: 0 the plug-ins agree, 1 they differ; 2 a bad option or chart file (either
// side's own message shown); 3 a plug-in that cannot be loaded or faulted (what was recorded
// up to the fault is compared first); 5 the comparison's own failure.
int RunCompare(const CompareRun& run, std::FILE* out);
