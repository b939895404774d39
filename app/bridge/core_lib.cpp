/*
 * Turns the app's calls into core function calls and the core's replies into futures.
 * CoreLib::instance() is set up once by init, which opens the library with the expected content
 * hash and builds a CoreLibApiImpl over a CoreLibWire; until then every call method returns a
 * future failed with a StateError. Each CoreLibApiImpl method encodes its arguments, and invoke
 * returns the future of a started promise; CoreLibWire::call sends the bytes and settleReply reads
 * the reply's action byte, handing the payload to the decoder or an exception to the promise. A
 * mutex guards the instance's library and api pointers.
 */
#include "app/bridge/core_lib.h"

#include <QCoreApplication>
#include <QFile>
#include <QPromise>

#include "app/bridge/event_loop_executor.h"
#include "app/utils/errors.h"
#include "bridge/app_side/core_library.h"
#include "wire/content_hash.h"

namespace kestrune::app {
namespace {

// Function ids of the core's dispatcher.
constexpr std::int32_t kCollectProcessSnapshot = 1;
constexpr std::int32_t kConfigureProcessIconCache = 2;
constexpr std::int32_t kInspectProcessDetail = 6;
constexpr std::int32_t kSendProcessSignal = 9;

// Spaced hex of the raw bytes; for example, bytes 1 and 171 give "01 ab".
QString hexOf(std::span<const std::uint8_t> bytes) {
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))
          .toHex(' '));
}

// Reads a reply's action byte and hands its payload to the matching handler.
void settleReply(std::span<const std::uint8_t> message, bool hasErrorText,
                 const CoreLibWire::SuccessHandler& onSuccess,
                 const CoreLibWire::FailureHandler& onFailure) {
  // An exception from onSuccess, such as a decoder failing, is caught here too and goes to
  // onFailure.
  try {
    ReplyReader reader(message);
    const std::uint8_t action = reader.u8();
    switch (action) {
      case 0:
        onSuccess(reader);
        return;
      case 1:
        // Without error text the reply is reported as raw hex, since its payload is not read.
        if (!hasErrorText) {
          throw BridgeError(
              QStringLiteral("An error arrived that nothing can decode: %1").arg(hexOf(message)));
        }
        // Action 1 with error text fails as CoreError carrying the core's message.
        throw CoreError(reader.text());
      case 2:
        throw BridgeError(QStringLiteral("The core closed the stream."));
      case 3:
        throw BridgeError(QStringLiteral("The core failed: %1").arg(reader.text()));
      default:
        throw BridgeError(QStringLiteral("Unsupported message (action=%1)").arg(action));
    }
  } catch (...) {
    onFailure(std::current_exception());
  }
}

template <typename T, typename Decode>
QFuture<T> invoke(const CoreLibWire& wire, std::int32_t functionId, const ArgumentWriter& arguments,
                  bool hasErrorText, Decode decode) {
  // Shared by both handlers so the promise lives until one of them finishes it.
  auto promise = std::make_shared<QPromise<T>>();
  promise->start();
  QFuture<T> future = promise->future();
  wire.call(
      functionId, arguments.bytes(), hasErrorText,
      [promise, decode](ReplyReader& payload) {
        // Void calls decode nothing; their decode argument is nullptr.
        if constexpr (std::is_void_v<T>) {
          (void)payload;
          (void)decode;
        } else {
          // If decode throws, nothing is added; settleReply's catch passes the exception to the
          // failure handler, which finishes the promise.
          promise->addResult(decode(payload));
        }
        promise->finish();
      },
      [promise](std::exception_ptr failure) {
        promise->setException(failure);
        promise->finish();
      });
  return future;
}

}  // namespace

void CoreLibWire::call(std::int32_t functionId, const std::vector<std::uint8_t>& arguments,
                       bool hasErrorText, SuccessHandler onSuccess,
                       FailureHandler onFailure) const {
  try {
    library_->call(functionId, std::span<const std::uint8_t>(arguments),
                   [hasErrorText, onSuccess, onFailure](bridge::ReplyBytes reply) {
                     settleReply(reply.bytes(), hasErrorText, onSuccess, onFailure);
                   });
  } catch (const bridge::BridgeError& error) {
    // A bridge error thrown by the call itself reaches onFailure synchronously, before call
    // returns, rather than through a reply.
    onFailure(std::make_exception_ptr(BridgeError(QString::fromUtf8(error.what()))));
  }
}

QFuture<ProcessSnapshotDto> CoreLibApiImpl::coreApiCollectProcessSnapshot(
    std::uint64_t intervalMs) {
  ArgumentWriter arguments;
  arguments.putU64(intervalMs);
  // Replies are decoded one at a time on the event loop, so the memo has one user at a time.
  return invoke<ProcessSnapshotDto>(
      wire_, kCollectProcessSnapshot, arguments, true,
      [memo = snapshotTexts_](ReplyReader& in) { return decodeProcessSnapshot(in, *memo); });
}

