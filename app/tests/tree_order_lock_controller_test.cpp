/*
 * Tests the controller that keeps the tree order locked: an interaction holds it for 2500 ms,
 * hovering and an open modal overlay hold it while they last, and release comes 150 ms after the
 * last hold ends. ManualTimerSource moves time only through advance(), so each test steps exact
 * milliseconds, and changes records every value locked() publishes.
 */
#include "app/services/tree_order_lock_controller.h"

#include <gtest/gtest.h>

#include <vector>

#include "process_service_test_support.h"

namespace kestrune::app {
namespace {

using testing::ManualTimerSource;

class TreeOrderLockControllerTest : public ::testing::Test {
 protected:
  TreeOrderLockControllerTest() {
    // Each published lock value is appended to changes; the Subscription is kept for the fixture's
    // life.
    subscription =
        controller.locked().listen([this](const bool& value) { changes.push_back(value); });
  }

  bool locked() const { return controller.locked().value(); }

  ManualTimerSource timers;
  TreeOrderLockController controller{timers};
  std::vector<bool> changes;
  Subscription subscription;
};

TEST_F(TreeOrderLockControllerTest, InteractionHoldsFor2500MsThenReleases150MsLater) {
  controller.markInteraction();
  EXPECT_TRUE(locked());
  // 2500 ms hold plus the 150 ms release delay: still locked at 2649 ms, released at 2650.
  timers.advance(2649);
  EXPECT_TRUE(locked());
  timers.advance(1);
  EXPECT_FALSE(locked());
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

TEST_F(TreeOrderLockControllerTest, HoveringHoldsUntilTheLaterOfLeavingAndTheInteraction) {
  controller.setHovering(true);
  controller.markInteraction();
  timers.advance(60'000);
  EXPECT_TRUE(locked()) << "hovering holds indefinitely";
  controller.setHovering(false);
  timers.advance(149);
  EXPECT_TRUE(locked());
  timers.advance(1);
  EXPECT_FALSE(locked());

  changes.clear();
  controller.setHovering(true);
  controller.markInteraction();
  timers.advance(100);
  controller.setHovering(false);  // the interaction still holds for 2400 ms
  // The interaction began 100 ms before leaving, so 2400 ms of its hold remain, then the 150 ms
  // delay.
  timers.advance(2400 + 149);
  EXPECT_TRUE(locked());
  timers.advance(1);
  EXPECT_FALSE(locked());
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

// Returning inside the 150 ms delay cancels the pending release, so no false is published.
TEST_F(TreeOrderLockControllerTest, LeavingAndReturningWithin150MsNotifiesNobody) {
  controller.setHovering(true);
  changes.clear();
  controller.setHovering(false);
  timers.advance(100);
  controller.setHovering(true);
  timers.advance(1000);
  EXPECT_TRUE(locked());
  EXPECT_TRUE(changes.empty());
}

TEST_F(TreeOrderLockControllerTest, SecondInteractionRestartsTheHold) {
  controller.markInteraction();
  timers.advance(2000);
  controller.markInteraction();
  // The hold restarts from the second interaction, and the lock stays true throughout, so only one
  // true/false pair is published.
  timers.advance(2500 + 149);
  EXPECT_TRUE(locked());
  timers.advance(1);
  EXPECT_FALSE(locked());
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

TEST_F(TreeOrderLockControllerTest, ModalOverlayLocksUntil150MsAfterItCloses) {
  controller.setModalOverlayOpen(true);
  EXPECT_TRUE(locked());
  timers.advance(10'000);
  controller.setModalOverlayOpen(false);
  timers.advance(149);
  EXPECT_TRUE(locked());
  timers.advance(1);
  EXPECT_FALSE(locked());
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

TEST_F(TreeOrderLockControllerTest, ResetInteractionReleases150MsLater) {
  controller.markInteraction();
  timers.advance(500);
  // Reset ends the interaction hold at once, but release still waits the 150 ms delay.
  controller.resetInteraction();
  EXPECT_TRUE(locked());
  timers.advance(150);
  EXPECT_FALSE(locked());
  controller.resetInteraction();  // nothing running: nothing happens
  timers.advance(1000);
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

TEST_F(TreeOrderLockControllerTest, RepeatedInputsThatChangeNothingAreIgnored) {
  controller.setHovering(false);
  controller.setModalOverlayOpen(false);
  timers.advance(1000);
  EXPECT_TRUE(changes.empty());
  // Setting inputs to the values they already have starts no timer.
  EXPECT_EQ(timers.activeCount(), 0);
}

}  // namespace
}  // namespace kestrune::app
