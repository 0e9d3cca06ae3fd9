/*
 * Plays one chart through two plug-ins, each in a child process of this program, and reports where
 * their host calls and chart objects part. RunCompare starts both children, waits until both have
 * ended, then walks their record files in step, one call from each side at a time. Call lines are
 * compared as raw text and parsed only at the first mismatch, while marker lines are always parsed
 * and their objects kept for a diff once both records are used up. The exit code is 0 for
 * agreement, 1 for a difference, and another when a side faulted or the comparison could not be
 * finished.
 */
#include "tools/replay/compare.h"

#include <cmath>
#include <cstdlib>
#include <map>

#include <windows.h>

#include "chart_reader/host_time.h"
#include "console/progress.h"
#include "files/windows_files.h"
#include "host/chart_host.h"
#include "processes/command_line.h"
#include "tools/replay/object_list.h"

namespace {

// --- The records' JSON lines, as call_record.cpp writes them -----------------------------

struct Json {
  // Scalars keep their source text instead of a converted value, so the report shows a number
  // digit for digit as the record has it. Arrays fill items, objects fill fields, and both leave
  // text empty.
  enum Type { Null, Bool, Number, Text, Array, Object } type = Null;
  std::string text;   // Text: the decoded string; Number, Bool: as written
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> fields;
  // A linear search in the order of the line; of two fields with the same key the first wins. The
  // pointer is into this value, so it lasts only until the value is reassigned.
  const Json* Get(const std::string& key) const {
    for (const auto& field : fields)
      if (field.first == key) return &field.second;
    return nullptr;
  }
  // An absent key and an empty string both give "", and a null gives the word null. Where the
  // difference matters, callers ask Get first.
  std::string Field(const std::string& key) const {
    const Json* value = Get(key);
    return value == nullptr ? "" : value->text;
  }
};

// A recursive descent reader for one value. Each method starts at at_ and leaves it just past what
// it consumed; after a false return neither the position nor the value is of use.
class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : s_(text) {}
  // Anything but blanks after the value makes the parse fail, so a line cut short or run together
  // with another is rejected.
  bool Parse(Json& value) { return Value(value) && (Space(), at_ == s_.size()); }

 private:
  void Space() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\r')) ++at_;
  }
  // Appends to out, which therefore has to start empty, and reads s_[at_] at once, so callers
  // first check that text is left.
  bool String(std::string& out) {
    if (s_[at_] != '"') return false;
    for (++at_; at_ < s_.size(); ++at_) {
      char c = s_[at_];
      if (c == '"') return ++at_, true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (++at_ >= s_.size()) return false;
      c = s_[at_];
      if (c == 'u') {
        // at_ stands on the u, so the four hex digits end at at_ + 4, and that index must exist.
        // Adding 4 below stops on the last digit, and the loop's own step moves past it.
        if (at_ + 4 >= s_.size()) return false;
        const unsigned code = static_cast<unsigned>(std::strtoul(s_.substr(at_ + 1, 4).c_str(), nullptr, 16));
        // The records escape bytes, not characters: \u00XX is the byte XX.
        out += static_cast<char>(code & 0xFF);
        at_ += 4;
      } else {
        // Other escapes stand for the character itself, which covers the quote and the backslash.
        out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
      }
    }
    return false;
  }
  // Fills a fresh value: strings, items and fields are appended to what it already holds.
  bool Value(Json& value) {
    Space();
    if (at_ >= s_.size()) return false;
    const char c = s_[at_];
    if (c == '"') {
      value.type = Json::Text;
      return String(value.text);
    }
    if (c == '[' || c == '{') {
      const bool object = c == '{';
      value.type = object ? Json::Object : Json::Array;
      ++at_;
      Space();
      // An empty array or object is settled here, because the loop below demands an element each
      // time round. That is also why a comma before the closing bracket fails.
      if (at_ < s_.size() && s_[at_] == (object ? '}' : ']')) return ++at_, true;
      for (;;) {
        Json item;
        std::string key;
        if (object) {
          Space();
          if (at_ >= s_.size() || !String(key)) return false;
          Space();
          if (at_ >= s_.size() || s_[at_++] != ':') return false;
        }
        if (!Value(item)) return false;
        if (object) value.fields.emplace_back(key, item); else value.items.push_back(item);
        Space();
        if (at_ >= s_.size()) return false;
        if (s_[at_] == ',') { ++at_; continue; }
        if (s_[at_] == (object ? '}' : ']')) return ++at_, true;
        return false;
      }
    }
    // Whatever starts with no quote or bracket is taken up to the next delimiter: in [12,null] the
    // first pass stops at the comma with "12", the second at the bracket with "null".
    const size_t start = at_;
    while (at_ < s_.size() && std::string(",]} \t\r").find(s_[at_]) == std::string::npos) ++at_;
    value.text = s_.substr(start, at_ - start);
    value.type = value.text == "null" ? Json::Null : (value.text == "true" || value.text == "false") ? Json::Bool : Json::Number;
    // An empty word means a delimiter stood where a value was due, as after the comma in [1,].
    return !value.text.empty();
  }
  // A reference, not a copy: the text must outlive the reader.
  const std::string& s_;
  size_t at_ = 0;
};

