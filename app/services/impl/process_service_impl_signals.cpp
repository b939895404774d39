/*
 * Sends each of the four process actions as a signal through the process repository.
 * sendProcessSignal wraps the send in recorded(), under a caller name built from the signal's
 * valueName, and once the repository's send finishes it calls refresh() on the service's context,
 * so the list shows what the signal did to the process.
 */
#include "app/services/impl/process_service_impl.h"
#include "app/utils/async.h"

namespace kestrune::app {

QFuture<void> ProcessServiceImpl::sendProcessSignal(ProcessIdentity identity,
                                                    ProcessSignal signal) {
  return recorded(QStringLiteral("ProcessRepository.sendSignal"),
                  QStringLiteral("ProcessService.") + valueName(signal) + QStringLiteral("Process"),
                  [this, identity, signal] {
                    return async::then(processRepository_->sendSignal(identity, signal), &context_,
                                       [this] { return refresh(); });
                  });
}

QFuture<void> ProcessServiceImpl::terminateProcess(ProcessIdentity identity) {
  return sendProcessSignal(identity, ProcessSignal::terminate);
}
QFuture<void> ProcessServiceImpl::killProcess(ProcessIdentity identity) {
  return sendProcessSignal(identity, ProcessSignal::kill);
}
QFuture<void> ProcessServiceImpl::suspendProcess(ProcessIdentity identity) {
  return sendProcessSignal(identity, ProcessSignal::suspend);
}
QFuture<void> ProcessServiceImpl::resumeProcess(ProcessIdentity identity) {
  return sendProcessSignal(identity, ProcessSignal::resume);
}

}  // namespace kestrune::app
