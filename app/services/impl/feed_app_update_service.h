#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>

#include "app/services/app_update_service.h"
#include "runtime/update/update_framework.h"

namespace kestrune::app {

// Points the update framework at the app's appcast feed, lets it check daily and checks on request.
class FeedAppUpdateService : public AppUpdateService {
 public:
  // The update feed; the host is a placeholder until the release server is chosen.
  static constexpr auto kFeedUrl = "https://updates.kestrune.invalid/Kestrune/download/appcast.xml";
  // The scheduled check interval: one day.
  static constexpr std::int64_t kCheckIntervalSeconds = 86400;

  explicit FeedAppUpdateService(std::shared_ptr<runtime::UpdateFramework> framework,
                                QString feedUrl = QString::fromLatin1(kFeedUrl),
                                std::int64_t checkIntervalSeconds = kCheckIntervalSeconds);

  QFuture<void> initialize() override;
  QFuture<void> checkForUpdates() override;

  const QString& feedUrl() const { return feedUrl_; }
  std::int64_t checkIntervalSeconds() const { return checkIntervalSeconds_; }
  bool initialized() const { return initialized_; }

 private:
  std::shared_ptr<runtime::UpdateFramework> framework_;
  QString feedUrl_;
  std::int64_t checkIntervalSeconds_;
  bool initialized_ = false;
  QObject context_;
};

}  // namespace kestrune::app