// A record read a line at a time: a record of millions of calls is never held whole.
class RecordFile {
 public:
  bool Open(const std::string& path, std::string& why) { return file_.Open(path, why); }
  // Gives the next line without its newline. Calling it again after the end just returns false
  // again, which RunCompare relies on when one record is shorter than the other.
  bool Next(std::string& line) {
    for (;;) {
      const size_t end = buffer_.find('\n', at_);
      if (end != std::string::npos) {
        line = buffer_.substr(at_, end - at_);
        at_ = end + 1;
        return true;
      }
      // No newline is left in the buffer, so only the unfinished line is kept and the next piece
      // is joined to it. Memory use follows the longest line, not the size of the file.
      buffer_.erase(0, at_);
      at_ = 0;
      char piece[1 << 16];
      size_t got = 0;
      std::string why;
      if (!file_.Read(piece, sizeof piece, got, why) || got == 0) {
        // A last line without a newline still counts as a line.
        if (buffer_.empty()) return false;
        line = buffer_;
        buffer_.clear();
        return true;
      }
      buffer_.append(piece, got);
    }
  }

 private:
  InputFile file_;
  std::string buffer_;
  size_t at_ = 0;
};

std::string Name(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// --- One side: this program again, with --record --------------------------------------

std::wstring TemporaryFile(const wchar_t* prefix) {
  // GetTempFileNameW, given 0 as its number, also creates the file, so the name is taken before
  // the child writes to it. An empty result means failure, with the reason left in GetLastError.
  wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
  if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, prefix, 0, name) == 0) return L"";
  return name;
}

// One plug-in's run. Start fills in the two file paths and the process handle; RunCompare closes
// the handle, then fills in exitCode and stderrText.
struct Side {
  std::string plugin, label;
  std::wstring record, errors;
  HANDLE process = nullptr;
  DWORD exitCode = 0;
  std::string stderrText;
};

// The command line without what makes this run the comparing one, or names the plug-in.
std::vector<std::string> ChildArguments(const CompareRun& run, const Side& side) {
  // Starts at 1 because the program itself is passed to CommandLine separately. For example,
  // --plugin a --compare=b bars.csv leaves bars.csv, followed by the options added at the end.
  std::vector<std::string> out;
  for (size_t i = 1; i < run.arguments.size(); ++i) {
    const std::string& arg = run.arguments[i];
    if (arg == "--compare" || arg == "--plugin") {
      // The option's value is the next argument and has to go with it, or the child would see a
      // stray plug-in name.
      ++i;
      continue;
    }
    if (arg.rfind("--compare=", 0) == 0 || arg.rfind("--plugin=", 0) == 0 || arg == "--compare-objects" ||
        arg == "--quiet")
      continue;
    out.push_back(arg);
  }
  for (const std::string& extra : {std::string("--quiet"), std::string("--compare-child"), std::string("--plugin"),
                                   side.plugin, std::string("--record"), Utf8(side.record)})
    out.push_back(extra);
  return out;
}

