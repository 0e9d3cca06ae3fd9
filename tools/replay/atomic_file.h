// Writes a file whole or not at all: into a temporary file beside it, then renamed over it.
#pragma once

#include <string>

bool WriteFileAtomically(const std::string& path, const std::string& content, std::string& error);
