#include "platform/services/push_messaging.h"

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/crypto/random.h"
#include "platform/engine/application.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/tween.h"

namespace platform {

PushMessaging& PushMessaging::Instance() {
  static PushMessaging* instance = new PushMessaging();  // lives until the process ends
  return *instance;
}

std::string PushMessaging::LoadOrCreateToken() {
  const std::filesystem::path file =
      std::filesystem::path(Application::persistentDataPath()) / "push_token.txt";
  {
    std::ifstream in(file);
    std::string token;
    if (in && std::getline(in, token) && token.size() >= 16) return token;
  }
  // Registration tokens are opaque text; 32 random bytes in URL-safe form stand in for one.
  const std::string token = RandomToken(43, kUrlSafe);
  std::ofstream out(file, std::ios::trunc);
  out << token << '\n';
  if (!out) Debug::LogWarning("Push messaging: cannot keep the token in " + file.string());
  return token;
}

void PushMessaging::Start() {
  token_ = LoadOrCreateToken();
  if (Engine::CurrentOrNull()) {
    // Delivered like a service answer: after this frame, on the main thread.
    Tweens::DelayedCall(
        0.f, [this] { tokenReceived_.Invoke(token_); }, true);
  } else {
    tokenReceived_.Invoke(token_);
  }
}

}  // namespace platform
