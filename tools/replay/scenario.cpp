/*
 * Turns the text of a scenario into a list of events and then pins each event to a bar of a loaded
 * chart. ParseScenario cuts the text into lines and words and hands them to the position, event
 * and stream parsers, which fill one Scenario and report a mistake through `why`; the caller puts
 * the file and line in front of it. Parsing knows nothing of the chart, so bar numbers and times
 * are checked against it only in ResolveScenario. That has to run before FormatScenarioPlan, which
 * reads the resolved `start` and `historyEnd`. Parsing and resolving stop at the first mistake and
 * may leave the Scenario partly filled.
 */
#include "tools/replay/scenario.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "chart_reader/host_time.h"
#include "files/windows_files.h"
#include "tools/replay/parameter_list.h"

namespace {

// Quoted in the messages for a missing and for an unknown event, so a verb added to ParseEvent
// belongs here too.
const char* EventNames = "set, period, add, move, restyle, delete, reopen, older, objects or svg";
// The index of a name is the style code that ParseStyle stores, so the order matters.
const char* StyleNames[] = {"Solid", "Dash", "Dot", "Dash dot", "Dash dot dot"};

// The words of a line: white space separates them, double quotes group words (a doubled quote
// inside stands for one), and '#' at the start of a word outside quotes begins a comment, so a
// colour such as color=#FF0000 stays a word.
bool SplitWords(const std::string& line, std::vector<std::string>& words, std::string& why) {
  std::string word;
  // `inWord` is kept apart from `word` being empty, so that a quoted empty word "" still counts as
  // a word.
  bool inWord = false, quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // Looks one character ahead to tell a doubled quote from a closing one: """" opens, adds one
      // quote character and closes.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        word += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        word += c;
      }
      continue;
    }
    // The carriage return counts as white space because ParseScenario splits at line feeds only,
    // which leaves one at the end of each line of a file with Windows line ends.
    if (c == ' ' || c == '\t' || c == '\r') {
      if (inWord) words.push_back(word), word.clear(), inWord = false;
      continue;
    }
    // Only a '#' that would begin a word ends the line. In color=#FF0000 the word has already
    // begun, and after an opening quote `inWord` is set as well.
    if (c == '#' && !inWord) break;
    inWord = true;
    // A quote does not begin a new word, so style="Dash dot" becomes the single word style=Dash
    // dot.
    if (c == '"')
      quoted = true;
    else
      word += c;
  }
  if (quoted) {
    why = "a quote that is not closed";
    return false;
  }
  // The last word has no white space after it to push it.
  if (inWord) words.push_back(word);
  return true;
}

// The rest of the line after the word at `skip` words in, for `set`, whose names and values
// hold spaces: as typed, without a comment, without one pair of quotes around it all.
std::string RestOfLine(const std::vector<std::string>& words, size_t from) {
  std::string rest;
  // Words are joined with one space each, so a run of blanks between words shrinks to one while
  // blanks inside quotes survive. `set Days to show=5` gives Days to show=5 without quotes.
  for (size_t i = from; i < words.size(); ++i) rest += (i > from ? " " : "") + words[i];
  return rest;
}

// Takes the whole text or nothing: from_chars stops at the first character that is no digit, so
// 12x fails on the end pointer, and a number too large for 64 bits fails on the error code.
// from_chars knows no leading plus, hence the skip. `value` may have been written even when the
// range check fails, so use it only after true.
bool WholeNumber(const std::string& text, int64_t low, int64_t high, int64_t& value) {
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data() + (text.size() > 1 && text[0] == '+' ? 1 : 0), end, value);
  return !text.empty() && result.ec == std::errc() && result.ptr == end && value >= low && value <= high;
}

