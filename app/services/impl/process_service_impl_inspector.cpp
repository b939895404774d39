#include <type_traits>
#include <variant>

#include "app/l10n/l10n.h"
#include "app/services/impl/process_service_impl.h"
#include "app/utils/async.h"
#include "app/utils/host_system.h"

namespace kestrune::app {

void ProcessServiceImpl::startInspectorDetailRefresh() {
  // This fetch stands for the timer's next tick: the timer counts again from now, so while polls
  // come more often than the timer the detail is fetched once per poll, and the timer fetches
  // only when no poll or selection change has for a whole period.
  if (inspectorDetailTimer_ && isLive()) restartInspectorDetailTimer();
  (void)refreshInspectorDetail();
}

QFuture<void> ProcessServiceImpl::refreshInspectorDetail() {
  if (!isLive() || !selected_ || !pipeline_.hasRecord(*selected_)) return async::ready();
  const ProcessIdentity identity = *selected_;
  const std::uint64_t generation = detailGeneration_;
  const QFuture<ProcessDetailPtr> fetched =
      recorded(QStringLiteral("ProcessRepository.fetchProcessDetail"),
               QStringLiteral("ProcessService.refreshInspectorDetail"),
               [this, identity] { return processRepository_->fetchProcessDetail(identity); });
  return async::whenFinished(
      fetched, &context_, [this, identity, generation](const QFuture<ProcessDetailPtr>& finished) {
        try {
          ProcessDetailPtr detail = async::takeResult(finished);
          if (selected_ == identity && detailGeneration_ == generation) {
            inspectorDetail_ = std::move(detail);
            publishInspector();
          }
        } catch (...) {
          logger_.fine(QStringLiteral("Failed to refresh process inspector detail."),
                       std::current_exception());
        }
      });
}

namespace {

template <typename T>
InspectorSectionState detailState(const ProcessDetailSection<T>& section) {
  return std::visit(
      [](const auto& variant) -> InspectorSectionState {
        using V = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, ProcessDetailAvailable<T>>) {
          return {InspectorAvailability::available,
                  QStringLiteral("Inspector details are available.")};
        } else if constexpr (std::is_same_v<V, ProcessDetailRestricted>) {
          return {
              InspectorAvailability::requiresPermission,
              QStringLiteral("Restricted by %1: ").arg(hostSystemDisplayName()) + variant.reason};
        } else if constexpr (std::is_same_v<V, ProcessDetailUnsupported>) {
          return {InspectorAvailability::unsupportedPlatform, variant.reason};
        } else {
          return {InspectorAvailability::unavailable, variant.reason};
        }
      },
      section);
}

}  // namespace

// What a detail section says without a detail, in the user's language: live, until its first
// detail arrives; a saved snapshot holds no details and none are fetched while it is shown.
QString ProcessServiceImpl::inspectorWaitingText() const {
  const AppSettingsPtr settings = settingsService_->settings().value();
  const AppLocalization language =
      settings ? lookupAppLocalization(settings->languageCode) : AppLocalization::english;
  if (!isLive()) {
    return tx(language, "Details are not saved in snapshots.",
              "Details werden in Schnappschüssen nicht gespeichert.");
  }
  return tx(language, "Inspector details will appear after the next refresh.",
            "Die Details des Inspektors erscheinen nach der nächsten Aktualisierung.");
}

void ProcessServiceImpl::publishInspector() {
  const ProcessTreeRow* row = selectedVisibleRow();
  if (row == nullptr) {
    inspectorView_.set(ProcessInspectorView::empty());
    return;
  }
  auto view = std::make_shared<ProcessInspectorView>();
  view->record = row->record;
  view->identity = row->identity;
  view->iconUri = row->iconUri;
  if (inspectorDetail_ && inspectorDetail_->identity == row->identity) {
    view->processDetail = inspectorDetail_;
    view->filesState = detailState(inspectorDetail_->files);
    view->socketsState = detailState(inspectorDetail_->sockets);
    view->threadsState = detailState(inspectorDetail_->threads);
    view->securityState = detailState(inspectorDetail_->security);
  } else {
    const InspectorSectionState waiting{InspectorAvailability::unavailable, inspectorWaitingText()};
    view->filesState = waiting;
    view->socketsState = waiting;
    view->threadsState = waiting;
    view->securityState = waiting;
  }
  inspectorView_.set(std::move(view));
}

}  // namespace kestrune::app
