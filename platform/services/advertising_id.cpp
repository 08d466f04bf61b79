/*
 * Hands out one stored identifier and answers requests for it on a later frame. A request first
 * settles the support flag, then queues an answer that reads the tracking limit and, when tracking
 * is allowed, takes the identifier from memory, from its file, or from a newly made UUID. Setter
 * values outrank the settings asset, which is loaded lazily and at most once between resets.
 * Requests, answers and newly stored identifiers pass through one append-only record. A shared
 * generation token ties queued answers to the state that existed when they were requested.
 */
#include "platform/services/advertising_id.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "platform/crypto/random.h"
#include "platform/engine/application.h"
#include "platform/engine/log.h"
#include "platform/engine/resources.h"
#include "platform/services/later_frame.h"

namespace platform {

namespace {
constexpr const char* kSettingsAsset = "settings/AdvertisingId";

int64_t NowUtcMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Lower-case 8-4-4-4-12 hexadecimal text.
bool IsUuidText(const std::string& s) {
  // 32 hexadecimal digits plus 4 dashes make 36 characters.
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // std::isxdigit also accepts A to F, so upper case needs its own test. The casts keep negative
    // char values out of the ctype functions, where they would be undefined behaviour.
    if (dash ? s[i] != '-'
             : !std::isxdigit(static_cast<unsigned char>(s[i])) ||
                   std::isupper(static_cast<unsigned char>(s[i])))
      return false;
  }
  return true;
}
}  // namespace

AdvertisingId& AdvertisingId::Instance() {
  static AdvertisingId instance;
  return instance;
}

std::string AdvertisingId::IdPath() const {
  if (!idPath_.empty()) return idPath_;
  return Application::persistentDataPath() + "/advertising_id";
}

void AdvertisingId::SetIdPath(std::string path) {
  idPath_ = std::move(path);
  // Without this, CurrentId would keep returning the value cached from the previous path.
  id_.reset();
}

std::string AdvertisingId::LogPath() const {
  if (!logPath_.empty()) return logPath_;
  return Application::persistentDataPath() + "/advertising_id.jsonl";
}

void AdvertisingId::SetLogPath(std::string path) {
  logPath_ = std::move(path);
}

void AdvertisingId::Record(const std::string& jsonLine) const {
  std::ofstream out(LogPath(), std::ios::app);
  if (!out) {
    Debug::LogWarning("AdvertisingId: cannot write " + LogPath());
    return;
  }
  out << jsonLine << '\n';
}

void AdvertisingId::LoadSettingsAsset() {
  if (settingsLoaded_) return;
  // Set before the load, so a missing or malformed asset is tried and warned about once, not on
  // every query.
  settingsLoaded_ = true;
  bool supported = true, limit = false;
  std::optional<Json> doc = Resources::LoadJson(kSettingsAsset);
  if (!doc || !doc->is_object()) {
    Debug::LogWarning("AdvertisingId: no usable settings asset \"" + std::string(kSettingsAsset) +
                      "\"; supported, ad tracking not limited");
  } else {
    auto read = [&](const char* key, bool& out) {
      auto it = doc->find(key);
      if (it == doc->end()) return;
      if (it->is_boolean())
        out = it->get<bool>();
      else
        Debug::LogWarning(std::string("AdvertisingId: settings \"") + key +
                          "\" is not true or false; default kept");
    };
    read("Supported", supported);
    read("LimitAdTracking", limit);
  }
  // A value given by a setter before the load wins over the asset. After these two lines both
  // optionals hold a value, which IsSupported and LimitAdTracking rely on when they dereference
  // them.
  if (!supported_) supported_ = supported;
  if (!limitAdTracking_) limitAdTracking_ = limit;
}

void AdvertisingId::SetSupported(bool supported) {
  supported_ = supported;
}

bool AdvertisingId::IsSupported() {
  LoadSettingsAsset();
  return *supported_;
}

void AdvertisingId::SetLimitAdTracking(bool limit) {
  limitAdTracking_ = limit;
}

bool AdvertisingId::LimitAdTracking() {
  LoadSettingsAsset();
  return *limitAdTracking_;
}

std::string AdvertisingId::CurrentId() {
  if (id_) return *id_;
  const std::string path = IdPath();
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string stored = text.str();
    // The file is written with a trailing newline, so its raw text is 37 characters and would fail
    // the 36-character check.
    while (!stored.empty() && std::isspace(static_cast<unsigned char>(stored.back())))
      stored.pop_back();
    // The stream test covers a file that exists but could not be opened.
    if (in && IsUuidText(stored)) {
      id_ = stored;
      return *id_;
    }
    // Keep the unreadable file for a look later instead of overwriting it.
    const std::string aside = path + ".corrupt-" + std::to_string(NowUtcMs());
    std::filesystem::rename(path, aside, ec);
    Debug::LogWarning("AdvertisingId: stored identifier is unreadable; kept aside as " + aside +
                      (ec ? " (failed: " + ec.message() + ")" : std::string()) +
                      ", a new one is made");
  }
  id_ = NewUuid();
  // The new identifier goes to a side file and is then renamed into place, so an interrupted write
  // cannot leave half an identifier under the real path.
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << *id_ << '\n';
    out.flush();
    if (!out) {
      Debug::LogWarning("AdvertisingId: cannot write " + temp +
                        "; the identifier lasts for this run only");
      // id_ is already set, so later calls return the same value until Reset or SetIdPath; no
      // "Created" line is recorded on this route.
      return *id_;
    }
  }
  std::filesystem::rename(temp, path, ec);
  if (ec)
    Debug::LogWarning("AdvertisingId: cannot store the identifier in " + path + ": " +
                      ec.message());
  Record(nlohmann::json{{"t", NowUtcMs()}, {"op", "Created"}, {"advertising_id", *id_}}.dump());
  return *id_;
}

bool AdvertisingId::RequestAdvertisingIdentifierAsync(Callback callback) {
  const bool supported = IsSupported();
  Record(nlohmann::json{
      {"t", NowUtcMs()}, {"op", "RequestAdvertisingIdentifierAsync"}, {"supported", supported}}
             .dump());
  if (!supported) return false;
  // Reset replaces the shared token, which expires this weak pointer and silently drops the
  // answer.
  std::weak_ptr<int> generation = generation_;
  RunOnLaterFrame([this, generation, cb = std::move(callback)] {
    if (generation.expired()) return;
    // Read when the answer is made, so a limit set after the request still applies. While limited,
    // CurrentId is not called and no identifier file is created.
    const bool limited = LimitAdTracking();
    const std::string id = limited ? std::string() : CurrentId();
    const bool tracking = !limited;
    Record(nlohmann::json{
        {"t", NowUtcMs()}, {"op", "Answer"}, {"advertising_id", id}, {"tracking_enabled", tracking}}
               .dump());
    if (cb) cb(id, tracking, "");
  });
  return true;
}

void AdvertisingId::Reset() {
  settingsLoaded_ = false;
  supported_.reset();
  limitAdTracking_.reset();
  id_.reset();
  generation_ = std::make_shared<int>(0);
}

}  // namespace platform
