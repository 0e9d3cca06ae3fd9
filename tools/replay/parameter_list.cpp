/*
 * Turns a host's parameters into a readable listing or JSON, and turns a typed NAME=VALUE setting
 * back into a checked number for the host. Both listings walk host.parameters in order and pass
 * the names and choices through PluginText, so they come out as UTF-8. A setting goes the other
 * way: ParseSetting splits it, finds the parameter, parses the text by the parameter's kind and
 * checks its range, and ApplySetting then writes the result. Values are looked up and stored under
 * the name exactly as the plug-in declared it, never under the converted text. Nothing is kept
 * between calls; the host holds all the state.
 */
#include "tools/replay/parameter_list.h"

#include "tools/replay/object_list.h"
#include "tools/replay/call_record.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <windows.h>

#include "host/wide_text.h"

std::string KindName(int32_t kind) {
  switch (kind) {
    case HostCode::ParamKindInteger: return "integer";
    case HostCode::ParamKindChoice: return "choice";
    case HostCode::ParamKindGroup: return "group";
    case HostCode::ParamKindColor: return "color";
  }
  // A kind without a word of its own still gets a text that carries its number.
  return "kind " + std::to_string(kind);
}

namespace {

// MB_ERR_INVALID_CHARS makes the conversion return 0 on a malformed sequence. Empty text needs its
// own test, because a length of 0 is an error to MultiByteToWideChar and would look malformed.
bool IsUtf8(const std::string& text) {
  return text.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                             static_cast<int>(text.size()), nullptr, 0) > 0;
}

}  // namespace

std::string PluginText(const std::string& text) {
  // Plain ASCII and empty text leave here, so the lengths below are never 0. 8-bit text that
  // happens to form valid UTF-8 is also taken as UTF-8.
  if (IsUtf8(text)) return text;
  const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
  return Utf8(wide);
}

std::string FormatValue(const Parameter& parameter, int64_t value) {
  if (parameter.kind == HostCode::ParamKindColor) return ColorText(static_cast<uint32_t>(value));
  // A stored index outside the choices falls through and is shown as a bare number instead of
  // reading past the list.
  if (parameter.kind == HostCode::ParamKindChoice && value >= 0 &&
      value < static_cast<int64_t>(parameter.choices.size()))
    return "\"" + PluginText(parameter.choices[static_cast<size_t>(value)]) + "\"";
  return std::to_string(value);
}

std::string FormatParameterList(const ChartHost& host) {
  std::string out;
  for (const auto& parameter : host.parameters) {
    if (parameter.kind == HostCode::ParamKindGroup) {
      out += "[" + PluginText(parameter.name) + "]\n";
      continue;
    }
    out += "  " + PluginText(parameter.name) + " (" + KindName(parameter.kind);
    if (parameter.bounded)
      out += ", " + FormatDouble(parameter.low) + " to " + FormatDouble(parameter.high);
    out += ") = " + FormatValue(parameter, host.Value(parameter.name));
    if (!parameter.choices.empty()) {
      out += "  choices:";
      for (size_t i = 0; i < parameter.choices.size(); ++i)
        out += std::string(i ? "," : "") + " \"" + PluginText(parameter.choices[i]) + "\"";
    }
    out += "\n";
  }
  return out;
}

namespace {

std::string Lower(std::string text) {
  // The cast to unsigned char matters: std::tolower is undefined for the negative values a signed
  // char gives bytes above 0x7F.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool ParseWhole(const std::string& text, int64_t& value) {
  // On empty text strtoll stops where it began, which the end test below would accept as a valid
  // 0.
  if (text.empty()) return false;
  // strtoll sets errno on overflow but never clears it, so an old ERANGE would reject a good
  // number.
  errno = 0;
  char* end = nullptr;
  value = std::strtoll(text.c_str(), &end, 10);
  // The end must be reached: "12x" stops at the x and is refused.
  return errno == 0 && end == text.c_str() + text.size();
}

// The parameter a user names: by its text as shown (UTF-8), which for a plug-in's 8-bit texts
// means through the ANSI code page they are written in.
const Parameter* FindByShownName(const ChartHost& host, const std::string& name) {
  // The declared bytes win over the shown text; after that the first match in list order does. The
  // pointer refers into host.parameters, so it lasts only while that list is unchanged.
  if (const Parameter* exact = host.FindParameter(name)) return exact;
  for (const Parameter& parameter : host.parameters)
    if (PluginText(parameter.name) == name) return &parameter;
  return nullptr;
}

std::string ParameterNames(const ChartHost& host) {
  std::string names;
  // Parameters without a variable are left out, as ParseSetting refuses them too.
  for (const auto& parameter : host.parameters)
    if (parameter.variable != nullptr) names += (names.empty() ? "" : ", ") + PluginText(parameter.name);
  return names;
}

}  // namespace

