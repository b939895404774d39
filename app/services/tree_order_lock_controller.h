#pragma once

#include <chrono>
#include <memory>

#include "app/services/timer_source.h"
#include "app/utils/observable.h"

namespace kestrune::app {

// Holds the tree's visible order while the user works with it: while the pointer is over the tree,
// while a modal dialog is open and for a while after each interaction, released shortly after the
// last cause ends.
class TreeOrderLockController {
 public:
  static constexpr std::chrono::milliseconds kReleaseDelay{150};
  static constexpr std::chrono::milliseconds kInteractionHold{2500};

  explicit TreeOrderLockController(TimerSource& timers);
  TreeOrderLockController(const TreeOrderLockController&) = delete;
  TreeOrderLockController& operator=(const TreeOrderLockController&) = delete;

  void setHovering(bool hovering);
  void setModalOverlayOpen(bool open);
  // Starts (or restarts) the interaction hold.
  void markInteraction();
  // Ends a running interaction hold at once.
  void resetInteraction();

  // Whether the order is locked; notifies only when it changes.
  Observable<bool>& locked() { return locked_; }
  const Observable<bool>& locked() const { return locked_; }

 private:
  bool isActive() const;
  void evaluate();
  void onRelease();
  void onInteractionExpired();

  TimerSource& timers_;
  bool hovering_ = false;
  bool modalOverlayOpen_ = false;
  std::unique_ptr<TimerHandle> interactionTimer_;
  std::unique_ptr<TimerHandle> releaseTimer_;
  Observable<bool> locked_{false};
};

}  // namespace kestrune::app
