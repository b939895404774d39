/*
 * Connects the app to the core library and maps its transfer records into models. A start-up state
 * can be shared by several repositories. It loads the first library candidate that exists, once,
 * and then configures the icon cache. Every fetch, detail request and signal waits on that
 * start-up before calling the core. A snapshot reuses the previous snapshot's record objects for
 * processes whose fields all still match. When start-up or collection fails, the snapshot is a
 * one-row bootstrap snapshot instead. Field copying and comparison go through the take and same
 * overloads, driven by ProcessRecordFields.
 */
#include "app/repositories/impl/core_process_repository.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <bit>
#include <limits>

#include "app/bridge/core_lib.h"
#include "app/repositories/impl/process_record_fields.h"
#include "app/utils/async.h"
#include "app/utils/errors.h"
#include "app/utils/host_system.h"

namespace kestrune::app {
namespace {

// Unsigned 64-bit values past the signed range become the largest signed value.
std::int64_t clampUnsigned(std::uint64_t value) {
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // For example, 2^63 becomes 2^63 - 1, while 5 stays 5.
  return value > max ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(value);
}

// How each kind of transfer field becomes its record field; texts are moved. A pair of types
// without its own overload does not compile.
template <class To, class From>
void take(To&, From&) = delete;
void take(std::int64_t& to, std::int64_t& from) {
  to = from;
}
void take(std::int64_t& to, std::uint64_t& from) {
  to = clampUnsigned(from);
}
void take(double& to, double& from) {
  to = from;
}
void take(ProcessStatus& to, ProcessStatusDto& from) {
  // Converted by integer value, so both enums rely on the same numbering.
  to = static_cast<ProcessStatus>(static_cast<int>(from));
}
void take(QString& to, QString& from) {
  to = std::move(from);
}
void take(std::optional<QString>& to, std::optional<QString>& from) {
  to = std::move(from);
}

// Whether a record field holds what its transfer field maps to: numbers by their bits, so -0 and
// NaN are told apart; texts the decoder handed over unchanged share their data, with no scan.
template <class Record, class Dto>
bool same(const Record&, const Dto&) = delete;
bool same(std::int64_t record, std::int64_t dto) {
  return record == dto;
}
bool same(std::int64_t record, std::uint64_t dto) {
  return record == clampUnsigned(dto);
}
bool same(double record, double dto) {
  // Bit comparison keeps 0.0 and -0.0 apart and makes an unchanged NaN equal to itself, so a NaN
  // field does not force a new record at every poll.
  return std::bit_cast<std::uint64_t>(record) == std::bit_cast<std::uint64_t>(dto);
}
bool same(ProcessStatus record, ProcessStatusDto dto) {
  return record == static_cast<ProcessStatus>(static_cast<int>(dto));
}
bool same(const QString& record, const QString& dto) {
  // Sizes are compared first; a shared data pointer skips the content comparison.
  return record.size() == dto.size() && (record.constData() == dto.constData() || record == dto);
}
bool same(const std::optional<QString>& record, const std::optional<QString>& dto) {
  // Two absent texts match; an absent text and a present one never do.
  return record.has_value() == dto.has_value() && (!record || same(*record, *dto));
}

std::uint64_t toUnsigned(std::int64_t value) {
  // Negative values become 0 before they reach the core, e.g. -5 gives 0.
  return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

template <typename From, typename To>
ProcessDetailSection<To> mapSection(const DetailSectionDto<From>& section,
                                    To (*mapValue)(const From&)) {
  // Only an available section maps its value; the other variants carry the reason. Not-found, and
  // any value outside the listed variants, ends as ProcessDetailNotFound.
  switch (section.variant) {
    case DetailSectionVariant::available:
      return ProcessDetailAvailable<To>{mapValue(section.value)};
    case DetailSectionVariant::restricted:
      return ProcessDetailRestricted{section.reason};
    case DetailSectionVariant::unsupported:
      return ProcessDetailUnsupported{section.reason};
    case DetailSectionVariant::notFound:
      break;
  }
  return ProcessDetailNotFound{section.reason};
}

std::vector<FileDescriptorInfo> mapFiles(const std::vector<FileDescriptorDto>& files) {
  std::vector<FileDescriptorInfo> mapped;
  mapped.reserve(files.size());
  for (const auto& f : files) mapped.push_back({f.fd, f.fdType, f.description});
  return mapped;
}

std::vector<NetworkEndpointInfo> mapSockets(const std::vector<NetworkEndpointDto>& sockets) {
  std::vector<NetworkEndpointInfo> mapped;
  mapped.reserve(sockets.size());
  for (const auto& s : sockets) {
    mapped.push_back({s.protocol, s.localAddress, s.localPort, s.localEstimated, s.remoteAddress,
                      s.remotePort, s.remoteEstimated, s.connectionState});
  }
  return mapped;
}

ThreadInspectionInfo mapThreads(const ThreadInspectionDto& inspection) {
  ThreadInspectionInfo mapped;
  // The task summary is set only when the core sent one; otherwise it stays at its default.
  if (inspection.taskSummary) {
    mapped.taskSummary = TaskSummaryInfo{inspection.taskSummary->threadCount,
                                         inspection.taskSummary->machSyscallCount};
  }
  mapped.threads.reserve(inspection.threads.size());
  for (const auto& t : inspection.threads) {
    mapped.threads.push_back({clampUnsigned(t.tid), t.cpuPercent, t.cpuEstimated, t.runState});
  }
  return mapped;
}

SecurityDetailInfo mapSecurity(const SecurityDetailDto& s) {
  return {s.signing, s.authority, s.teamId,          s.bundleId,     s.entitlements,
          s.origin,  s.sandboxed, s.hardenedRuntime, s.architecture, s.translated};
}

}  // namespace

std::shared_ptr<CoreBridgeStartup> CoreBridgeStartup::processWide() {
  // Never destroyed, like the client it starts.
  static auto* shared = new std::shared_ptr<CoreBridgeStartup>(
      std::make_shared<CoreBridgeStartup>(CoreLib::instance()));
  // The state is allocated on the heap and never freed, so every repository built without its own
  // state shares this one for the life of the process.
  return *shared;
}

// An empty optional uses the default candidate paths; a null startup uses the process-wide state.
CoreProcessRepository::CoreProcessRepository(std::optional<QStringList> libraryCandidates,
                                             std::shared_ptr<CoreBridgeStartup> startup)
    : libraryCandidates_(libraryCandidates ? *libraryCandidates : defaultLibraryCandidates()),
      startup_(startup ? std::move(startup) : CoreBridgeStartup::processWide()) {}

QStringList CoreProcessRepository::defaultLibraryCandidates() {
  const QString executableDirectory =
      QFileInfo(QCoreApplication::applicationFilePath()).absolutePath();
  const QString parent = QFileInfo(executableDirectory).absolutePath();
  return {parent + QStringLiteral("/Frameworks/kestrune_core.framework/kestrune_core")};
}

QFuture<void> CoreProcessRepository::ensureBridgeInitialized() {
  CoreBridgeStartup& startup = *startup_;
  // After one success, every later call returns at once.
  if (startup.initialized) return async::ready();
  // While an attempt runs, later callers get the same future instead of starting a second load.
  if (!startup.pending) {
    ++startup.attempts;
    std::weak_ptr<CoreBridgeStartup> weak = startup_;
    // The shared attempt records its own outcome before any waiting caller continues.
    startup.pending = async::whenFinished(initializeBridge(), &startup.context,
                                          [weak](const QFuture<void>& done) {
                                            // The weak pointer keeps the callback from touching
                                            // state that has already been destroyed.
                                            auto state = weak.lock();
                                            const auto failure = async::failureOf(done);
                                            if (state) {
                                              // Cleared on both outcomes, so a failed attempt lets
                                              // the next call start a new one.
                                              state->pending.reset();
                                              if (!failure) state->initialized = true;
                                            }
                                            // Rethrown so every caller waiting on the shared
                                            // future sees the failure.
                                            if (failure) std::rethrow_exception(failure);
                                          });
  }
  return *startup.pending;
}

QFuture<void> CoreProcessRepository::initializeBridge() {
  const QStringList candidates = libraryCandidates_;
  QString chosen;
  // The first candidate that exists wins; later ones are not tried.
  for (const QString& candidate : candidates) {
    if (QFileInfo::exists(candidate)) {
      chosen = candidate;
      break;
    }
  }
  // With no file found, start-up fails with a StateError that lists every path tried.
  if (chosen.isEmpty()) {
    return async::failed<void>(
        StateError(QStringLiteral("Could not find kestrune_core dynamic library. Tried: ") +
                   candidates.join(QStringLiteral(", "))));
  }
  try {
    startup_->coreLib.init(chosen);
  } catch (...) {
    // An exception from loading becomes a failed future, so callers see it like any other start-up
    // failure.
    return async::failedWith<void>(std::current_exception());
  }
  // The start-up future finishes only after the icon cache is configured. That callback only logs
  // a failure and does not rethrow it.
  return configureIconCache();
}

QFuture<void> CoreProcessRepository::configureIconCache() {
  const QString directory = processIconCacheDirectory();
  // No folder known here: the core keeps its own default rather than an empty path.
  if (directory.isEmpty()) return async::ready();
  const Logger logger = logger_;
  return async::whenFinished(
      startup_->coreLib.configureProcessIconCache(directory), &startup_->context,
      [logger](const QFuture<void>& done) {
        if (auto failure = async::failureOf(done)) {
          logger.fine(QStringLiteral("Configuring the process icon cache failed; the core "
                                     "falls back to its own default directory."),
                      failure);
        }
      });
}

// Failures of start-up, collection or mapping all end in fallBack, so this future yields the
// bootstrap snapshot instead of failing.
QFuture<ProcessSnapshotPtr> CoreProcessRepository::fetchSnapshot(std::int64_t pollingIntervalMs) {
  CoreLib& lib = startup_->coreLib;
  // Every continuation runs on this repository's context, so it may keep the records it mapped.
  return async::whenFinished(
      ensureBridgeInitialized(), &context_,
      [this, &lib, pollingIntervalMs](const QFuture<void>& started) -> QFuture<ProcessSnapshotPtr> {
        try {
          // A failed start-up is rethrown here so the catch below turns it into the fallback.
          if (auto failure = async::failureOf(started)) std::rethrow_exception(failure);
          // The reply is this call's own and read only here: its transfer records are moved out of
          // it into the models, never copied.
          return async::whenFinished(lib.collectProcessSnapshot(toUnsigned(pollingIntervalMs)),
                                     &context_, [this](const QFuture<ProcessSnapshotDto>& done) {
                                       try {
                                         return mapReply(async::takeOnlyResult(done));
                                       } catch (...) {
                                         return fallBack(std::current_exception());
                                       }
                                     });
        } catch (...) {
          return async::ready(fallBack(std::current_exception()));
        }
      });
}

ProcessSnapshotPtr CoreProcessRepository::mapReply(ProcessSnapshotDto dto) {
  static const std::vector<ProcessRecordPtr> kNone;
  // Without an earlier core snapshot, every record is mapped afresh.
  ProcessSnapshotPtr snapshot =
      mapSnapshot(std::move(dto), lastSnapshot_ ? lastSnapshot_->processes : kNone);
  // Remembered only after mapping succeeds; the next reply reuses records from this snapshot.
  lastSnapshot_ = snapshot;
  return snapshot;
}

ProcessSnapshotPtr CoreProcessRepository::fallBack(const std::exception_ptr& failure) {
  logger_.fine(QStringLiteral("The core is unavailable; using the bootstrap snapshot."), failure);
  // Forgetting the last snapshot means the next successful reply maps every process afresh.
  lastSnapshot_.reset();
  return bootstrapSnapshot(errorText(failure));
}

// There is no fallback here: a failure of start-up or of the inspection is left to the returned
// future.
QFuture<ProcessDetailPtr> CoreProcessRepository::fetchProcessDetail(ProcessIdentity identity) {
  CoreLib& lib = startup_->coreLib;
  auto reply = async::then(ensureBridgeInitialized(), &context_, [&lib, identity] {
    return lib.inspectProcessDetail(identity.pid, toUnsigned(identity.startTimeUnixMs));
  });
  return async::then(reply, &context_,
                     [](const ProcessDetailDto& dto) { return mapProcessDetail(dto); });
}

QFuture<void> CoreProcessRepository::sendSignal(ProcessIdentity identity, ProcessSignal signal) {
  CoreLib& lib = startup_->coreLib;
  // The signal is converted by integer value, like the process status.
  const auto dtoSignal = static_cast<ProcessSignalDto>(static_cast<int>(signal));
  return async::then(ensureBridgeInitialized(), &context_, [&lib, identity, dtoSignal] {
    return lib.sendProcessSignal(identity.pid, toUnsigned(identity.startTimeUnixMs), dtoSignal);
  });
}

ProcessSnapshotPtr CoreProcessRepository::bootstrapSnapshot(const QString& message) {
  auto record = std::make_shared<ProcessRecord>();
  // The app's own pid, with ppid and uid 0 and the user from the USER environment variable.
  record->pid = QCoreApplication::applicationPid();
  record->ppid = 0;
  record->uid = 0;
  record->user = qEnvironmentVariable("USER");
  record->status = ProcessStatus::running;
  record->name = QStringLiteral("Kestrune");
  record->executablePath = QCoreApplication::applicationFilePath();
  // The arguments after the program name, joined by spaces.
  record->commandLine = QCoreApplication::arguments().mid(1).join(u' ');
  auto snapshot = std::make_shared<ProcessSnapshot>();
  snapshot->generatedAtUnixMs = currentUnixMs();
  snapshot->platform = hostSystemName();
  snapshot->processes = {record};
  snapshot->error = message;
  return snapshot;
}

ProcessRecordPtr CoreProcessRepository::mapRecord(ProcessRecordDto d) {
  auto r = std::make_shared<ProcessRecord>();
  // Each field pair copies one transfer field into its record field; texts are moved out of `d`,
  // which this call owns.
  ProcessRecordFields::forEach([&](auto field) { take((*r).*field.record, d.*field.dto); });
  return r;
}

bool CoreProcessRepository::mapsTo(const ProcessRecordDto& d, const ProcessRecord& r) {
  return ProcessRecordFields::all([&](auto field) { return same(r.*field.record, d.*field.dto); });
}

ProcessSnapshotPtr CoreProcessRepository::mapSnapshot(ProcessSnapshotDto dto) {
  return mapSnapshot(std::move(dto), {});
}

ProcessSnapshotPtr CoreProcessRepository::mapSnapshot(
    ProcessSnapshotDto dto, const std::vector<ProcessRecordPtr>& previous) {
  auto snapshot = std::make_shared<ProcessSnapshot>();
  snapshot->generatedAtUnixMs = clampUnsigned(dto.generatedAtUnixMs);
  snapshot->platform = std::move(dto.platform);
  snapshot->processes.reserve(dto.processes.size());
  // Both lists run in pid order, so one cursor walks the previous one alongside; a list out of
  // order only finds fewer records to hand again.
  std::size_t cursor = 0;
  for (auto& record : dto.processes) {
    while (cursor < previous.size() && previous[cursor]->pid < record.pid) ++cursor;
    // A record with the same pid but a changed field fails here and is mapped afresh. The cursor
    // stays put, and the next pid moves past it.
    if (cursor < previous.size() && mapsTo(record, *previous[cursor])) {
      snapshot->processes.push_back(previous[cursor++]);
    } else {
      snapshot->processes.push_back(mapRecord(std::move(record)));
    }
  }
  return snapshot;
}

ProcessDetailPtr CoreProcessRepository::mapProcessDetail(const ProcessDetailDto& dto) {
  auto detail = std::make_shared<ProcessDetail>();
  // The start time is clamped like the other unsigned fields.
  detail->identity = ProcessIdentity{dto.identity.pid, clampUnsigned(dto.identity.startTimeUnixMs)};
  detail->files = mapSection(dto.files, mapFiles);
  detail->sockets = mapSection(dto.sockets, mapSockets);
  detail->threads = mapSection(dto.threads, mapThreads);
  detail->security = mapSection(dto.security, mapSecurity);
  return detail;
}

}  // namespace kestrune::app