// Exactly "#RRGGBB": six hexadecimal digits, nothing before, between or after them.
bool ParseColor(const std::string& text, int64_t& value) {
  if (text.size() != 7 || text[0] != '#') return false;
  uint32_t rgb = 0;
  for (size_t i = 1; i < 7; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    // Each digit moves the earlier ones up four bits, in either letter case. "#FF8000" gives rgb
    // 0xFF8000, which the swap of the outer bytes below turns into 0x0080FF.
    rgb = rgb * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(text[i]))
                                               ? text[i] - '0'
                                               : std::tolower(static_cast<unsigned char>(text[i])) - 'a' + 10);
  }
  // #RRGGBB to COLORREF, red in the lowest byte.
  value = static_cast<int64_t>(((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16));
  return true;
}

bool ParseSetting(const ChartHost& host, const std::string& setting, const char* option,
                  std::string& name, int64_t& value, std::string& error) {
  // Only the first '=' splits, so a value may contain more of them but a name can't.
  const size_t equals = setting.find('=');
  if (equals == std::string::npos) {
    error = std::string(option) + " \"" + setting + "\": expected NAME=VALUE; the parameters are: " +
            ParameterNames(host);
    return false;
  }
  const std::string typed = setting.substr(0, equals);
  const std::string text = setting.substr(equals + 1);
  const Parameter* parameter = FindByShownName(host, typed);
  if (parameter == nullptr || parameter->variable == nullptr) {
    error = std::string(option) + " \"" + setting + "\": no parameter \"" + typed + "\"; the parameters are: " +
            ParameterNames(host);
    return false;
  }
  // From here on name and value may be changed even when the result is false; callers should use
  // them only on true.
  name = parameter->name;  // as the plug-in declared it, for the host's list
  value = 0;
  std::string allowed;
  bool ok = false;
  switch (parameter->kind) {
    case HostCode::ParamKindChoice:
      for (size_t i = 0; i < parameter->choices.size(); ++i) {
        const std::string shown = PluginText(parameter->choices[i]);
        allowed += std::string(i ? ", " : "") + "\"" + shown + "\"";
        // The case-blind match keeps the first of equal choices, while the loop runs on to
        // complete the list for the message.
        if (!ok && Lower(shown) == Lower(text)) value = static_cast<int64_t>(i), ok = true;
      }
      allowed = "one of " + allowed;
      break;
    case HostCode::ParamKindColor:
      ok = ParseColor(text, value);
      allowed = "a colour as #RRGGBB";
      break;
    default:
      // The value must fit 32 bits even without bounds; bounds, where present, include both ends.
      ok = ParseWhole(text, value) && value >= INT32_MIN && value <= INT32_MAX;
      allowed = "a whole number";
      if (parameter->bounded) {
        ok = ok && value >= parameter->low && value <= parameter->high;
        allowed += " from " + FormatDouble(parameter->low) + " to " + FormatDouble(parameter->high);
      }
  }
  if (!ok) {
    error = std::string(option) + " \"" + setting + "\": " + typed + " must be " + allowed;
    return false;
  }
  return true;
}

bool ApplySetting(ChartHost& host, const std::string& setting, std::string& error,
                  const char* option) {
  std::string name;
  int64_t value = 0;
  // A refused setting returns before SetValue, so the host keeps its old value.
  if (!ParseSetting(host, setting, option, name, value, error)) return false;
  host.SetValue(name, value);
  return true;
}

std::string FormatParameterJson(const ChartHost& host) {
  std::string out = "[\n", group;
  for (size_t i = 0; i < host.parameters.size(); ++i) {
    const Parameter& parameter = host.parameters[i];
    // The heading carries over to the entries after it until the next one; entries before any
    // heading, or under one with empty text, get a null group.
    if (parameter.kind == HostCode::ParamKindGroup) group = PluginText(parameter.name);
    out += "  {\"name\": " + JsonText(PluginText(parameter.name)) + ", \"kind\": " + JsonText(KindName(parameter.kind)) +
           ", \"code\": " + std::to_string(parameter.kind);
    if (parameter.kind != HostCode::ParamKindGroup) {
      out += ", \"group\": " + (group.empty() ? std::string("null") : JsonText(group));
      if (parameter.bounded) out += ", \"low\": " + JsonNumber(parameter.low) + ", \"high\": " + JsonNumber(parameter.high);
      if (!parameter.choices.empty()) {
        out += ", \"choices\": [";
        for (size_t c = 0; c < parameter.choices.size(); ++c)
          out += std::string(c ? ", " : "") + JsonText(PluginText(parameter.choices[c]));
        out += "]";
      }
      // Without a variable the entry has neither "value" nor "shown".
      if (parameter.variable != nullptr) {
        const int64_t value = host.Value(parameter.name);
        // "value" is the raw number and "shown" its text. A valid choice is taken directly here
        // because FormatValue would put quotes inside the JSON string.
        out += ", \"value\": " + std::to_string(value) + ", \"shown\": " +
               JsonText(parameter.kind == HostCode::ParamKindChoice && value >= 0 &&
                                value < static_cast<int64_t>(parameter.choices.size())
                            ? PluginText(parameter.choices[static_cast<size_t>(value)])
                            : FormatValue(parameter, value));
      }
    }
    // JSON allows no comma after the last element.
    out += std::string("}") + (i + 1 < host.parameters.size() ? "," : "") + "\n";
  }
  return out + "]\n";
}
