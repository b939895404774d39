#pragma once

#include <QFuture>
#include <QString>
#include <cstdint>
#include <stdexcept>

namespace kestrune::runtime {

// A failure of a call into the update framework (for example a check before a feed was set).
class UpdateFrameworkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The feed-based software-update framework as the app calls it: where the feed is, how often to
// look on its own, and "look now". The framework tells the user what it found itself.
class UpdateFramework {
 public:
  virtual ~UpdateFramework() = default;

  // Sets the address of the appcast feed.
  virtual QFuture<void> setFeedUrl(QString url) = 0;

  // Sets the interval of the scheduled background checks, in whole seconds.
  virtual QFuture<void> setScheduledCheckInterval(std::int64_t seconds) = 0;

  // Checks the feed now on the user's request; completes when the outcome was reported, and fails
  // with the reason when the feed could not be read.
  virtual QFuture<void> checkForUpdates() = 0;
};

}  // namespace kestrune::runtime
