/*
 * Timers and a clock for tests that move only when the test says so. start records each timer as a
 * shared Entry with its due time and start order, and the returned Handle deactivates that entry
 * when it is destroyed. advance walks the clock to each due time in turn, runs that callback,
 * drains the event loop, then drops inactive entries.
 */
#pragma once

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "app/services/timer_source.h"

namespace kestrune::app::testing {

// Timers and a clock that only move when the test advances them; each firing runs on the event
// loop and the events it queued are delivered before the next one.
class ManualTimerSource final : public TimerSource, public Clock {
 public:
  std::unique_ptr<TimerHandle> start(std::chrono::milliseconds interval, bool periodic,
                                     std::function<void()> callback) override {
    auto entry = std::make_shared<Entry>();
    entry->interval = interval.count();
    // The due time counts from the manual clock, so a timer started inside a callback counts from
    // that firing's time.
    entry->due = now_ + interval.count();
    entry->periodic = periodic;
    entry->callback = std::move(callback);
    // Breaks ties between timers due at the same millisecond: the one started first fires first.
    entry->sequence = nextSequence_++;
    entries_.push_back(entry);
    started_.push_back({interval.count(), periodic});
    return std::make_unique<Handle>(entry);
  }

  qint64 nowUnixMs() const override { return now_; }

  // Moves the clock forward, firing every timer that falls due in time order.
  void advance(std::int64_t ms) {
    const std::int64_t target = now_ + ms;
    while (true) {
      std::shared_ptr<Entry> next;
      // The whole list is scanned again on every pass, so timers started by the last callback can
      // fire within the same advance.
      for (const auto& entry : entries_) {
        if (!entry->active || entry->due > target) continue;
        if (!next || entry->due < next->due ||
            (entry->due == next->due && entry->sequence < next->sequence)) {
          next = entry;
        }
      }
      if (!next) break;
      // The clock is set before the callback so the callback reads the firing time; a 1000 ms
      // periodic timer and advance(2500) fire at +1000 and +2000, and the clock then ends at
      // +2500.
      now_ = next->due;
      if (next->periodic) {
        // The 1 ms floor keeps a zero-interval timer from falling due again at the same time,
        // which would loop forever.
        next->due += std::max<std::int64_t>(next->interval, 1);
      } else {
        next->active = false;
      }
      const std::function<void()> callback = next->callback;
      callback();
      QCoreApplication::processEvents();
      // The second pass delivers events posted while the first pass ran.
      QCoreApplication::processEvents();
      // Removes fired one-shots and timers whose handles were destroyed.
      std::erase_if(entries_, [](const auto& entry) { return !entry->active; });
    }
    now_ = target;
  }

  // The intervals of the periodic timers that are running now.
  std::vector<std::int64_t> activePeriods() const {
    std::vector<std::int64_t> periods;
    for (const auto& entry : entries_) {
      if (entry->active && entry->periodic) periods.push_back(entry->interval);
    }
    // Sorted so the result does not depend on the order the timers were started.
    std::sort(periods.begin(), periods.end());
    return periods;
  }

  int activeCount() const {
    return static_cast<int>(std::count_if(entries_.begin(), entries_.end(),
                                          [](const auto& entry) { return entry->active; }));
  }

 private:
  struct Entry {
    std::int64_t interval = 0;
    std::int64_t due = 0;
    bool periodic = false;
    bool active = true;
    std::uint64_t sequence = 0;
    std::function<void()> callback;
  };
  class Handle final : public TimerHandle {
   public:
    explicit Handle(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
    // The entry is shared, so it stays valid in entries_ after the handle is gone, until the next
    // firing erases it.
    ~Handle() override { entry_->active = false; }
    bool isActive() const override { return entry_->active; }

   private:
    std::shared_ptr<Entry> entry_;
  };

  std::int64_t now_ = 1'700'000'000'000;
  std::uint64_t nextSequence_ = 0;
  std::vector<std::shared_ptr<Entry>> entries_;
  std::vector<std::pair<std::int64_t, bool>> started_;
};

}  // namespace kestrune::app::testing