// Reads exactly `count` digits and accepts no sign or blank, which from_chars or a looser parser
// could let through. `value` holds a partial number after a failure.
bool Digits(const std::string& text, size_t from, size_t count, int& value) {
  if (from + count > text.size()) return false;
  value = 0;
  for (size_t i = from; i < from + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// YYYY-MM-DD, and when the next word is one, HH:MM or HH:MM:SS; `used` words are taken.
bool ParseTime(const std::vector<std::string>& words, size_t at, int64_t& seconds, size_t& used) {
  if (at >= words.size()) return false;
  const std::string& date = words[at];
  CivilTime t;
  // The length is tested first, so the fixed indexes behind it stay inside the word. The calendar
  // check comes last because it needs all three numbers.
  if (date.size() != 10 || date[4] != '-' || date[7] != '-' || !Digits(date, 0, 4, t.year) ||
      !Digits(date, 5, 2, t.month) || !Digits(date, 8, 2, t.day) || !IsValidDate(t.year, t.month, t.day))
    return false;
  used = 1;
  // The colon alone decides whether the next word belongs to the time. In `at 2026-12-21 set
  // Hour=10` the word set has none, so the time is midnight and set is left for ParseEvent. A word
  // with a colon that is no proper time fails the whole position instead of being left over.
  if (at + 1 < words.size() && words[at + 1].find(':') != std::string::npos) {
    const std::string& time = words[at + 1];
    if (time.size() != 5 && time.size() != 8) return false;
    if (!Digits(time, 0, 2, t.hour) || time[2] != ':' || !Digits(time, 3, 2, t.minute)) return false;
    if (time.size() == 8 && (time[5] != ':' || !Digits(time, 6, 2, t.second))) return false;
    if (t.hour > 23 || t.minute > 59 || t.second > 59) return false;
    used = 2;
  }
  // Seconds since the start of day 0: 09:30 adds 9 * 3600 + 30 * 60 = 34200 to the seconds of the
  // days before.
  seconds = DayNumber(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
  return true;
}

// A position: open, end, bar N or a chart time; `used` words are taken.
bool ParsePosition(const std::vector<std::string>& words, size_t at, ScenarioPosition& position, size_t& used,
                   std::string& why) {
  if (at >= words.size()) {
    why = "a position is missing: open, end, bar N or a chart time YYYY-MM-DD HH:MM";
    return false;
  }
  const std::string& word = words[at];
  used = 1;
  if (word == "open") {
    position.kind = ScenarioPosition::Open;
  } else if (word == "end") {
    position.kind = ScenarioPosition::End;
  } else if (word == "bar") {
    position.kind = ScenarioPosition::Bar;
    // Zero and negative numbers are refused here, so ResolveScenario can subtract 1 from a bar and
    // compare it as unsigned. Whether the chart has that many bars is checked there.
    if (at + 1 >= words.size() || !WholeNumber(words[at + 1], 1, INT64_MAX, position.bar)) {
      why = "\"bar\" wants the number of a bar of the file, 1 the oldest" +
            (at + 1 < words.size() ? ", not \"" + words[at + 1] + "\"" : std::string());
      return false;
    }
    used = 2;
  } else if (ParseTime(words, at, position.seconds, used)) {
    position.kind = ScenarioPosition::Time;
  } else {
    // A following word with a colon is quoted too, so that a wrong time such as 2026-12-21 25:00
    // appears in full in the message.
    why = "\"" + word + (at + 1 < words.size() && words[at + 1].find(':') != std::string::npos ? " " + words[at + 1] : "") +
          "\" is no position: expected open, end, bar N or a chart time YYYY-MM-DD HH:MM[:SS]";
    return false;
  }
  // Appends, so `position` has to come in with an empty text.
  for (size_t i = 0; i < used; ++i) position.text += (i ? " " : "") + words[at + i];
  return true;
}

// A number is tried first and passes through as typed; otherwise the name is compared without
// regard to case, so dash DOT gives 3.
bool ParseStyle(const std::string& text, int32_t& code) {
  int64_t number = 0;
  if (WholeNumber(text, INT32_MIN, INT32_MAX, number)) {
    code = static_cast<int32_t>(number);
    return true;
  }
  for (int i = 0; i < 5; ++i) {
    std::string lower = text, name = StyleNames[i];
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // the bytes of non-ASCII text can be where char is signed.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == name) {
      code = i;
      return true;
    }
  }
  return false;
}

// color=#RRGGBB, style=NAME or code, width=N: the properties a user sets in an object's dialog.
bool ParseProperties(const std::vector<std::string>& words, size_t from, ScenarioEvent& event, std::string& why) {
  // Properties may come in any order, and the last one wins when one is repeated. Those not named
  // stay empty optionals, which keeps "not given" apart from a value of 0.
  for (size_t i = from; i < words.size(); ++i) {
    const std::string& word = words[i];
    const size_t equals = word.find('=');
    // Without an equals sign the key is the whole word, so each branch below also tests `equals`;
    // a bare `color` then ends in the error message.
    const std::string key = word.substr(0, equals), value = equals == std::string::npos ? "" : word.substr(equals + 1);
    int64_t number = 0;
    int32_t style = 0;
    if (key == "color" && equals != std::string::npos && ParseColor(value, number)) {
      event.color = static_cast<uint32_t>(number);
    } else if (key == "style" && equals != std::string::npos && ParseStyle(value, style)) {
      event.style = style;
    } else if (key == "width" && equals != std::string::npos && WholeNumber(value, INT32_MIN, INT32_MAX, number)) {
      event.width = static_cast<int32_t>(number);
    } else {
      why = "\"" + word + "\": expected color=#RRGGBB, style=Solid|Dash|Dot|\"Dash dot\"|\"Dash dot dot\" (or 0 to 4) or width=N";
      return false;
    }
  }
  return true;
}

// Parses the verb at `at` and everything behind it. `why` has to come in empty, because the
// `older` branch uses it to see whether ParsePosition has already explained the mistake.
bool ParseEvent(const std::vector<std::string>& words, size_t at, ScenarioEvent& event, std::string& why) {
  if (at >= words.size()) {
    why = std::string("the event is missing: ") + EventNames;
    return false;
  }
  const std::string& verb = words[at];
  const size_t rest = at + 1, count = words.size() - rest;
  int64_t number = 0;
  size_t used = 0;
  // Checks the number of words after the verb before a branch indexes into them. The surplus is
  // quoted only when there are too many words, since with too few there is nothing to show.
  auto arguments = [&](size_t low, size_t high, const char* form) {
    if (count >= low && count <= high) return true;
    why = verb + " takes " + form + (count > high ? ", not \"" + RestOfLine(words, rest) + "\"" : std::string());
    return false;
  };
  if (verb == "set") {
    event.kind = ScenarioEvent::Set;
    if (!arguments(1, SIZE_MAX, "NAME=VALUE")) return false;
    event.setting = RestOfLine(words, rest);
  } else if (verb == "period") {
    event.kind = ScenarioEvent::Period;
    if (!arguments(1, 1, "the minutes of the new period")) return false;
    if (!WholeNumber(words[rest], 1, 525600, number)) {
      why = "period \"" + words[rest] + "\": expected whole minutes from 1 to 525600";
      return false;
    }
    event.period = static_cast<int32_t>(number);
  } else if (verb == "add" || verb == "move") {
    event.kind = verb == "add" ? ScenarioEvent::Add : ScenarioEvent::Move;
    if (!arguments(2, SIZE_MAX, "a name and a chart time, e.g. \"My line\" 2026-12-21 09:10")) return false;
    event.name = words[rest];
    if (!ParseTime(words, rest + 1, event.seconds, used)) {
      why = verb + " \"" + event.name + "\": \"" + words[rest + 1] + "\" is no chart time YYYY-MM-DD HH:MM[:SS]";
      return false;
    }
    size_t next = rest + 1 + used;
    // `kind` is recognised only directly after the time and with a word behind it. In any other
    // place it reaches ParseProperties, which rejects it as an unknown property.
    if (event.kind == ScenarioEvent::Add && next + 1 < words.size() && words[next] == "kind") {
      if (!WholeNumber(words[next + 1], INT32_MIN, INT32_MAX, number)) {
        why = "kind \"" + words[next + 1] + "\": expected the host's object kind, a whole number (1: a vertical line)";
        return false;
      }
      event.objectKind = static_cast<int32_t>(number);
      next += 2;
    }
    // A move takes no properties, so leftover words are refused here and the ParseProperties call
    // below has nothing to read for it.
    if (event.kind == ScenarioEvent::Move && next < words.size()) {
      why = "move takes a name and a chart time, not \"" + RestOfLine(words, next) + "\"";
      return false;
    }
    if (!ParseProperties(words, next, event, why)) return false;
  } else if (verb == "restyle") {
    event.kind = ScenarioEvent::Restyle;
    if (!arguments(2, 4, "a name and one to three of color=#RRGGBB, style=NAME, width=N")) return false;
    event.name = words[rest];
    if (!ParseProperties(words, rest + 1, event, why)) return false;
  } else if (verb == "delete") {
    event.kind = ScenarioEvent::Delete;
    if (!arguments(1, 1, "the name of the object")) return false;
    event.name = words[rest];
  } else if (verb == "reopen") {
    event.kind = ScenarioEvent::Reopen;
    if (!arguments(0, 0, "nothing")) return false;
  } else if (verb == "older") {
    event.kind = ScenarioEvent::Older;
    if (count > 0) {
      ScenarioPosition from;
      if (words[rest] != "from" || !ParsePosition(words, rest + 1, from, used, why)) {
        // `why` is still empty only when the word was not `from`; a message from ParsePosition is
        // more exact and is kept.
        if (why.empty()) why = "older takes nothing (every bar before the chart's first) or from POSITION";
        return false;
      }
      // `open` and `end` name moments of the run, not bars of the file, so they cannot say where a
      // range of bars begins.
      if (from.kind == ScenarioPosition::Open || from.kind == ScenarioPosition::End) {
        why = "older from wants a bar or a chart time, not \"" + from.text + "\"";
        return false;
      }
      if (rest + 1 + used < words.size()) {
        why = "older from " + from.text + " takes nothing more, not \"" + RestOfLine(words, rest + 1 + used) + "\"";
        return false;
      }
      event.from = from;
    }
  } else if (verb == "objects") {
    event.kind = ScenarioEvent::Objects;
    if (!arguments(1, 1, "the file to write (quoted when it holds spaces)")) return false;
    event.path = words[rest];
  } else if (verb == "svg") {
    event.kind = ScenarioEvent::Svg;
    if (!arguments(1, 3, "the file to write and optionally days N")) return false;
    event.path = words[rest];
    if (count > 1) {
      if (count != 3 || words[rest + 1] != "days" || !WholeNumber(words[rest + 2], 1, 3650, number)) {
        why = "svg takes a file and optionally days N (1 to 3650), not \"" + RestOfLine(words, rest + 1) + "\"";
        return false;
      }
      event.svgDays = static_cast<int>(number);
    }
  } else {
    why = "unknown event \"" + verb + "\"; expected " + EventNames;
    return false;
  }
  // A quoted empty word passes the count of arguments, so the file name is tested separately.
  if (event.path.empty() && (event.kind == ScenarioEvent::Objects || event.kind == ScenarioEvent::Svg)) {
    why = verb + ": an empty file name";
    return false;
  }
  // Kept without the position, which EventText puts back in front from `at.text`.
  event.text = RestOfLine(words, at);
  return true;
}

// "stream from POSITION [ticks K]" or "stream last N [ticks K]".
bool ParseStream(const std::vector<std::string>& words, Scenario& scenario, std::string& why) {
  size_t next = 1, used = 0;
  int64_t number = 0;
  // `last` without a number misses this branch and gets the general message at the end.
  if (words.size() > 2 && words[1] == "last") {
    if (!WholeNumber(words[2], 0, INT64_MAX, number)) {
      why = "stream last \"" + words[2] + "\": expected a number of bars";
      return false;
    }
    // Zero is a legal count: the optional is then set, so the whole chart loads as history and
    // ResolveScenario derives no stream from the events.
    scenario.streamLast = number;
    next = 3;
  } else if (words.size() > 1 && words[1] == "from") {
    ScenarioPosition from;
    if (!ParsePosition(words, 2, from, used, why)) return false;
    if (from.kind == ScenarioPosition::Open || from.kind == ScenarioPosition::End) {
      why = "stream from wants a bar or a chart time, not \"" + from.text + "\"";
      return false;
    }
    scenario.streamFrom = from;
    next = 2 + used;
  } else {
    why = "stream takes from POSITION or last N, then optionally ticks K";
    return false;
  }
  // Nothing after the start leaves `ticks` as it was; otherwise exactly two words may follow.
  if (next == words.size()) return true;
  if (next + 2 == words.size() && words[next] == "ticks" && WholeNumber(words[next + 1], 1, 1000000, number)) {
    scenario.ticks = static_cast<int32_t>(number);
    return true;
  }
  why = "after the stream's start only ticks K (1 to 1000000), not \"" + RestOfLine(words, next) + "\"";
  return false;
}

// Takes a 0-based index and prints the 1-based number that a scenario uses: index 21 reads bar 22.
// The index has to be below file.size().
std::string BarText(const Chart& file, size_t index) {
  return "bar " + std::to_string(index + 1) + " (" + FormatHostTime(file.times[index]) + ")";
}

// The first bar whose time is `seconds` or later: file.size() when there is none.
size_t FirstAtOrAfter(const Chart& file, int64_t seconds) {
  // Binary search, which relies on the bar times being in ascending order. Bars before `low` are
  // earlier than `seconds` and those from `high` on are not, until the two meet.
  size_t low = 0, high = file.size();
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (SecondsOfHostTime(file.times[middle]) < seconds) low = middle + 1; else high = middle;
  }
  return low;
}

}  // namespace

