/*
 * Configures the update framework lazily: it sets the feed address, then the check interval, and
 * marks the service initialised only after both steps succeed. From then on initialize returns at
 * once. checkForUpdates runs initialize first and asks for a check once it completes.
 * Continuations run in context_, so they are dropped along with the service.
 */
#include "app/services/impl/feed_app_update_service.h"

#include "app/utils/async.h"

namespace kestrune::app {

FeedAppUpdateService::FeedAppUpdateService(std::shared_ptr<runtime::UpdateFramework> framework,
                                           QString feedUrl, std::int64_t checkIntervalSeconds)
    : framework_(std::move(framework)),
      feedUrl_(std::move(feedUrl)),
      checkIntervalSeconds_(checkIntervalSeconds) {}

QFuture<void> FeedAppUpdateService::initialize() {
  if (initialized_) return async::ready();
  auto configured = async::then(framework_->setFeedUrl(feedUrl_), &context_, [this] {
    return framework_->setScheduledCheckInterval(checkIntervalSeconds_);
  });
  return async::then(configured, &context_, [this] { initialized_ = true; });
}

QFuture<void> FeedAppUpdateService::checkForUpdates() {
  return async::then(initialize(), &context_, [this] { return framework_->checkForUpdates(); });
}

}  // namespace kestrune::app