// Launches the child and returns without waiting, so that both sides can run at the same time.
bool Start(const CompareRun& run, Side& side, std::string& error) {
  side.record = TemporaryFile(L"vrc");
  side.errors = TemporaryFile(L"vre");
  if (side.record.empty() || side.errors.empty()) {
    error = "no temporary file for the comparison: " + SystemErrorText(GetLastError());
    return false;
  }
  // Kept in a variable because CreateProcessW may write to the command line buffer it is given.
  std::wstring line = CommandLine(run.self, ChildArguments(run, side));
  // The child can use the two files as its standard handles only if they are inheritable and
  // CreateProcessW is told to inherit, its fifth argument.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE errors = CreateFileW(side.errors.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  // The child's normal output is dropped; its messages go to the errors file, to be shown only if
  // the run fails.
  startup.hStdOutput = nothing;
  startup.hStdError = errors;
  PROCESS_INFORMATION info{};
  const BOOL started = CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
  // Taken before the CloseHandle calls, which could overwrite it.
  const DWORD code = GetLastError();
  // The child holds its own copies by now. Closing these also keeps the first side's handles from
  // being inherited by the second child.
  CloseHandle(errors);
  CloseHandle(nothing);
  if (!started) {
    error = "cannot start " + run.self + " for " + side.plugin + ": " + SystemErrorText(code);
    return false;
  }
  CloseHandle(info.hThread);
  side.process = info.hProcess;
  return true;
}

// A file that cannot be opened gives an empty text.
std::string ReadText(const std::wstring& path) {
  std::string text, why;
  InputFile file;
  if (!file.Open(Utf8(path), why)) return text;
  char piece[1 << 16];
  for (size_t got = 0; file.Read(piece, sizeof piece, got, why) && got > 0;) text.append(piece, got);
  return text;
}

// --- The report ------------------------------------------------------------------------

std::string CallText(const Json& call) {
  // Builds, for instance, Foo(1, "a") -> 2; the arrow is left out when the answer is null or
  // absent. Text is put in quotes so that "1" and 1 look different.
  std::string text = call.Field("routine") + "(";
  if (const Json* args = call.Get("args"))
    for (size_t i = 0; i < args->items.size(); ++i) {
      const Json& arg = args->items[i];
      text += (i ? ", " : "") + (arg.type == Json::Text ? "\"" + arg.text + "\"" : arg.text);
    }
  text += ")";
  const Json* answer = call.Get("answer");
  if (answer != nullptr && answer->type != Json::Null)
    text += " -> " + (answer->type == Json::Text ? "\"" + answer->text + "\"" : answer->text);
  return text;
}

// With an index of 5, bars of 100 and an entry named Foo, this reads "Foo(5), bar 5 of 100 (time),
// entry point call N"; without an index the bar part is left out.
std::string EntryText(const Json& call) {
  std::string text = call.Field("entry");
  if (call.Get("index") != nullptr)
    text += "(" + call.Field("index") + "), bar " + call.Field("index") + " of " + call.Field("bars") + " (" +
            call.Field("time") + ")";
  return text + ", entry point call " + call.Field("entryCall");
}

// The properties stay as the record's text and are compared as such; an empty one means the record
// had no such field.
struct ObjectState {
  std::string kind, window, time, color, style, width;
};

std::map<std::string, ObjectState> ObjectsOf(const Json& marker) {
  std::map<std::string, ObjectState> objects;
  if (const Json* list = marker.Get("objects"))
    for (const Json& object : list->items) {
      ObjectState state{object.Field("kind"), object.Field("window"), object.Field("time"), object.Field("color"),
                        object.Field("style"), object.Field("width")};
      // Keyed by name, so the report lists objects in name order; a name that occurs twice keeps
      // its last state.
      objects[object.Field("name")] = state;
    }
  return objects;
}

std::string TimeText(const std::string& number) {
  if (number.empty()) return "none";
  const double value = std::strtod(number.c_str(), nullptr);
  // The raw number follows the formatted time so that two times that format alike can still be
  // told apart.
  return FormatHostTime(value) + (std::isfinite(value) ? " (" + number + ")" : "");
}

// Objects differing in a property that a report lists by name; the rest are counted.
constexpr size_t ListedObjects = 10;