// Gives, for example, run.scenario:3: at end reopen.
std::string EventText(const ScenarioEvent& event) {
  return event.where + ": at " + event.at.text + " " + event.text;
}

// Adds to whatever `scenario` already holds: events are appended, and a start or stream set
// beforehand makes a later line of that kind a duplicate. Only the name is replaced.
bool ParseScenario(const std::string& text, const std::string& name, Scenario& scenario, std::string& error) {
  scenario.name = name;
  size_t start = 0;
  int line = 0;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;  // a byte-order mark, as editors write one
  // The comparison includes text.size() so that a last line without a line feed is read. Text that
  // ends in a line feed gives one more empty line, which is skipped, and `start` then passes the
  // size and ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string content = text.substr(start, end - start);
    start = end + 1;
    ++line;
    const std::string where = name + ":" + std::to_string(line);
    std::vector<std::string> words;
    std::string why;
    // Catches text saved as UTF-16 among others, where plain letters carry a zero byte.
    if (content.find('\0') != std::string::npos) why = "a zero byte: this is no text file";
    // Only a line that split cleanly into no words is skipped. Past this point either `why` is set
    // or words[0] exists.
    if (why.empty() && SplitWords(content, words, why) && words.empty()) continue;
    if (why.empty()) {
      if (words[0] == "at") {
        ScenarioEvent event;
        size_t used = 0;
        event.where = where;
        // The position tells through `used` where the event's words begin: 1 + 1 for `at end`, 1 +
        // 2 for `at bar 22`. The event is added only when both parts parsed.
        if (ParsePosition(words, 1, event.at, used, why) && ParseEvent(words, 1 + used, event, why))
          scenario.events.push_back(event);
      } else if (words[0] == "start") {
        ScenarioPosition from;
        size_t used = 0;
        if (scenario.startFrom) {
          why = "a second start line; the first is " + scenario.startWhere;
        } else if (words.size() < 2 || words[1] != "from") {
          why = "start takes from POSITION";
        } else if (ParsePosition(words, 2, from, used, why)) {
          if (from.kind == ScenarioPosition::Open || from.kind == ScenarioPosition::End)
            why = "start from wants a bar or a chart time, not \"" + from.text + "\"";
          else if (2 + used != words.size())
            why = "start from " + from.text + " takes nothing more, not \"" + RestOfLine(words, 2 + used) + "\"";
          scenario.startFrom = from;
          scenario.startWhere = where;
        }
      } else if (words[0] == "stream") {
        if (scenario.streamFrom || scenario.streamLast)
          why = "a second stream line; the first is " + scenario.streamWhere;
        else if (ParseStream(words, scenario, why))
          scenario.streamWhere = where;
      } else {
        why = "\"" + words[0] + "\": a line begins with at, start or stream (or # for a comment)";
      }
    }
    if (!why.empty()) {
      error = where + ": " + why;
      return false;
    }
  }
  return true;
}

