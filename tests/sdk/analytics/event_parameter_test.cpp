// Text forms of event parameters and extra values, and the ordered text map behind event data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "sdk/analytics/event_base.h"
#include "sdk/analytics/events.h"

namespace {

using rix::EventParameter;

// A value of a type of its own, converted by its own text form.
struct Named {};
// Extra values have no dedicated form for Named, so its text comes from this operator. It sits in
// the same namespace as Named so that argument-dependent lookup finds it from library templates.
std::ostream& operator<<(std::ostream& os, const Named&) {
  return os << "named!";
}

// The braces of each row build the parameter directly, so the C++ type of the literal picks the
// conversion: 2.5f and 2.5 take different paths although both give "2.5".
struct FormCase {
  const char* what;
  EventParameter parameter;
  const char* expected;
};

// Singles keep 7 significant digits and doubles 15, which is why 0.1 + 0.2 (0.30000000000000004)
// reads "0.3". Exponent form starts at 1e7 for singles and 1e15 for doubles, and is also used for
// 1e-5, while 1e-4 stays fixed. Near 1e7 a float has a spacing of 1, so 9999999.5f is already
// 10000000 before any formatting, and 12345678 is held exactly but shortened to 1.234568E+07.
TEST(EventParameterTest, TextForms) {
  const FormCase cases[] = {
      {"int 3", {"k", int32_t{3}}, "3"},
      {"int -1", {"k", int32_t{-1}}, "-1"},
      {"int min", {"k", std::numeric_limits<int32_t>::min()}, "-2147483648"},
      {"single 2.5", {"k", 2.5f}, "2.5"},
      {"single 0.1", {"k", 0.1f}, "0.1"},
      {"single 1/3", {"k", 1.f / 3.f}, "0.3333333"},
      {"single 60", {"k", 60.f}, "60"},
      {"single 1e-5", {"k", 1e-5f}, "1E-05"},
      {"single 1e-4 stays fixed", {"k", 1e-4f}, "0.0001"},
      {"single 1.5e-5", {"k", 1.5e-5f}, "1.5E-05"},
      {"single 1e7", {"k", 1e7f}, "1E+07"},
      {"single 9999999", {"k", 9999999.f}, "9999999"},
      {"single rounds up to 1e7", {"k", 9999999.5f}, "1E+07"},
      {"single 12345678", {"k", 12345678.f}, "1.234568E+07"},
      {"single -0", {"k", -0.0f}, "-0"},
      {"single 0", {"k", 0.0f}, "0"},
      {"single max", {"k", std::numeric_limits<float>::max()}, "3.402823E+38"},
      {"single NaN", {"k", std::numeric_limits<float>::quiet_NaN()}, "NaN"},
      {"single -inf", {"k", -std::numeric_limits<float>::infinity()}, "-Infinity"},
      {"double 2.5", {"k", 2.5}, "2.5"},
      {"double 0.1+0.2", {"k", 0.1 + 0.2}, "0.3"},
      {"double 1e-5", {"k", 1e-5}, "1E-05"},
      {"double 1e7 stays fixed", {"k", 1e7}, "10000000"},
      {"double 1e15", {"k", 1e15}, "1E+15"},
      {"double 999999999999999", {"k", 999999999999999.0}, "999999999999999"},
      {"double 1/3", {"k", 1.0 / 3.0}, "0.333333333333333"},
      {"double -0", {"k", -0.0}, "-0"},
      {"double 10800 (time zone)", {"k", 10800.0}, "10800"},
      {"double -1 (disk space)", {"k", -1.0}, "-1"},
      {"double 1e-300", {"k", 1e-300}, "1E-300"},
      {"double 300000.5", {"k", 300000.5}, "300000.5"},
      {"long max", {"k", std::numeric_limits<int64_t>::max()}, "9223372036854775807"},
      {"long min", {"k", std::numeric_limits<int64_t>::min()}, "-9223372036854775808"},
      {"long session id", {"k", int64_t{7135624325857284096}}, "7135624325857284096"},
      {"flag true", {"k", true}, "1"},
      {"flag false", {"k", false}, "0"},
      {"text", {"k", std::string("a b")}, "a b"},
  };
  for (const auto& c : cases) {
    // Stops the test on an absent value, since dereferencing an empty optional below would be
    // undefined.
    ASSERT_TRUE(c.parameter.Value.has_value()) << c.what;
    EXPECT_EQ(*c.parameter.Value, c.expected) << c.what;
    EXPECT_EQ(c.parameter.Key, "k") << c.what;
  }
  // Absent text stays absent instead of turning into an empty string, both for an empty optional
  // and for a null C string.
  EXPECT_FALSE(EventParameter("k", rix::OptionalText{}).Value.has_value());
  EXPECT_FALSE(EventParameter("k", static_cast<const char*>(nullptr)).Value.has_value());
}

// Flags read "True" and "False" here, whereas event parameters write them as "1" and "0".
TEST(EventParameterTest, ExtraValuesKeepTheirExactType) {
  struct Case {
    rix::ExtraValue value;
    const char* tracker;
    rix::ExtraValue::Kind kind;
  };
  // 2.5f and 2.5 share the same text, so only the kind tells them apart. The shift starts from
  // int64_t because 1 << 40 would overflow a 32-bit int.
  const Case cases[] = {
      {int32_t{3}, "3", rix::ExtraValue::Kind::Int},
      {2.5f, "2.5", rix::ExtraValue::Kind::Single},
      {2.5, "2.5", rix::ExtraValue::Kind::Double},
      {0.1f, "0.1", rix::ExtraValue::Kind::Single},
      {int64_t{1} << 40, "1099511627776", rix::ExtraValue::Kind::Long},
      {true, "True", rix::ExtraValue::Kind::Bool},
      {false, "False", rix::ExtraValue::Kind::Bool},
      {"skip_level", "skip_level", rix::ExtraValue::Kind::Text},
      {Named{}, "named!", rix::ExtraValue::Kind::Text},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.TrackerText(), c.tracker);
    EXPECT_EQ(c.value.kind(), c.kind) << c.tracker;
  }
}