// The objects of two markers diffed; empty when they agree.
std::string DiffObjects(const std::map<std::string, ObjectState>& a, const std::map<std::string, ObjectState>& b,
                        const std::string names[2]) {
  std::string out;
  size_t onlyA = 0, onlyB = 0, differ = 0;
  std::string lines;
  for (const auto& entry : a)
    if (b.count(entry.first) == 0) ++onlyA, lines += "  only in " + names[0] + ": " + entry.first + " at " + TimeText(entry.second.time) + "\n";
  for (const auto& entry : b)
    if (a.count(entry.first) == 0) ++onlyB, lines += "  only in " + names[1] + ": " + entry.first + " at " + TimeText(entry.second.time) + "\n";
  for (const auto& entry : a) {
    const auto other = b.find(entry.first);
    if (other == b.end()) continue;
    const ObjectState &x = entry.second, &y = other->second;
    std::string parts;
    // show is a plain function pointer, so the lambdas passed for it below must not capture
    // anything.
    auto property = [&](const char* what, const std::string& p, const std::string& q, std::string (*show)(const std::string&)) {
      if (p != q) parts += std::string(parts.empty() ? "" : "; ") + what + " " + show(p) + " in " + names[0] + ", " + show(q) + " in " + names[1];
    };
    auto plain = [](const std::string& v) { return v.empty() ? std::string("unset") : v; };
    auto color = [](const std::string& v) {
      // Read as a wide integer and then cut to 32 bits, so a negative number wraps: -1 becomes
      // 4294967295.
      return v.empty() ? std::string("unset") : ColorText(static_cast<uint32_t>(std::strtoll(v.c_str(), nullptr, 10)));
    };
    auto style = [](const std::string& v) { return v.empty() ? std::string("unset") : StyleName(std::strtod(v.c_str(), nullptr)); };
    property("time", x.time, y.time, TimeText);
    property("kind", x.kind, y.kind, plain);
    property("window", x.window, y.window, plain);
    property("colour", x.color, y.color, color);
    property("style", x.style, y.style, style);
    property("width", x.width, y.width, plain);
    // differ goes up for each object with a difference, but only the first ten add a line. With 13
    // of them, the line after the loop says 3 more. Objects found on one side only are all listed.
    if (!parts.empty() && ++differ <= ListedObjects) lines += "  " + entry.first + ": " + parts + "\n";
  }
  if (differ > ListedObjects) lines += "  ... and " + std::to_string(differ - ListedObjects) + " more that differ\n";
  if (onlyA + onlyB + differ == 0) return out;
  return std::to_string(a.size()) + " in " + names[0] + ", " + std::to_string(b.size()) + " in " + names[1] + "; " +
         std::to_string(onlyA) + " only in " + names[0] + ", " + std::to_string(onlyB) + " only in " + names[1] + ", " +
         std::to_string(differ) + " in both but differing:\n" + lines;
}

}  // namespace

