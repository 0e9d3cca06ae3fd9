/*
 * Builds a wide command line by converting each UTF-8 text, quoting it where needed and joining
 * the results with single spaces.
 */
#include "processes/command_line.h"

#include "host/wide_text.h"

std::wstring QuoteArgument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // One backslash before a quote becomes 1 * 2 + 1 = 3, the third escaping the quote; before
    // other characters the count stays.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

std::wstring CommandLine(const std::string& program, const std::vector<std::string>& arguments) {
  std::wstring line = QuoteArgument(Wide(program));
  for (const std::string& argument : arguments) line += L" " + QuoteArgument(Wide(argument));
  return line;
}
