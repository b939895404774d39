#pragma once

// A value that tells its listeners when it changes.
//
//   Observable<bool> frozen{false};
//   Subscription s = frozen.listen([](const bool& now) { ... });   // listening ends when `s` dies
//   frozen.set(true);                                              // notifies
//   frozen.set(true);                                              // equal value: nobody is told
//
// A value is "changed" when it is not equal (operator==) to the held one: flags, texts and
// identities compare by value; models and published views are held as std::shared_ptr<const T>,
// which compares by identity, so every newly built value notifies. Listeners run synchronously
// inside set(), in the order they were added, with the new value already held; a listener added or
// removed during a notification takes effect from the next one. An exception thrown by a listener
// is logged and never leaves set(). Single-threaded: use it on the event loop only.

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "app/utils/logger.h"

namespace kestrune::app {

// Ends a listener's registration when destroyed (or on reset()); safe after the observable is gone.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }

  // Removes the listener now.
  void reset() {
    if (cancel_) std::exchange(cancel_, nullptr)();
  }

 private:
  std::function<void()> cancel_;
};

// Holds a value and notifies listeners when it receives one not equal to it.
template <typename T>
class Observable {
 public:
  using Listener = std::function<void(const T&)>;

  explicit Observable(T initial = T{}) : state_(std::make_shared<State>(std::move(initial))) {}
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  // Returns the held value.
  const T& value() const { return state_->value; }

  // Holds `next` and notifies the listeners when it differs from the held value; returns whether it
  // did.
  bool set(T next) {
    if (state_->value == next) return false;
    state_->value = std::move(next);
    notify();
    return true;
  }

  // Registers a listener for later changes; it stays registered while the returned Subscription
  // lives.
  [[nodiscard]] Subscription listen(Listener listener) {
    const int id = state_->nextId++;
    state_->listeners.emplace(id, std::make_shared<Listener>(std::move(listener)));
    std::weak_ptr<State> weak = state_;
    return Subscription([weak, id] {
      if (auto state = weak.lock()) state->listeners.erase(id);
    });
  }

  // Returns the number of registered listeners.
  std::size_t listenerCount() const { return state_->listeners.size(); }

 private:
  struct State {
    explicit State(T initial) : value(std::move(initial)) {}
    T value;
    int nextId = 1;
    std::map<int, std::shared_ptr<Listener>> listeners;
  };

  void notify() {
    std::vector<std::pair<int, std::shared_ptr<Listener>>> current(state_->listeners.begin(),
                                                                   state_->listeners.end());
    // The listener list may change while we notify; keep our own state alive and copy the value.
    const std::shared_ptr<State> state = state_;
    const T value = state->value;
    for (const auto& [id, listener] : current) {
      if (!state->listeners.contains(id)) continue;
      try {
        (*listener)(value);
      } catch (...) {
        Logger(QStringLiteral("Observable"))
            .severe(QStringLiteral("A listener failed."), std::current_exception());
      }
    }
  }

  std::shared_ptr<State> state_;
};

}  // namespace kestrune::app
