// The tools' outputs, written so that no file of the user's is ever lost: an output that is an
// input or another output is refused before anything runs; every target is checked and every
// output written whole into a temporary file beside its target before the first one replaces
// its target; and when a replacement fails, the files already replaced are put back. "-" is
// standard output.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct NamedPath {
  std::string option;  // "--bars", "--svg", ...
  std::string path;    // as the user typed it
};

// False with a message when an output names the same file as an input or as another output,
// however it is spelled: another case, "..", "\\?\", a link, a linked folder or the folder's
// short name. Files that exist are compared by their identity on the volume; new files by
// their folder's identity and their names, compared as Windows compares names.
bool CheckOutputPaths(const std::vector<NamedPath>& inputs, const std::vector<NamedPath>& outputs,
                      std::string& error);

// False with a message naming the path as typed and the reason when a target can plainly not
// be replaced: it is a folder, it is read-only, or its folder does not exist. Meant before a
// long run, so that it fails at once; WriteOutputs checks again.
bool CheckOutputTargets(const std::vector<NamedPath>& outputs, std::string& error);

struct OutputFile {
  NamedPath target;
  std::string content;
  // Instead of `content`: writes the output a piece at a time through the function it is
  // given, so that an output larger than memory can be written (false: it failed).
  std::function<bool(const std::function<bool(const char*, size_t)>&)> write = nullptr;
};

// Writes every output whole, or none: on any failure every target is as it was before and no
// temporary file is left behind; the message names the path as typed and the system's reason.
// The contents for "-" go to `standardOutput` once every file is in place. Temporaries that a
// run which was killed left beside the targets are removed first.
bool WriteOutputs(const std::vector<OutputFile>& outputs, std::string& error,
                  std::FILE* standardOutput = stdout);
