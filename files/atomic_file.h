// Writes one file whole or not at all: into a temporary file beside it, then renamed over it;
// the path is UTF-8 and may be long, a failure names Windows' reason. (The replay's several
// outputs go through output_files.h, which this wraps for a single file.)
#pragma once

#include <string>

bool WriteFileAtomically(const std::string& path, const std::string& content, std::string& error);
