/*
 * Reads recorded pointer input from text into entries ordered by time, in which downs and ups
 * alternate. Load reads the whole file and hands it to Parse, which checks each line against the
 * last accepted one; a rejected line adds an error and changes nothing else. Positions stay in
 * reference units until ToScreen scales them.
 */
#include "platform/input/input_script.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

// The words are views into `s` and are valid only as long as its text. Counting '\r' as a
// separator lets files with Windows line ends parse.
std::vector<std::string_view> SplitWords(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) ++i;
    size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '\r') ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

bool ParseNumber(std::string_view word, double& out) {
  // from_chars does not take a leading '+'; recordings written by hand sometimes have one.
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  const char* end = word.data() + word.size();
  auto [p, ec] = std::from_chars(word.data(), end, out);
  // The whole word must be a finite number: "12x" stops before the end, and "inf" or "nan" would
  // otherwise pass. `out` may have been written even when this returns false.
  return ec == std::errc() && p == end && std::isfinite(out);
}

}  // namespace

InputScript InputScript::Parse(std::string_view text) {
  InputScript script;
  int lineNo = 0;
  double lastTime = 0;
  bool held = false;
  size_t pos = 0;
  // `<=` lets the text after the last newline count as a line even when empty; moving `pos` to
  // size() + 1 ends the loop.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line =
        text.substr(pos, nl == std::string_view::npos ? text.size() - pos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    ++lineNo;
    // Cut before the fields are counted, so a comment may follow an event on its line.
    if (size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    auto words = SplitWords(line);
    if (words.empty()) continue;
    auto fail = [&](const std::string& why) {
      script.errors_.push_back("line " + std::to_string(lineNo) + ": " + why);
    };
    if (words.size() != 4) {
      fail("expected 'TIME down|move|up X Y', got " + std::to_string(words.size()) + " fields");
      continue;
    }
    Entry e;
    e.line = lineNo;
    double x = 0, y = 0;
    if (!ParseNumber(words[0], e.time) || e.time < 0) {
      fail("bad time '" + std::string(words[0]) + "'");
      continue;
    }
    if (words[1] == "down") {
      e.action = PointerAction::Down;
    } else if (words[1] == "move") {
      e.action = PointerAction::Move;
    } else if (words[1] == "up") {
      e.action = PointerAction::Up;
    } else {
      fail("unknown event '" + std::string(words[1]) + "'");
      continue;
    }
    if (!ParseNumber(words[2], x) || !ParseNumber(words[3], y)) {
      fail("bad position '" + std::string(words[2]) + " " + std::string(words[3]) + "'");
      continue;
    }
    // Equal times are allowed. Replay stops at the first entry not yet due, so it relies on this
    // order: after 2.0, a line at 1.5 is dropped and 2.0 remains the bound.
    if (e.time < lastTime) {
      fail("time " + std::string(words[0]) + " is earlier than the line before");
      continue;
    }
    // `held` follows accepted lines only, so when a down is rejected for a bad position, its
    // matching up is rejected too.
    if (e.action == PointerAction::Down && held) {
      fail("down while the pointer is already down");
      continue;
    }
    if (e.action == PointerAction::Up && !held) {
      fail("up without a down");
      continue;
    }
    if (e.action == PointerAction::Down) held = true;
    if (e.action == PointerAction::Up) held = false;
    lastTime = e.time;
    e.position = {static_cast<float>(x), static_cast<float>(y)};
    script.entries_.push_back(e);
  }
  return script;
}

// Fails only when the file cannot be opened or read; bad lines still give a script, with their
// messages in its errors. `error` may be null.
std::optional<InputScript> InputScript::Load(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open input file " + path;
    return std::nullopt;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) {
    if (error) *error = "cannot read input file " + path;
    return std::nullopt;
  }
  return Parse(ss.str());
}

// Each axis scales on its own, so another aspect ratio stretches the recording: half of
// kReferenceWidth becomes x 400 on a screen 800 pixels wide.
Vector2 InputScript::ToScreen(Vector2 r, int screenWidth, int screenHeight) {
  return {r.x * static_cast<float>(screenWidth) / kReferenceWidth,
          r.y * static_cast<float>(screenHeight) / kReferenceHeight};
}

}  // namespace platform
