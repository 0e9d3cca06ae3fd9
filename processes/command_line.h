// Command lines for the programs the tools start (themselves again, each plug-in in a process
// of its own): the arguments quoted as the C runtime of the started program reads them back.
#pragma once

#include <string>
#include <vector>

// One argument as Windows' rules read it back: quoted when it is empty or holds a space, a tab
// or a quote, with the backslashes before a quote (or before the closing quote) doubled.
std::wstring QuoteArgument(const std::wstring& argument);
// The program and its arguments (UTF-8) as one command line for CreateProcessW.
std::wstring CommandLine(const std::string& program, const std::vector<std::string>& arguments);
