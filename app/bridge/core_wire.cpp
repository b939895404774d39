#include "app/bridge/core_wire.h"

#include <algorithm>
#include <cstring>

#include "app/utils/errors.h"
#include "utf8.h"

namespace kestrune::app {
namespace {

template <typename T>
void putLittleEndian(std::vector<std::uint8_t>& out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i)
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

template <typename T>
T readLittleEndian(std::span<const std::uint8_t> bytes) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i)
    value |= static_cast<T>(static_cast<T>(bytes[i]) << (8 * i));
  return value;
}

template <typename T>
DetailSectionDto<T> decodeSection(ReplyReader& in, T (*decodeValue)(ReplyReader&)) {
  DetailSectionDto<T> section;
  const std::int32_t tag = in.i32();
  switch (tag) {
    case 0:
      section.variant = DetailSectionVariant::available;
      section.value = decodeValue(in);
      break;
    case 1:
      section.variant = DetailSectionVariant::restricted;
      section.reason = in.text();
      break;
    case 2:
      section.variant = DetailSectionVariant::unsupported;
      section.reason = in.text();
      break;
    case 3:
      section.variant = DetailSectionVariant::notFound;
      section.reason = in.text();
      break;
    default:
      throw UnimplementedError();
  }
  return section;
}

template <typename T>
std::vector<T> decodeList(ReplyReader& in, T (*decodeElement)(ReplyReader&),
                          std::size_t minimumElementBytes) {
  const std::int32_t count = in.count();
  std::vector<T> list;
  // Never reserve more than the remaining bytes can hold, whatever the count claims.
  list.reserve(
      std::min<std::size_t>(static_cast<std::size_t>(count), in.remaining() / minimumElementBytes));
  for (std::int32_t i = 0; i < count; ++i) list.push_back(decodeElement(in));
  return list;
}

std::vector<FileDescriptorDto> decodeFileList(ReplyReader& in) {
  return decodeList(in, decodeFileDescriptor, 12);
}
std::vector<NetworkEndpointDto> decodeEndpointList(ReplyReader& in) {
  return decodeList(in, decodeNetworkEndpoint, 22);
}

}  // namespace

void ArgumentWriter::putI32(std::int32_t value) {
  putLittleEndian(bytes_, static_cast<std::uint32_t>(value));
}

void ArgumentWriter::putU64(std::uint64_t value) {
  putLittleEndian(bytes_, value);
}

void ArgumentWriter::putText(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  putI32(static_cast<std::int32_t>(utf8.size()));
  bytes_.insert(bytes_.end(), utf8.begin(), utf8.end());
}

void ArgumentWriter::putOptionalText(const std::optional<QString>& text) {
  bytes_.push_back(text ? 1 : 0);
  if (text) putText(*text);
}

void ArgumentWriter::putSignal(ProcessSignalDto signal) {
  putI32(static_cast<std::int32_t>(signal));
}

std::span<const std::uint8_t> ReplyReader::take(std::size_t count) {
  if (remaining() < count) {
    throw BridgeError(
        QStringLiteral("The core's reply ended early: %1 bytes needed at offset %2, %3 left.")
            .arg(count)
            .arg(position_)
            .arg(remaining()));
  }
  const auto taken = bytes_.subspan(position_, count);
  position_ += count;
  return taken;
}

std::uint8_t ReplyReader::u8() {
  return take(1)[0];
}
bool ReplyReader::flag() {
  return u8() != 0;
}
std::uint16_t ReplyReader::u16() {
  return readLittleEndian<std::uint16_t>(take(2));
}
std::int32_t ReplyReader::i32() {
  return static_cast<std::int32_t>(readLittleEndian<std::uint32_t>(take(4)));
}
std::uint32_t ReplyReader::u32() {
  return readLittleEndian<std::uint32_t>(take(4));
}
std::uint64_t ReplyReader::u64() {
  return readLittleEndian<std::uint64_t>(take(8));
}

double ReplyReader::f64() {
  const std::uint64_t bits = u64();
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

QString ReplyReader::text() {
  const std::int32_t length = i32();
  if (length < 0)
    throw BridgeError(
        QStringLiteral("The core's reply holds a text of negative length %1.").arg(length));
  const auto bytes = take(static_cast<std::size_t>(length));
  if (!kestrune::text::is_valid_utf8({reinterpret_cast<const char*>(bytes.data()), bytes.size()})) {
    throw BridgeError(
        QStringLiteral("The core's reply holds a text that is not well-formed UTF-8."));
  }
  return QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()),
                           static_cast<qsizetype>(bytes.size()));
}

std::optional<QString> ReplyReader::optionalText() {
  if (!flag()) return std::nullopt;
  return text();
}

std::int32_t ReplyReader::count() {
  return std::max(i32(), 0);
}