QFuture<void> CoreLibApiImpl::coreApiConfigureProcessIconCache(const QString& cacheDirectory) {
  ArgumentWriter arguments;
  arguments.putOptionalText(cacheDirectory);
  // Called without error text: an error reply fails as a BridgeError carrying the reply's hex.
  return invoke<void>(wire_, kConfigureProcessIconCache, arguments, false, nullptr);
}

QFuture<ProcessDetailDto> CoreLibApiImpl::coreApiInspectProcessDetail(
    std::int64_t pid, std::uint64_t startTimeUnixMs) {
  ArgumentWriter arguments;
  arguments.putI32(static_cast<std::int32_t>(pid));  // The low 32 bits.
  arguments.putU64(startTimeUnixMs);
  return invoke<ProcessDetailDto>(wire_, kInspectProcessDetail, arguments, false,
                                  decodeProcessDetail);
}

QFuture<void> CoreLibApiImpl::coreApiSendProcessSignal(std::int64_t pid,
                                                       std::uint64_t startTimeUnixMs,
                                                       ProcessSignalDto signal) {
  ArgumentWriter arguments;
  arguments.putI32(static_cast<std::int32_t>(pid));
  arguments.putU64(startTimeUnixMs);
  arguments.putSignal(signal);
  return invoke<void>(wire_, kSendProcessSignal, arguments, true, nullptr);
}

std::int32_t CoreLib::expectedContentHash() {
  return wire::kContentHash;
}

CoreLib& CoreLib::instance() {
  // Allocated and never deleted, so it outlives other statics at exit.
  static auto* instance = new CoreLib();
  return *instance;
}

void CoreLib::init(const QString& libraryPath) {
  // The lock is held through opening, so two concurrent inits cannot both open the library.
  std::lock_guard lock(mutex_);
  if (api_)
    throw StateError(
        QStringLiteral("The core bridge is already initialised; CoreLib.init may run only once."));
  if (!QCoreApplication::instance()) {
    throw StateError(QStringLiteral("The core bridge needs a running application event loop."));
  }
  std::shared_ptr<bridge::CoreLibrary> library;
  try {
    // The path is converted with QFile::encodeName, the filesystem's encoding.
    library = bridge::CoreLibrary::open(QFile::encodeName(libraryPath).toStdString(),
                                        expectedContentHash(), eventLoopExecutor());
  } catch (const bridge::BridgeError& error) {
    throw BridgeError(QString::fromUtf8(error.what()));
  }
  // The core's shutdown callbacks run when the application quits; later replies are dropped.
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                   QCoreApplication::instance(), [library] { library->shutdown(); });
  // Set only after opening succeeded; a failed open leaves the instance uninitialised, so init may
  // be tried again.
  library_ = library;
  api_ = std::make_shared<CoreLibApiImpl>(CoreLibWire(library));
}

bool CoreLib::initialized() const {
  std::lock_guard lock(mutex_);
  return api_ != nullptr;
}

// The pointer is copied out under the lock, so a caller keeps the api alive without holding the
// mutex.
std::shared_ptr<CoreLibApi> CoreLib::api() const {
  std::lock_guard lock(mutex_);
  if (!api_) {
    throw StateError(
        QStringLiteral("The core bridge has not been initialised; call CoreLib.init first."));
  }
  return api_;
}

QFuture<ProcessSnapshotDto> CoreLib::collectProcessSnapshot(std::uint64_t intervalMs) {
  try {
    // A StateError from api() before init, or any other synchronous throw, becomes a failed
    // future; the three calls below do the same.
    return api()->coreApiCollectProcessSnapshot(intervalMs);
  } catch (...) {
    return QtFuture::makeExceptionalFuture<ProcessSnapshotDto>(std::current_exception());
  }
}

QFuture<void> CoreLib::configureProcessIconCache(const QString& cacheDirectory) {
  try {
    return api()->coreApiConfigureProcessIconCache(cacheDirectory);
  } catch (...) {
    return QtFuture::makeExceptionalFuture<void>(std::current_exception());
  }
}

QFuture<ProcessDetailDto> CoreLib::inspectProcessDetail(std::int64_t pid,
                                                        std::uint64_t startTimeUnixMs) {
  try {
    return api()->coreApiInspectProcessDetail(pid, startTimeUnixMs);
  } catch (...) {
    return QtFuture::makeExceptionalFuture<ProcessDetailDto>(std::current_exception());
  }
}

QFuture<void> CoreLib::sendProcessSignal(std::int64_t pid, std::uint64_t startTimeUnixMs,
                                         ProcessSignalDto signal) {
  try {
    return api()->coreApiSendProcessSignal(pid, startTimeUnixMs, signal);
  } catch (...) {
    return QtFuture::makeExceptionalFuture<void>(std::current_exception());
  }
}

}  // namespace kestrune::app
