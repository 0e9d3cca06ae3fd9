/*
 * Hands WriteOutputs a list of one, sharing its checks and rename.
 */
#include "files/atomic_file.h"

#include "files/output_files.h"

bool WriteFileAtomically(const std::string& path, const std::string& content, std::string& error) {
  return WriteOutputs({OutputFile{NamedPath{"", path}, content}}, error);
}
