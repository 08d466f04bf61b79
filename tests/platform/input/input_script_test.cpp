/*
 * Checks how pointer scripts are read from text and files, and how their coordinates are mapped to
 * a screen. The parser goes line by line, keeping good events and collecting an error for each bad
 * line, so one mistake does not lose the rest. It also tracks the last time and whether the
 * pointer is down, since a line that is well formed alone can still be wrong after the ones before
 * it.
 */
#include "platform/input/input_script.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace platform;

TEST(InputScript, ParsesEventsCommentsAndBlankLines) {
  auto s = InputScript::Parse(
      "# recorded on a 1080x1920 phone\n"
      "\n"
      "0.5 down 540 960\n"
      "  0.52\tmove 545.5 950   # dragging\n"
      "0.75 up 600 +900.25\r\n"
      "1 move 10 20\n"  // hover: allowed with the pointer up
      "1e0 down 0 0\n"
      "2 up 1080 1920");  // no final newline
  EXPECT_TRUE(s.errors().empty()) << s.errors().front();
  ASSERT_EQ(s.entries().size(), 6u);
  const auto& e = s.entries();
  EXPECT_DOUBLE_EQ(e[0].time, 0.5);
  EXPECT_EQ(e[0].action, PointerAction::Down);
  EXPECT_EQ(e[0].position, (Vector2{540, 960}));
  EXPECT_EQ(e[0].line, 3);
  EXPECT_EQ(e[1].action, PointerAction::Move);
  EXPECT_EQ(e[1].position, (Vector2{545.5f, 950}));
  EXPECT_EQ(e[2].action, PointerAction::Up);
  EXPECT_EQ(e[2].position, (Vector2{600, 900.25f}));
  EXPECT_EQ(e[5].line, 8);
}

TEST(InputScript, ReportsEachBadLineWithItsNumberAndKeepsTheRest) {
  struct Case {
    const char* line;
    const char* reason;
  };
  const Case cases[] = {
      {"0.1 down 1", "fields"},           {"0.1 down 1 2 3", "fields"},
      {"soon down 1 2", "bad time"},      {"-1 down 1 2", "bad time"},
      {"nan down 1 2", "bad time"},       {"0.1 press 1 2", "unknown event"},
      {"0.1 DOWN 1 2", "unknown event"},  {"0.1 down x 2", "bad position"},
      {"0.1 down 1 2px", "bad position"}, {"0.1 up 1 2", "up without a down"},
  };
  for (const Case& c : cases) {
    // The bad line sits between two good ones to show that reading resumes. The last line presses,
    // so a rejected "down" must not leave the pointer marked as held.
    std::string text = std::string("0 move 5 5\n") + c.line + "\n0.2 down 3 4\n";
    auto s = InputScript::Parse(text);
    ASSERT_EQ(s.errors().size(), 1u) << c.line;
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(s.errors()[0].rfind("line 2: ", 0), 0u) << s.errors()[0];
    EXPECT_NE(s.errors()[0].find(c.reason), std::string::npos) << c.line << " -> " << s.errors()[0];
    ASSERT_EQ(s.entries().size(), 2u) << c.line;
    EXPECT_EQ(s.entries()[1].line, 3);
  }
}

TEST(InputScript, RejectsTimeGoingBackAndAPressWhileHeld) {
  auto s = InputScript::Parse(
      "1 down 0 0\n"
      "0.5 move 1 1\n"  // earlier than the line before
      "1.2 down 2 2\n"  // already down
      "1.5 up 3 3\n"
      "1.5 down 4 4\n");  // same time is fine
  ASSERT_EQ(s.errors().size(), 2u);
  EXPECT_EQ(s.errors()[0].rfind("line 2:", 0), 0u);
  EXPECT_EQ(s.errors()[1].rfind("line 3:", 0), 0u);
  ASSERT_EQ(s.entries().size(), 3u);
  EXPECT_EQ(s.entries()[2].action, PointerAction::Down);
}

TEST(InputScript, LoadsFilesAndSaysWhenOneIsMissing) {
  // The inner scope closes the stream, so the text is on disk before it is loaded.
  std::string path = std::string(TEST_BINARY_DIR) + "/input_script_test.txt";
  {
    std::ofstream out(path);
    out << "0 down 1 2\n0.1 up 1 2\n";
  }
  auto s = InputScript::Load(path);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->entries().size(), 2u);
  std::string error;
  EXPECT_FALSE(InputScript::Load(path + ".missing", &error));
  EXPECT_NE(error.find(path + ".missing"), std::string::npos);
}

TEST(InputScript, ReferencePixelsMapCornerToCorner) {
  // Scripts are written for 1080x1920, so x becomes 540 * 540 / 1080 = 270 and y becomes 960 * 960
  // / 1920 = 480.
  EXPECT_EQ(InputScript::ToScreen({540, 960}, 540, 960), (Vector2{270, 480}));
  EXPECT_EQ(InputScript::ToScreen({1080, 1920}, 720, 1280), (Vector2{720, 1280}));
  EXPECT_EQ(InputScript::ToScreen({0, 0}, 720, 1280), (Vector2{0, 0}));
  // A wider screen stretches each axis on its own.
  EXPECT_EQ(InputScript::ToScreen({1080, 960}, 2160, 1920), (Vector2{2160, 960}));
}