ProcessStatusDto decodeProcessStatus(ReplyReader& in) {
  const std::int32_t index = in.i32();
  if (index < 0 || index > 4) {
    throw BridgeError(
        QStringLiteral("The core's reply holds the unknown process status index %1.").arg(index));
  }
  return static_cast<ProcessStatusDto>(index);
}

ProcessRecordDto decodeProcessRecord(ReplyReader& in) {
  ProcessRecordDto r;
  r.pid = in.i32();
  r.ppid = in.i32();
  r.uid = in.u32();
  r.user = in.text();
  r.status = decodeProcessStatus(in);
  r.rssBytes = in.u64();
  r.virtualMemoryBytes = in.u64();
  r.cpuTimeNanos = in.u64();
  r.threadCount = in.u32();
  r.openFileCount = in.u32();
  r.nice = in.i32();
  r.priority = in.i32();
  r.cpuUsage = in.f64();
  r.gpuUsage = in.f64();
  r.networkInBytesPerSecond = in.f64();
  r.networkOutBytesPerSecond = in.f64();
  r.totalNetworkInBytes = in.u64();
  r.totalNetworkOutBytes = in.u64();
  r.treeCpuUsage = in.f64();
  r.treeGpuUsage = in.f64();
  r.treeRssBytes = in.u64();
  r.treeNetworkInBytesPerSecond = in.f64();
  r.treeNetworkOutBytesPerSecond = in.f64();
  r.descendantCount = in.u64();
  r.startTimeUnixMs = in.u64();
  r.name = in.text();
  r.executablePath = in.text();
  r.commandLine = in.text();
  r.appBundlePath = in.text();
  r.iconUri = in.optionalText();
  return r;
}

ProcessSnapshotDto decodeProcessSnapshot(ReplyReader& in) {
  ProcessSnapshotDto snapshot;
  snapshot.generatedAtUnixMs = in.u64();
  snapshot.platform = in.text();
  snapshot.processes = decodeList(in, decodeProcessRecord, 181);
  return snapshot;
}

ProcessIdentityDto decodeProcessIdentity(ReplyReader& in) {
  ProcessIdentityDto identity;
  identity.pid = in.i32();
  identity.startTimeUnixMs = in.u64();
  return identity;
}

FileDescriptorDto decodeFileDescriptor(ReplyReader& in) {
  FileDescriptorDto file;
  file.fd = in.i32();
  file.fdType = in.text();
  file.description = in.text();
  return file;
}

NetworkEndpointDto decodeNetworkEndpoint(ReplyReader& in) {
  NetworkEndpointDto endpoint;
  endpoint.protocol = in.text();
  endpoint.localAddress = in.text();
  endpoint.localPort = in.u16();
  endpoint.localEstimated = in.flag();
  endpoint.remoteAddress = in.text();
  endpoint.remotePort = in.u16();
  endpoint.remoteEstimated = in.flag();
  endpoint.connectionState = in.text();
  return endpoint;
}

TaskSummaryDto decodeTaskSummary(ReplyReader& in) {
  TaskSummaryDto summary;
  summary.threadCount = in.i32();
  summary.machSyscallCount = in.i32();
  summary.translated = in.flag();
  return summary;
}

ThreadInfoDto decodeThreadInfo(ReplyReader& in) {
  ThreadInfoDto thread;
  thread.tid = in.u64();
  thread.cpuPercent = in.f64();
  thread.cpuEstimated = in.flag();
  thread.runState = in.text();
  return thread;
}

ThreadInspectionDto decodeThreadInspection(ReplyReader& in) {
  ThreadInspectionDto inspection;
  if (in.flag()) inspection.taskSummary = decodeTaskSummary(in);
  inspection.threads = decodeList(in, decodeThreadInfo, 21);
  return inspection;
}

SecurityDetailDto decodeSecurityDetail(ReplyReader& in) {
  SecurityDetailDto security;
  security.signing = in.text();
  security.authority = in.text();
  security.teamId = in.text();
  security.bundleId = in.text();
  security.entitlements = in.text();
  security.inspected = in.flag();
  security.origin = in.text();
  security.sandboxed = in.flag();
  security.hardenedRuntime = in.flag();
  security.architecture = in.text();
  security.translated = in.flag();
  return security;
}

ProcessDetailDto decodeProcessDetail(ReplyReader& in) {
  ProcessDetailDto detail;
  detail.identity = decodeProcessIdentity(in);
  detail.files = decodeSection(in, decodeFileList);
  detail.sockets = decodeSection(in, decodeEndpointList);
  detail.threads = decodeSection(in, decodeThreadInspection);
  detail.security = decodeSection(in, decodeSecurityDetail);
  return detail;
}

}  // namespace kestrune::app