// Reads the whole file into memory before parsing, after a size limit of 64 MiB that stops a file
// named by mistake. The end is found by a read of zero bytes, not by the size asked for earlier.
bool ReadScenarioFile(const std::string& path, Scenario& scenario, std::string& error) {
  InputFile file;
  std::string why, text;
  if (!file.Open(path, why)) {
    error = "--scenario " + path + ": " + why;
    return false;
  }
  if (file.Size() > (64u << 20)) {
    error = "--scenario " + path + ": " + std::to_string(file.Size()) + " bytes; a scenario is a short text file";
    return false;
  }
  char buffer[65536];
  for (size_t got = 0;;) {
    if (!file.Read(buffer, sizeof buffer, got, why)) {
      error = "--scenario " + path + ": " + why;
      return false;
    }
    if (got == 0) break;
    text.append(buffer, got);
  }
  return ParseScenario(text, path, scenario, error);
}

// Works in two passes over the events. The first finds each event's bar and, without a stream
// line, the end of the history; the second checks every event against that end, which has to be
// final by then. `periodMinutes` must not be 0, as it is a divisor.
bool ResolveScenario(Scenario& s, const Chart& file, int32_t periodMinutes, std::string& error) {
  const size_t count = file.size();
  // A position's bar as the number of file bars that have arrived once it is reached.
  auto reached = [&](const ScenarioPosition& p, const std::string& where, size_t& bars) {
    if (p.kind == ScenarioPosition::Bar) {
      if (static_cast<uint64_t>(p.bar) > count) {
        error = where + ": bar " + std::to_string(p.bar) + ": the chart has " + std::to_string(count) + " bars";
        return false;
      }
      // Bar N counts itself as arrived, so the 1-based number is already the count of bars: `at
      // bar 22` gives 22, the last of them at index 21.
      bars = static_cast<size_t>(p.bar);
    } else {
      // The index of the first bar after the time equals the number of bars up to it. With bars at
      // 09:00, 09:10 and 09:20, the time 09:15 gives index 2, so two bars have arrived.
      bars = FirstAtOrAfter(file, p.seconds + 1);  // the bars opening at or before the time
      if (bars == 0) {
        error = where + ": " + p.text + " lies before the chart's first bar, " + BarText(file, 0);
        return false;
      }
    }
    return true;
  };
  // A "from" position: the index of the first bar at or after it.
  auto first = [&](const ScenarioPosition& p, const std::string& where, const char* what, size_t& index) {
    if (p.kind == ScenarioPosition::Bar) {
      if (static_cast<uint64_t>(p.bar) > count) {
        error = where + ": " + what + " bar " + std::to_string(p.bar) + ": the chart has " + std::to_string(count) + " bars";
        return false;
      }
      index = static_cast<size_t>(p.bar - 1);
    } else {
      index = FirstAtOrAfter(file, p.seconds);
      if (index == count) {
        error = where + ": " + what + " " + p.text + ": no bar opens then or later; the last is " +
                (count ? BarText(file, count - 1) : std::string("none"));
        return false;
      }
    }
    return true;
  };
  if (count == 0) {
    error = (s.name.empty() ? std::string("the chart") : s.name) + ": the chart has no bars to play";
    return false;
  }

  s.start = 0;
  if (s.startFrom && !first(*s.startFrom, s.startWhere, "start from", s.start)) return false;
  s.historyEnd = count;
  if (s.streamLast) {
    if (static_cast<uint64_t>(*s.streamLast) > count - s.start) {
      // A place that begins with "--" is a command-line option and is shown with its value, as
      // typed there; otherwise it is a file and line.
      error = s.streamWhere.rfind("--", 0) == 0
                  ? s.streamWhere + " " + std::to_string(*s.streamLast) + ": the file has only " + std::to_string(count) + " bars"
                  : s.streamWhere + ": stream last " + std::to_string(*s.streamLast) + ": the chart opens with only " +
                        std::to_string(count - s.start) + " bars";
      return false;
    }
    // With 100 bars and `stream last 9` the history ends at 91, so bars 92 to 100 stream.
    s.historyEnd = count - static_cast<size_t>(*s.streamLast);
  } else if (s.streamFrom) {
    size_t from = 0;
    if (!first(*s.streamFrom, s.streamWhere, "stream from", from)) return false;
    // Equality is allowed: the chart then opens empty and every bar of it streams.
    if (from < s.start) {
      error = s.streamWhere + ": stream from " + BarText(file, from) + " lies before the chart's first bar, " +
              BarText(file, s.start) + " (" + s.startWhere + ")";
      return false;
    }
    s.historyEnd = from;
  }

  // The bar each event runs after; without a stream line the bars after the first event's
  // stream, so that it happens while the chart holds just the bars up to it.
  std::vector<size_t> bars(s.events.size());
  for (size_t i = 0; i < s.events.size(); ++i) {
    const ScenarioEvent& e = s.events[i];
    // Their entry in `bars` stays 0 and is not read; the second pass takes these positions from
    // `historyEnd` and `count`.
    if (e.at.kind == ScenarioPosition::Open || e.at.kind == ScenarioPosition::End) continue;
    if (!reached(e.at, e.where, bars[i])) return false;
    // `bars[i]` is a count, so the newest arrived bar is at bars[i] - 1. With a start at bar 11
    // (`s.start` 10), `at bar 10` gives 10 and fails, while `at bar 11` gives 11 and passes.
    if (bars[i] <= s.start) {
      error = e.where + ": " + e.at.text + " lies before the chart's first bar, " + BarText(file, s.start) +
              (s.startFrom ? " (" + s.startWhere + ")" : std::string());
      return false;
    }
    // Takes the smallest bar of all events, not that of the first in the file: events at bars 22
    // and 30 end the history at 22. Events out of order therefore get the message about going
    // back, not the one about the history.
    if (!s.streamFrom && !s.streamLast && bars[i] < s.historyEnd) {
      s.historyEnd = bars[i];
      s.streamImplied = true;
    }
  }
  // `chartStart` follows the oldest bar on the chart as Older events move it back. `previous`
  // starts at 0, so the first event cannot fail the order check and `previousEvent` is set before
  // it is read.
  size_t chartStart = s.start, previous = 0;
  const ScenarioEvent* previousEvent = nullptr;
  for (size_t i = 0; i < s.events.size(); ++i) {
    ScenarioEvent& e = s.events[i];
    e.bar = e.at.kind == ScenarioPosition::Open ? s.historyEnd : e.at.kind == ScenarioPosition::End ? count : bars[i];
    // Reached only with a stream line, since otherwise the history ends at or before every event.
    // The first pass made sure that such a bar is above `s.start`, so e.bar - 1 below does not
    // wrap around.
    if (e.bar < s.historyEnd) {
      error = e.where + ": " + (e.at.kind == ScenarioPosition::Bar ? BarText(file, e.bar - 1)
                                                                   : e.at.text + " (" + BarText(file, e.bar - 1) + ")") +
              " lies in the history, which loads at once up to " +
              (s.historyEnd > s.start ? BarText(file, s.historyEnd - 1) : std::string("no bar")) +
              (s.streamWhere.empty() ? std::string() : " (" + s.streamWhere + ")") +
              ": stream from an earlier bar, or put the event later";
      return false;
    }
    if (e.bar < previous) {
      error = e.where + ": " + e.at.text + " comes before " + previousEvent->at.text + " of " + previousEvent->where +
              ": the events run in the order of the file, so their positions may not go back";
      return false;
    }
    previous = e.bar;
    previousEvent = &e;
    // Larger bars are put together from whole file bars: with 10-minute bars a period of 60
    // passes, and 15 fails with a remainder of 5.
    if (e.kind == ScenarioEvent::Period && e.period % periodMinutes != 0) {
      error = e.where.rfind("--", 0) == 0 ? e.where + " " + std::to_string(e.period) : e.where + ": period " + std::to_string(e.period);
      error += ": must be a multiple of the " + std::to_string(periodMinutes) + "-minute bars of the file";
      return false;
    }
    if (e.kind == ScenarioEvent::Older) {
      if (e.from) {
        if (!first(*e.from, e.where, "older from", e.olderFrom)) return false;
      } else {
        e.olderFrom = 0;
      }
      // Each Older event has to reach further back than the one before it. With a start at bar 51,
      // `older from bar 21` moves `chartStart` from 50 to 20, a plain `older` then moves it to 0,
      // and a third one fails.
      if (e.olderFrom >= chartStart) {
        error = e.where + ": older" + (e.from ? " from " + e.from->text : std::string()) + ": nothing older arrives, the chart " +
                "already begins with " + BarText(file, chartStart) + (chartStart == 0 ? ", the file's first (hold bars back with start from)" : "");
        return false;
      }
      chartStart = e.olderFrom;
    }
  }
  return true;
}

std::string FormatScenarioPlan(const Scenario& s, const Chart& file) {
  // Turns a 0-based range without its end into 1-based numbers with both ends: 0 and 91 read bars
  // 1-91. The empty range returns early because it has no first or last time to print.
  auto bars = [&](size_t from, size_t to) {
    if (from >= to) return std::string("no bars");
    return "bars " + std::to_string(from + 1) + "-" + std::to_string(to) + " (" + FormatHostTime(file.times[from]) +
           " to " + FormatHostTime(file.times[to - 1]) + ")";
  };
  std::string out = "Scenario " + s.name + ": " + std::to_string(s.events.size()) + " events; the chart opens with " +
                    bars(s.start, s.historyEnd);
  if (s.historyEnd < file.size()) {
    out += ", " + bars(s.historyEnd, file.size()) + " stream one at a time";
    if (s.ticks > 1) out += " as " + std::to_string(s.ticks) + " price updates each";
    if (s.streamImplied) out += " (no stream line: from the first event on)";
  }
  return out + "\n";
}
