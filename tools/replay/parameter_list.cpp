#include "tools/replay/parameter_list.h"

#include "tools/replay/object_list.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>


std::string KindName(int32_t kind) {
  switch (kind) {
    case HostCode::ParamKindInteger: return "integer";
    case HostCode::ParamKindChoice: return "choice";
    case HostCode::ParamKindGroup: return "group";
    case HostCode::ParamKindColor: return "color";
  }
  return "kind " + std::to_string(kind);
}

std::string FormatValue(const Parameter& parameter, int64_t value) {
  if (parameter.kind == HostCode::ParamKindColor) return ColorText(static_cast<uint32_t>(value));
  if (parameter.kind == HostCode::ParamKindChoice && value >= 0 &&
      value < static_cast<int64_t>(parameter.choices.size()))
    return "\"" + parameter.choices[static_cast<size_t>(value)] + "\"";
  return std::to_string(value);
}

std::string FormatParameterList(const ChartHost& host) {
  std::string out;
  for (const auto& parameter : host.parameters) {
    if (parameter.kind == HostCode::ParamKindGroup) {
      out += "[" + parameter.name + "]\n";
      continue;
    }
    out += "  " + parameter.name + " (" + KindName(parameter.kind);
    if (parameter.bounded)
      out += ", " + FormatDouble(parameter.low) + " to " + FormatDouble(parameter.high);
    out += ") = " + FormatValue(parameter, host.Value(parameter.name));
    if (!parameter.choices.empty()) {
      out += "  choices:";
      for (size_t i = 0; i < parameter.choices.size(); ++i)
        out += std::string(i ? "," : "") + " \"" + parameter.choices[i] + "\"";
    }
    out += "\n";
  }
  return out;
}

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool ParseWhole(const std::string& text, int64_t& value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && end == text.c_str() + text.size();
}

bool ParseColor(const std::string& text, int64_t& value) {
  if (text.size() == 7 && text[0] == '#') {
    char* end = nullptr;
    const unsigned long rgb = std::strtoul(text.c_str() + 1, &end, 16);
    if (end != text.c_str() + 7) return false;
    // #RRGGBB to COLORREF, red in the lowest byte.
    value = static_cast<int64_t>(((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16));
    return true;
  }
  return ParseWhole(text, value) && value >= 0 && value <= 0xFFFFFFFFll;
}

std::string ParameterNames(const ChartHost& host) {
  std::string names;
  for (const auto& parameter : host.parameters)
    if (parameter.variable != nullptr) names += (names.empty() ? "" : ", ") + parameter.name;
  return names;
}

}  // namespace

bool ParseSetting(const ChartHost& host, const std::string& setting, const char* option,
                  std::string& name, int64_t& value, std::string& error) {
  const size_t equals = setting.find('=');
  if (equals == std::string::npos) {
    error = std::string(option) + " \"" + setting + "\": expected NAME=VALUE; the parameters are: " +
            ParameterNames(host);
    return false;
  }
  name = setting.substr(0, equals);
  const std::string text = setting.substr(equals + 1);
  const Parameter* parameter = host.FindParameter(name);
  if (parameter == nullptr || parameter->variable == nullptr) {
    error = std::string(option) + " \"" + setting + "\": no parameter \"" + name + "\"; the parameters are: " +
            ParameterNames(host);
    return false;
  }
  value = 0;
  std::string allowed;
  bool ok = false;
  switch (parameter->kind) {
    case HostCode::ParamKindChoice:
      for (size_t i = 0; i < parameter->choices.size(); ++i) {
        allowed += std::string(i ? ", " : "") + "\"" + parameter->choices[i] + "\"";
        if (Lower(parameter->choices[i]) == Lower(text)) value = static_cast<int64_t>(i), ok = true;
      }
      allowed = "one of " + allowed;
      break;
    case HostCode::ParamKindColor:
      ok = ParseColor(text, value);
      allowed = "a colour as #RRGGBB";
      break;
    default:
      ok = ParseWhole(text, value) && value >= INT32_MIN && value <= INT32_MAX;
      allowed = "a whole number";
      if (parameter->bounded) {
        ok = ok && value >= parameter->low && value <= parameter->high;
        allowed += " from " + FormatDouble(parameter->low) + " to " + FormatDouble(parameter->high);
      }
  }
  if (!ok) {
    error = std::string(option) + " \"" + setting + "\": " + name + " must be " + allowed;
    return false;
  }
  return true;
}

bool ApplySetting(ChartHost& host, const std::string& setting, std::string& error,
                  const char* option) {
  std::string name;
  int64_t value = 0;
  if (!ParseSetting(host, setting, option, name, value, error)) return false;
  host.SetValue(name, value);
  return true;
}
