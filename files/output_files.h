// The replay's outputs, written so that no file of the user's is ever lost: an output that is
// an input or another output is refused before anything runs, and all outputs go to temporary
// files first, renamed over their targets only when every one of them is complete. "-" is
// standard output.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct NamedPath {
  std::string option;  // "--bars", "--svg", ...
  std::string path;    // as the user typed it
};

// False with a message when an output names the same file as an input or as another output
// (through another spelling, a link or ".." too).
bool CheckOutputPaths(const std::vector<NamedPath>& inputs, const std::vector<NamedPath>& outputs,
                      std::string& error);

struct OutputFile {
  NamedPath target;
  std::string content;
  // Instead of `content`: writes the output a piece at a time through the function it is
  // given, so that an output larger than memory can be written (false: it failed).
  std::function<bool(const std::function<bool(const char*, size_t)>&)> write = nullptr;
};

// Writes every output whole, or on failure leaves every earlier file as it was and no
// temporary file behind; the message names the path as typed and the system's reason.
bool WriteOutputs(const std::vector<OutputFile>& outputs, std::string& error);
