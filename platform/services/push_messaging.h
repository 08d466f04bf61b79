#pragma once
// The push-messaging service of this platform. Start() issues the device's registration token:
// made once at random and kept in "push_token.txt" in the data folder, so it is stable across
// runs. The token is delivered on the engine's next frame (as a real service answers later), or
// at once when no engine runs. Messages only arrive through Deliver (the native layer, tests).
#include <string>

#include "platform/engine/event.h"

namespace platform {

struct PushMessage {
  std::string from;
  std::string messageId;
  std::string data;  // JSON text of the payload
};

class PushMessaging {
 public:
  static PushMessaging& Instance();

  Event<const std::string&>& TokenReceived() { return tokenReceived_; }
  Event<const PushMessage&>& MessageReceived() { return messageReceived_; }

  // Issues the token (see above). Calling it again issues the same token again.
  void Start();
  // The token issued so far; "" before Start().
  const std::string& Token() const { return token_; }
  // Hands a message to the subscribers now.
  void Deliver(const PushMessage& message) { messageReceived_.Invoke(message); }

  // The stable token of this data folder, made on first use.
  static std::string LoadOrCreateToken();

 private:
  PushMessaging() = default;
  Event<const std::string&> tokenReceived_;
  Event<const PushMessage&> messageReceived_;
  std::string token_;
};

}  // namespace platform
