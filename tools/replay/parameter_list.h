// The parameter list as a host's dialog shows it: groups, kinds, bounds, choices and values.
#pragma once

#include <string>

#include "host/chart_host.h"

std::string KindName(int32_t kind);
// One line per heading or parameter, indented under its heading.
std::string FormatParameterList(const ChartHost& host);
// Applies "Name=Value" as a host's dialog would: by display name, the value checked against
// the parameter's kind, bounds and choices. A colour is #RRGGBB, a choice its text. Names and
// choices are matched as shown (PluginText). On a bad name or value returns false with a message listing what is allowed.
// `option` is what messages call the setting's option.
bool ApplySetting(ChartHost& host, const std::string& setting, std::string& error,
                  const char* option = "--set");
// Only checks a setting, for options that apply it later: the parameter's name and value.
bool ParseSetting(const ChartHost& host, const std::string& setting, const char* option,
                  std::string& name, int64_t& value, std::string& error);
// A text of the plug-in's (a name, a choice) as UTF-8: as it is when it is UTF-8 already,
// else read in the ANSI code page, the 8-bit texts of a Windows plug-in.
std::string PluginText(const std::string& text);
// Exactly "#RRGGBB", as a COLORREF (red in the lowest byte); false for anything else.
bool ParseColor(const std::string& text, int64_t& value);
// A value as a user types it: a number, a choice text, or a colour as #RRGGBB.
std::string FormatValue(const Parameter& parameter, int64_t value);
// The parameter list as JSON, one object a parameter or heading: its name, kind, group,
// bounds, choices and value.
std::string FormatParameterJson(const ChartHost& host);
