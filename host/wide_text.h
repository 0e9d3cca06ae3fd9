// UTF-8 inside the validator, UTF-16 at the Windows boundary: paths may hold any character.
#pragma once

#include <string>

std::wstring Wide(const std::string& text);
std::string Utf8(const std::wstring& text);
