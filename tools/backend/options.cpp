/*
 * Converts between JSON and the backend's settings. LoadConfigFile parses the file and passes each
 * reply rule to ReplyRuleFromJson and the remote values to RemoteValuesFromJson, which throw
 * std::invalid_argument on a wrong shape. Members with other names are ignored.
 */
#include "tools/backend/options.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace backend {

using nlohmann::json;

std::string Dump(const json& j) {
  // Compact output with non-ASCII text left as UTF-8. Invalid UTF-8 is replaced by U+FFFD; the
  // default handler would throw instead.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

const char* ReplyModeName(ReplyMode mode) {
  switch (mode) {
    case ReplyMode::Normal:
      return "normal";
    case ReplyMode::NotBase64:
      return "not_base64";
    case ReplyMode::WrongKey:
      return "wrong_key";
    case ReplyMode::Empty:
      return "empty";
    case ReplyMode::Drop:
      return "drop";
  }
  return "normal";
}

std::optional<ReplyMode> ReplyModeFromName(std::string_view name) {
  // Compares against ReplyModeName, so the two directions agree. A new mode has to be added to
  // this list as well as to that switch, or its name is not recognised.
  for (ReplyMode m : {ReplyMode::Normal, ReplyMode::NotBase64, ReplyMode::WrongKey,
                      ReplyMode::Empty, ReplyMode::Drop})
    if (name == ReplyModeName(m)) return m;
  if (name == "garbage" || name == "not_json") return ReplyMode::NotBase64;
  return std::nullopt;
}

ReplyRule ReplyRuleFromJson(const nlohmann::json& j) {
  if (!j.is_object()) throw std::invalid_argument("a reply rule is a JSON object");
  ReplyRule rule;
  auto intMember = [&](const char* name, int& out) {
    // An absent member keeps the rule's default, but a null one is an error, unlike body and json
    // below, where null counts as absent.
    if (!j.contains(name)) return;
    if (!j[name].is_number_integer())
      throw std::invalid_argument(std::string(name) + " is not an integer");
    out = j[name].get<int>();
  };
  intMember("status", rule.status);
  intMember("delay_ms", rule.delayMs);
  intMember("times", rule.times);
  // Checked after reading, so the defaults pass through the same test; 100 and 599 are both
  // accepted.
  if (rule.status < 100 || rule.status > 599) throw std::invalid_argument("status out of range");
  if (rule.delayMs < 0 || rule.times < 0) throw std::invalid_argument("negative delay_ms or times");
  if (j.contains("body") && !j["body"].is_null()) {
    if (!j["body"].is_string()) throw std::invalid_argument("body is not a string");
    rule.body = j["body"].get<std::string>();
  }
  if (j.contains("json") && !j["json"].is_null()) rule.json = j["json"];
  if (j.contains("mode")) {
    if (!j["mode"].is_string()) throw std::invalid_argument("mode is not a string");
    const auto mode = ReplyModeFromName(j["mode"].get<std::string>());
    if (!mode) throw std::invalid_argument("unknown mode " + j["mode"].get<std::string>());
    rule.mode = *mode;
  }
  return rule;
}

std::map<std::string, std::string> RemoteValuesFromJson(const nlohmann::json& j) {
  if (!j.is_object()) throw std::invalid_argument("remote-config values are a JSON object");
  std::map<std::string, std::string> values;
  // Strings are kept without quotes and anything else becomes its JSON text: "x" gives x, 3 gives
  // 3 and [1, 2] gives [1,2].
  for (const auto& [key, value] : j.items())
    values[key] = value.is_string() ? value.get<std::string>() : Dump(value);
  return values;
}

void LoadConfigFile(const std::string& file, ServerOptions& options) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file);
  std::stringstream text;
  text << in.rdbuf();
  // Parsing without exceptions turns malformed text into a discarded value, which the object check
  // below rejects.
  const json j = json::parse(text.str(), nullptr, false);
  if (!j.is_object()) throw std::invalid_argument(file + " is not a JSON object");
  if (j.contains("replies")) {
    if (!j["replies"].is_object()) throw std::invalid_argument("replies is not an object");
    // Rules are added path by path to those already present, while remote_config and ad_fills
    // replace their whole value. If a rule throws, the ones before it are already stored.
    for (const auto& [path, rule] : j["replies"].items())
      options.replies[path] = ReplyRuleFromJson(rule);
  }
  if (j.contains("remote_config")) options.remoteConfig = RemoteValuesFromJson(j["remote_config"]);
  if (j.contains("ad_fills")) {
    if (!j["ad_fills"].is_object()) throw std::invalid_argument("ad_fills is not an object");
    options.adFills = j["ad_fills"];
  }
}

}  // namespace backend
