/*
 * Locks the tree's order while any cause holds and releases it only after a short delay with no
 * cause left. Each setter and interaction records its cause and then calls evaluate. evaluate
 * locks at once while isActive is true. When nothing is active but the order is still locked, it
 * starts one release timer, and onRelease unlocks only if still nothing is active. The interaction
 * hold is a one-shot timer whose expiry runs evaluate again.
 */
#include "app/services/tree_order_lock_controller.h"

namespace kestrune::app {

TreeOrderLockController::TreeOrderLockController(TimerSource& timers) : timers_(timers) {}

void TreeOrderLockController::setHovering(bool hovering) {
  if (hovering == hovering_) return;
  hovering_ = hovering;
  evaluate();
}

void TreeOrderLockController::setModalOverlayOpen(bool open) {
  if (open == modalOverlayOpen_) return;
  modalOverlayOpen_ = open;
  evaluate();
}

void TreeOrderLockController::markInteraction() {
  // Dropping the old handle cancels its pending expiry, so the 2500 ms hold always counts from the
  // latest interaction.
  interactionTimer_.reset();
  interactionTimer_ = timers_.start(kInteractionHold, false, [this] { onInteractionExpired(); });
  evaluate();
}

void TreeOrderLockController::resetInteraction() {
  if (!interactionTimer_) return;
  interactionTimer_.reset();
  evaluate();
}

bool TreeOrderLockController::isActive() const {
  return hovering_ || modalOverlayOpen_ || (interactionTimer_ && interactionTimer_->isActive());
}

void TreeOrderLockController::evaluate() {
  if (isActive()) {
    // A cause that returns during the 150 ms delay cancels the pending release.
    releaseTimer_.reset();
    locked_.set(true);
    return;
  }
  // Starts the delay only once, so repeated evaluations while a release is pending keep the first
  // timer instead of pushing the release back.
  if (locked_.value() && !releaseTimer_) {
    releaseTimer_ = timers_.start(kReleaseDelay, false, [this] { onRelease(); });
  }
}

void TreeOrderLockController::onRelease() {
  releaseTimer_.reset();
  if (!isActive()) locked_.set(false);
}

void TreeOrderLockController::onInteractionExpired() {
  interactionTimer_.reset();
  evaluate();
}

}  // namespace kestrune::app