// Expects two plug-ins in run.plugins. The report goes to out, while errors and the progress line
// go to stderr.
int RunCompare(const CompareRun& run, std::FILE* out) {
  Side sides[2];
  std::string names[2];
  for (int i = 0; i < 2; ++i) {
    sides[i].plugin = run.plugins[i];
    names[i] = Name(run.plugins[i]);
  }
  // Plug-ins with the same file name in different folders are shown by their full paths, or the
  // report could not tell them apart.
  if (names[0] == names[1]) names[0] = run.plugins[0], names[1] = run.plugins[1];
  std::fprintf(out, "Compared %s and %s, each in its own process%s\n", run.plugins[0].c_str(), run.plugins[1].c_str(),
               run.objectsOnly ? ", by the objects at every marker" : "");
  // Puts the heading out before the wait, which can be long.
  std::fflush(out);
  std::string error;
  for (Side& side : sides)
    if (!Start(run, side, error)) {
      std::fprintf(stderr, "replay: %s\n", error.c_str());
      return 5;
    }
  // Both play at once; on a terminal the wait shows how long it has been.
  const HANDLE processes[2] = {sides[0].process, sides[1].process};
  const bool terminal = StderrIsTerminal();
  // TRUE waits for both processes; the timeout of 1000 ms serves as the clock for the seconds
  // shown.
  for (unsigned seconds = 0; WaitForMultipleObjects(2, processes, TRUE, 1000) == WAIT_TIMEOUT;)
    if (terminal) std::fprintf(stderr, "\rcompare: playing the chart through both plug-ins, %u s", ++seconds);
  if (terminal) std::fprintf(stderr, "\r%60s\r", "");
  for (Side& side : sides) {
    // The exit code has to be read before the handle is closed. With the process ended, its error
    // file is complete.
    GetExitCodeProcess(side.process, &side.exitCode);
    CloseHandle(side.process);
    side.stderrText = ReadText(side.errors);
    DeleteFileW(side.errors.c_str());
  }
  // Each return from here on calls this first; a new one has to do the same.
  auto cleanUp = [&] {
    for (Side& side : sides) DeleteFileW(side.record.c_str());
  };
  // A side that could not play (a bad option or chart file, a plug-in that will not load):
  // nothing to compare; its own message says why.
  for (int i = 0; i < 2; ++i) {
    const DWORD code = sides[i].exitCode;
    // Exit 3 with a fault line in the record still counts as played: the calls up to the fault can
    // be compared, and the fault is part of the result.
    if (code == 0 || (code == 3 && ReadText(sides[i].record).find("{\"fault\":") != std::string::npos)) continue;
    std::fprintf(stderr, "%s", sides[i].stderrText.c_str());
    std::fprintf(stderr, "replay: --compare: the replay through %s ended with exit %lu; nothing compared\n",
                 names[i].c_str(), static_cast<unsigned long>(code));
    cleanUp();
    // A child's 1 is passed on as 2, because 1 from this function means that the plug-ins differ.
    return code == 1 ? 2 : code == 3 ? 3 : code == 2 || code == 4 ? static_cast<int>(code) : 5;
  }

  RecordFile records[2];
  for (int i = 0; i < 2; ++i)
    if (!records[i].Open(Utf8(sides[i].record), error)) {
      std::fprintf(stderr, "replay: --compare: the record of %s: %s\n", names[i].c_str(), error.c_str());
      cleanUp();
      return 5;
    }
  // Both records line by line: the calls until the first that differs; the markers' objects.
  std::vector<std::pair<std::string, std::map<std::string, ObjectState>>> markers[2];
  std::string faults[2];
  uint64_t calls[2] = {0, 0};
  bool callsDiffer = false;
  std::string line[2];
  Json parsed[2];
  for (;;) {
    bool more[2];
    for (int i = 0; i < 2; ++i) {
      // Each side up to its next call; markers and the fault are kept aside.
      for (;;) {
        more[i] = records[i].Next(line[i]);
        if (!more[i]) break;
        // A call's line is read only where the two sides part; markers and faults always.
        if (line[i].compare(0, 8, "{\"call\":") == 0) {
          // Counting goes on after the first difference, so the totals in the last line cover both
          // whole records.
          ++calls[i];
          break;
        }
        // Parsing appends, so the previous line's fields have to be cleared first.
        parsed[i] = Json{};
        if (!JsonReader(line[i]).Parse(parsed[i])) {
          std::fprintf(stderr, "replay: --compare: the record of %s holds a line that is no JSON: %s\n", names[i].c_str(),
                       line[i].substr(0, 200).c_str());
          cleanUp();
          return 5;
        }
        if (parsed[i].Get("marker") != nullptr) {
          markers[i].emplace_back(parsed[i].Field("marker"), ObjectsOf(parsed[i]));
          continue;
        }
        if (parsed[i].Get("fault") != nullptr) {
          faults[i] = parsed[i].Field("fault");
          continue;
        }
        std::fprintf(stderr, "replay: --compare: the record of %s holds a line of no known kind: %s\n", names[i].c_str(),
                     line[i].substr(0, 200).c_str());
        cleanUp();
        return 5;
      }
    }
    if (!more[0] && !more[1]) break;
    // Reading still goes on to the end here, for the markers, the faults and the call totals.
    if (run.objectsOnly || callsDiffer) continue;
    // Equal text means an equal call. If one side has ended and the other has not, that is a
    // difference too.
    if (more[0] && more[1] && line[0] == line[1]) continue;
    callsDiffer = true;
    for (int i = 0; i < 2; ++i) {
      parsed[i] = Json{};
      if (more[i] && !JsonReader(line[i]).Parse(parsed[i])) {
        std::fprintf(stderr, "replay: --compare: the record of %s holds a line that is no JSON: %s\n", names[i].c_str(),
                     line[i].substr(0, 200).c_str());
        cleanUp();
        return 5;
      }
    }
    // The heading describes the first side's call, or the second's when the first has none left.
    const Json& at = more[0] ? parsed[0] : parsed[1];
    std::fprintf(out, "\nThe host calls differ from call %s on:\n", at.Field("call").c_str());
    std::fprintf(out, "  event:        %s\n", at.Field("event").c_str());
    std::fprintf(out, "  entry point:  %s, its host call %s\n", EntryText(at).c_str(), at.Field("inEntry").c_str());
    for (int i = 0; i < 2; ++i) {
      std::string text;
      if (more[i]) {
        text = CallText(parsed[i]);
        // Added only where this side's call comes from another entry point or event than the
        // heading says.
        if (EntryText(parsed[i]) != EntryText(at) || parsed[i].Field("event") != at.Field("event"))
          text += "  (in " + EntryText(parsed[i]) + ", " + parsed[i].Field("event") + ")";
      } else {
        // A side without further calls has been read to its end, so its fault, if it had one, is
        // already known.
        text = faults[i].empty() ? "(no more calls)" : "(no more calls: " + faults[i] + ")";
      }
      // Pads to the longer name plus its colon: names of 5 and 9 characters give a column of 10.
      std::fprintf(out, "  %-*s %s\n", static_cast<int>(std::max(names[0].size(), names[1].size()) + 1),
                   (names[i] + ":").c_str(), text.c_str());
    }
  }
  // The objects: at the end, or at every marker.
  bool objectsDiffer = false;
  // Markers are paired by position. With 5 on one side and 3 on the other, the fourth and fifth
  // are reported as reached by one side only.
  const size_t count = std::max(markers[0].size(), markers[1].size());
  for (size_t m = 0; m < count; ++m) {
    const bool last = m + 1 == count;
    // Without objectsOnly just the last position is compared, that is, the final state of the side
    // that got furthest.
    if (!run.objectsOnly && !last) continue;
    if (m >= markers[0].size() || m >= markers[1].size()) {
      // m is below the larger count, so exactly one side has this marker.
      const int has = m < markers[0].size() ? 0 : 1;
      std::fprintf(out, "\nAt %s: only %s got there\n", markers[has][m].first.c_str(), names[has].c_str());
      objectsDiffer = true;
      continue;
    }
    const std::string diff = DiffObjects(markers[0][m].second, markers[1][m].second, names);
    const std::string label = markers[0][m].first == "end" ? "the end" : markers[0][m].first;
    if (diff.empty()) {
      std::fprintf(out, "\nObjects at %s: the same %zu\n", label.c_str(), markers[0][m].second.size());
    } else {
      objectsDiffer = true;
      std::fprintf(out, "\nObjects at %s: %s", label.c_str(), diff.c_str());
    }
  }
  for (int i = 0; i < 2; ++i)
    if (!faults[i].empty()) std::fprintf(out, "\n%s faulted: %s\n", names[i].c_str(), faults[i].c_str());
  // Faults are compared by their text: both sides failing with the same message is no difference.
  const bool differ = callsDiffer || objectsDiffer || faults[0] != faults[1];
  std::fprintf(out, "\n%s: %llu and %llu host calls; %s\n", differ ? "They differ" : "They agree",
               static_cast<unsigned long long>(calls[0]), static_cast<unsigned long long>(calls[1]),
               run.objectsOnly ? "objects compared at every marker and at the end" : "calls and objects compared");
  std::fflush(out);
  cleanUp();
  // A fault outranks the comparison: two plug-ins that fault alike are reported as agreeing, yet
  // the exit code is 3.
  if (!faults[0].empty() || !faults[1].empty()) return 3;
  return differ ? 1 : 0;
}
