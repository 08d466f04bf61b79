#pragma once
// Multicast events. Handlers run in subscription order; a handler that throws is logged and the
// others still run. A subscription made with an owner component ends when the owner is destroyed.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace platform {

class Component;

namespace detail {
struct SlotState {
  bool live = true;
};
void LogHandlerException(const char* what);
bool OwnerAlive(const std::shared_ptr<void>& ownerLife);
std::shared_ptr<void> OwnerLife(Component* owner);
void AttachToOwner(Component* owner, std::weak_ptr<SlotState> slot);
}  // namespace detail

// Handle to one subscription; Unsubscribe is idempotent. Copies refer to the same subscription.
class EventToken {
 public:
  EventToken() = default;
  explicit EventToken(std::shared_ptr<detail::SlotState> s) : state_(std::move(s)) {}
  void Unsubscribe() {
    if (state_) state_->live = false;
  }
  bool IsSubscribed() const { return state_ && state_->live; }

 private:
  std::shared_ptr<detail::SlotState> state_;
};

template <class... Args>
class Event {
 public:
  using Handler = std::function<void(Args...)>;

  EventToken Subscribe(Handler h) { return Add(std::move(h), nullptr); }
  // Ends with the owner: when it is destroyed the handler is dropped.
  EventToken Subscribe(Component* owner, Handler h) { return Add(std::move(h), owner); }

  void Invoke(Args... args) {
    ++depth_;
    // Handlers added while invoking wait for the next invocation.
    size_t n = slots_.size();
    for (size_t i = 0; i < n; ++i) {
      Slot& s = slots_[i];
      if (!s.state->live) continue;
      if (s.owned && !detail::OwnerAlive(s.ownerLife)) {
        s.state->live = false;
        continue;
      }
      Handler h = s.handler;  // the slot vector may grow inside the call
      try {
        h(args...);
      } catch (const std::exception& e) {
        detail::LogHandlerException(e.what());
      } catch (...) {
        detail::LogHandlerException("unknown exception");
      }
    }
    --depth_;
    if (depth_ == 0) Compact();
  }
  void operator()(Args... args) { Invoke(args...); }

  size_t SubscriberCount() const {
    size_t c = 0;
    for (auto& s : slots_)
      if (s.state->live && (!s.owned || detail::OwnerAlive(s.ownerLife))) ++c;
    return c;
  }
  void Clear() {
    for (auto& s : slots_) s.state->live = false;
    if (depth_ == 0) slots_.clear();
  }

 private:
  struct Slot {
    Handler handler;
    std::shared_ptr<detail::SlotState> state;
    std::shared_ptr<void> ownerLife;
    bool owned = false;
  };
  EventToken Add(Handler h, Component* owner) {
    Slot s{std::move(h), std::make_shared<detail::SlotState>(), nullptr, owner != nullptr};
    if (owner) {
      s.ownerLife = detail::OwnerLife(owner);
      detail::AttachToOwner(owner, s.state);
    }
    EventToken t(s.state);
    if (depth_ == 0) Compact();
    slots_.push_back(std::move(s));
    return t;
  }
  void Compact() {
    std::erase_if(slots_, [](const Slot& s) { return !s.state->live; });
  }
  std::vector<Slot> slots_;
  int depth_ = 0;
};

}  // namespace platform
