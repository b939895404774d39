#pragma once

#include <QFuture>

namespace kestrune::app {

// Points the platform's update framework at the app's feed and starts checks.
class AppUpdateService {
 public:
  virtual ~AppUpdateService() = default;

  // Configures the update framework's feed address and scheduled check interval, once.
  virtual QFuture<void> initialize() = 0;

  // Initialises if needed, then asks the framework for a user-initiated check now; fails with the
  // reason when the feed could not be reached or read.
  virtual QFuture<void> checkForUpdates() = 0;
};

}  // namespace kestrune::app
