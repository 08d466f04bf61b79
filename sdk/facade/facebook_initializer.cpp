/*
 * Starts the social SDK and reports activations to it. Init and a return to the foreground share
 * StartSdk, whose completion runs InitCallback; only a success there sets _didInit, and until then
 * pause changes are ignored.
 */
#include "sdk/facade/facebook_initializer.h"

#include <exception>

#include "platform/services/social_sdk.h"
#include "sdk/core/log.h"

namespace rix {

namespace {
void StartSdk(platform::Handle<FacebookInitializer> self) {
  // The completion may come after the component is gone, hence the handle. Exceptions end in the
  // log instead of travelling into the SDK.
  platform::SocialSdk::Instance().Init([self] {
    if (!self.IsAlive()) return;
    try {
      self->InitCallback();
    } catch (const std::exception& e) {
      Log::Exception(e, "InitCallback");
    }
  });
}
}  // namespace

void FacebookInitializer::Init() {
  platform::SocialSdk::Instance().SetLimitEventUsage(false);
  StartSdk(platform::Handle<FacebookInitializer>(this));
}

void FacebookInitializer::InitCallback() {
  auto& sdk = platform::SocialSdk::Instance();
  if (sdk.IsInitialized()) {
    _didInit = true;
    sdk.ActivateApp();
    Log::Info("Facebook init success!", "InitCallback");
  } else {
    Log::Error("Failed to initialize FacebookSDK.", "InitCallback");
  }
}

void FacebookInitializer::OnApplicationPause(bool paused) {
  if (paused || !_didInit) return;
  auto& sdk = platform::SocialSdk::Instance();
  if (sdk.IsInitialized())
    sdk.ActivateApp();
  else
    StartSdk(platform::Handle<FacebookInitializer>(this));
}

}  // namespace rix
