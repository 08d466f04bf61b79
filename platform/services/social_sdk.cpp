/*
 * Keeps the state of a stand-alone social SDK adapter and logs the calls made to it as JSON lines.
 * Init loads the settings asset unless the adapter was configured already, then schedules a
 * completion through RunOnLaterFrame that settles the initialized state and calls back.
 * ActivateApp is meant to follow that completion. Reset returns the state to its start and cuts
 * off completions still waiting.
 */
#include "platform/services/social_sdk.h"

#include <chrono>
#include <exception>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/engine/application.h"
#include "platform/engine/log.h"
#include "platform/engine/resources.h"
#include "platform/services/later_frame.h"

namespace platform {

namespace {
constexpr const char* kSettingsAsset = "settings/SocialSdk";

int64_t NowUtcMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}
}  // namespace

SocialSdk& SocialSdk::Instance() {
  static SocialSdk instance;
  return instance;
}

std::string SocialSdk::LogPath() const {
  if (!logPath_.empty()) return logPath_;
  return Application::persistentDataPath() + "/social_sdk.jsonl";
}

void SocialSdk::SetLogPath(std::string path) {
  logPath_ = std::move(path);
}

void SocialSdk::Record(const std::string& jsonLine) const {
  std::ofstream out(LogPath(), std::ios::app);
  if (!out) {
    Debug::LogWarning("SocialSdk: cannot write " + LogPath());
    return;
  }
  out << jsonLine << '\n';
}

void SocialSdk::Configure(std::string appId) {
  appId_ = std::move(appId);
  configured_ = true;
  // The record tells only whether an id is set, not the id itself.
  Record(nlohmann::json{{"t", NowUtcMs()}, {"op", "Configure"}, {"app_id_set", !appId_.empty()}}
             .dump());
}

void SocialSdk::LoadSettingsAsset() {
  // Marked before loading, so after a missing or unusable asset the next Init does not read it
  // again; Reset clears the mark.
  configured_ = true;
  appId_.clear();
  std::optional<Json> doc = Resources::LoadJson(kSettingsAsset);
  if (!doc) {
    Debug::LogWarning("SocialSdk: no settings asset \"" + std::string(kSettingsAsset) +
                      "\"; no app id");
    return;
  }
  auto it = doc->find("AppId");
  if (!doc->is_object() || it == doc->end() || !it->is_string()) {
    Debug::LogWarning("SocialSdk: settings asset has no text \"AppId\"; no app id");
    return;
  }
  appId_ = it->get<std::string>();
}

void SocialSdk::SetLimitEventUsage(bool limit) {
  limitEventUsage_ = limit;
  Record(nlohmann::json{{"t", NowUtcMs()}, {"op", "SetLimitEventUsage"}, {"limit", limit}}.dump());
}

void SocialSdk::Init(std::function<void()> onInitComplete) {
  if (!configured_) LoadSettingsAsset();
  Record(nlohmann::json{{"t", NowUtcMs()},
                        {"op", "Init"},
                        {"app_id_set", !appId_.empty()},
                        {"limit_event_usage", limitEventUsage_},
                        {"already_initialized", initialized_}}
             .dump());
  // Set before scheduling, because without an engine the completion runs inside RunOnLaterFrame
  // and clears it there.
  initializing_ = true;
  // generation_ is the lasting owner of the int, so when Reset replaces it this weak pointer
  // expires and the completion does nothing. The int's value plays no part.
  std::weak_ptr<int> generation = generation_;
  RunOnLaterFrame([this, generation, done = std::move(onInitComplete)] {
    if (generation.expired()) return;
    initializing_ = false;
    // Decided at completion, not at Init: an app id given through Configure between the two still
    // counts.
    initialized_ = !appId_.empty();
    Record(nlohmann::json{{"t", NowUtcMs()}, {"op", "InitComplete"}, {"initialized", initialized_}}
               .dump());
    if (!initialized_) Debug::LogWarning("SocialSdk: no app id configured; not initialised");
    // Runs last, so the callback sees the settled state and may call Init or Reset itself.
    if (done) done();
  });
}

void SocialSdk::ActivateApp() {
  // Written in either state; the "initialized" member tells an early activation from a regular
  // one.
  Record(nlohmann::json{{"t", NowUtcMs()}, {"op", "ActivateApp"}, {"initialized", initialized_}}
             .dump());
  if (!initialized_) Debug::LogWarning("SocialSdk: ActivateApp before the SDK is initialised");
}

void SocialSdk::Reset() {
  configured_ = false;
  appId_.clear();
  limitEventUsage_ = false;
  initialized_ = false;
  initializing_ = false;
  // A new object, not a new value, is what makes earlier completions expire. logPath_ is left
  // alone, so records keep going to the same file.
  generation_ = std::make_shared<int>(0);
}

}  // namespace platform