TEST(TextMapTest, KeepsInsertionOrderAndRefusesRepeats) {
  rix::TextMap m;
  EXPECT_TRUE(m.Add("zeta", "1"));
  EXPECT_TRUE(m.Add("alpha", std::nullopt));
  EXPECT_TRUE(m.Add("mid", "3"));
  // A refused repeat leaves the first value in place, so "zeta" still gives "1" below.
  EXPECT_FALSE(m.Add("zeta", "again"));
  std::vector<std::string> keys;
  for (const auto& [k, v] : m) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "alpha", "mid"}));
  EXPECT_EQ(m.Get("zeta"), "1");
  // A key stored without a value is still found: Find returns a pointer to an empty optional, and
  // null only for an unknown key.
  ASSERT_NE(m.Find("alpha"), nullptr);
  EXPECT_FALSE(m.Find("alpha")->has_value());
  EXPECT_EQ(m.Find("nope"), nullptr);
}

// Trailing spaces are dropped before the last word is taken, so "trailing  " gives "trailing".
TEST(DeviceDataTest, AndroidVersionIsTheLastWord) {
  EXPECT_EQ(rix::DeviceData::AndroidVersionOf("Android OS 11 / API-30 (RP1A/1234)"),
            "Android (RP1A/1234)");
  EXPECT_EQ(rix::DeviceData::AndroidVersionOf("Linux 6.1.0-13-amd64"), "Android 6.1.0-13-amd64");
  EXPECT_EQ(rix::DeviceData::AndroidVersionOf("Single"), "Android Single");
  EXPECT_EQ(rix::DeviceData::AndroidVersionOf("trailing  "), "Android trailing");
  // With no word to take, the input comes back unchanged and without the "Android " prefix.
  EXPECT_EQ(rix::DeviceData::AndroidVersionOf(""), "");
  EXPECT_EQ(rix::DeviceData::AndroidVersionOf("   "), "   ");
}

}  // namespace
