#include "app/bridge/core_wire.h"

#include <algorithm>
#include <bit>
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
  if constexpr (std::endian::native == std::endian::little) {
    T value;
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
  } else {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
      value |= static_cast<T>(static_cast<T>(bytes[i]) << (8 * i));
    return value;
  }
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

// Whether every byte is below 0x80: such bytes are well-formed UTF-8 and each is one UTF-16 unit.
bool isAscii(const std::uint8_t* data, std::size_t size) {
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, sizeof word);
    if ((word & 0x8080808080808080ULL) != 0) return false;
  }
  std::uint8_t rest = 0;
  for (; i < size; ++i) rest |= data[i];
  return rest < 0x80;
}

// The start time of a record whose pid, ppid and uid have been read lies this many bytes after
// its user text: status, three u64, four 32-bit fields, four f64, two u64, two f64, a u64, two f64
// and the descendant count.
constexpr std::size_t kStartTimeAfterUser =
    4 + 3 * 8 + 4 * 4 + 4 * 8 + 2 * 8 + 2 * 8 + 8 + 2 * 8 + 8;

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

void ReplyReader::failShort(std::size_t count) const {
  throw BridgeError(
      QStringLiteral("The core's reply ended early: %1 bytes needed at offset %2, %3 left.")
          .arg(count)
          .arg(position_)
          .arg(remaining()));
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
  return text(nullptr);
}

QString ReplyReader::text(const QString* same) {
  const std::int32_t length = i32();
  if (length < 0)
    throw BridgeError(
        QStringLiteral("The core's reply holds a text of negative length %1.").arg(length));
  const auto bytes = take(static_cast<std::size_t>(length));
  const char* data = reinterpret_cast<const char*>(bytes.data());
  const auto size = static_cast<qsizetype>(bytes.size());
  if (isAscii(bytes.data(), bytes.size())) {
    // ASCII bytes are valid UTF-8 whose units equal their Latin-1 reading, so a Latin-1 comparison
    // is an exact one.
    const QLatin1StringView ascii(data, size);
    if (same != nullptr && same->size() == size && *same == ascii) return *same;
    return QString(ascii);
  }
  if (!kestrune::text::is_valid_utf8({data, bytes.size()})) {
    throw BridgeError(
        QStringLiteral("The core's reply holds a text that is not well-formed UTF-8."));
  }
  QString decoded = QString::fromUtf8(data, size);
  if (same != nullptr && *same == decoded) return *same;
  return decoded;
}

std::optional<QString> ReplyReader::optionalText() {
  if (!flag()) return std::nullopt;
  return text();
}

std::optional<QString> ReplyReader::optionalText(const std::optional<QString>* same) {
  if (!flag()) return std::nullopt;
  return text(same != nullptr && *same ? &**same : nullptr);
}

std::optional<std::int32_t> ReplyReader::peekI32(std::size_t offset) const {
  if (offset > remaining() || remaining() - offset < 4) return std::nullopt;
  return static_cast<std::int32_t>(
      readLittleEndian<std::uint32_t>(bytes_.subspan(position_ + offset, 4)));
}

std::optional<std::uint64_t> ReplyReader::peekU64(std::size_t offset) const {
  if (offset > remaining() || remaining() - offset < 8) return std::nullopt;
  return readLittleEndian<std::uint64_t>(bytes_.subspan(position_ + offset, 8));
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

const ProcessRecordDto* SnapshotTextMemo::find(std::int64_t pid,
                                               std::uint64_t startTimeUnixMs) const {
  const int at = index_.find(ProcessIdentity{pid, static_cast<std::int64_t>(startTimeUnixMs)});
  return at < 0 ? nullptr : &records_[static_cast<std::size_t>(at)];
}

bool SnapshotTextMemo::sameBytes(const ProcessRecordDto& remembered,
                                 std::span<const std::uint8_t> bytes) const {
  const auto i = static_cast<std::size_t>(&remembered - records_.data());
  const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
  return ends_[i] - begin == bytes.size() &&
         std::memcmp(bytes_.data() + begin, bytes.data(), bytes.size()) == 0;
}

const ProcessRecordDto* SnapshotTextMemo::sameAt(std::size_t place, const ReplyReader& in) const {
  if (place >= records_.size()) return nullptr;
  const ProcessRecordDto& remembered = records_[place];
  const std::span<const std::uint8_t> ahead = in.peekBytes(lengthAt(place));
  return !ahead.empty() && sameBytes(remembered, ahead) ? &remembered : nullptr;
}

namespace {

// Makes `list` ready to take `count` items in the room it has: room far too small or far too large
// is let go before new room (with some to spare for a growing table) is taken, so the old and the
// new room are never held at once.
template <typename T>
void prepareRoom(std::vector<T>& list, std::size_t count) {
  list.clear();
  if (list.capacity() >= count && list.capacity() <= 4 * count + 1024) return;
  list = std::vector<T>();
  list.reserve(count + count / 8);
}

}  // namespace

void SnapshotTextMemo::remember(const ProcessSnapshotDto& snapshot,
                                std::span<const std::uint8_t> bytes, std::vector<std::size_t>& ends,
                                const std::vector<int>& handedOn) {
  platform_ = snapshot.platform;
  // A repeated identity keeps its first record, as a lookup would find it.
  const std::size_t count = snapshot.processes.size();
  index_.reset(count);
  for (std::size_t i = 0; i < count; ++i) {
    const ProcessRecordDto& r = snapshot.processes[i];
    index_.emplace(ProcessIdentity{r.pid, static_cast<std::int64_t>(r.startTimeUnixMs)},
                   static_cast<int>(i));
  }
  // The records are written over in place. A record handed back unchanged is the remembered one:
  // it stays where it is, or moves up from further on when processes before it ended, with no
  // count of its texts taken or given back. The others are copied from the snapshot. (Of a
  // repeated identity only the first record is ever looked up, so the first takes the remembered
  // one and whatever a later one is left holding is never handed back.)
  if (records_.capacity() > 4 * count + 1024) {
    // Far more room than needed (a large snapshot ended): let it go.
    records_ = std::vector<ProcessRecordDto>();
  }
  // Room for the records with some to spare for a growing table, taken at once rather than by
  // doubling.
  if (records_.capacity() < count) records_.reserve(count + count / 8);
  const std::size_t held = records_.size();
  // The remembered records already kept for an earlier one: a repeated identity may have been
  // handed the same record twice, and a record moved on is no longer there for the second.
  std::vector<bool> kept(held, false);
  for (std::size_t i = 0; i < count; ++i) {
    const int handed = i < handedOn.size() ? handedOn[i] : -1;
    const auto from = static_cast<std::size_t>(handed);
    // A record before this one was written over already.
    const bool movable = handed >= 0 && from < held && from >= i && !kept[from];
    if (i >= held) {
      records_.push_back(snapshot.processes[i]);
    } else if (!movable) {
      records_[i] = snapshot.processes[i];
    } else {
      kept[from] = true;
      if (from != i) records_[i] = std::move(records_[from]);
    }
  }
  if (held > count)
    records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(count), records_.end());
  prepareRoom(bytes_, bytes.size());
  bytes_.assign(bytes.begin(), bytes.end());
  // The ends of the last snapshot become the room for the next one's.
  spareEnds_.swap(ends_);
  ends_.swap(ends);
  ends.clear();
}

std::vector<std::size_t> SnapshotTextMemo::takeEnds() {
  std::vector<std::size_t> ends = std::move(spareEnds_);
  spareEnds_ = std::vector<std::size_t>();
  ends.clear();
  return ends;
}

namespace {

// The length of the record at the reader's position, from its text lengths, without reading it;
// none when its bytes do not hold a whole record (decoding it then says what is wrong).
std::optional<std::size_t> recordLength(const ReplyReader& in) {
  std::size_t length = 12;
  const auto skipText = [&]() {
    const auto textLength = in.peekI32(length);
    if (!textLength || *textLength < 0) return false;
    length += 4 + static_cast<std::size_t>(*textLength);
    return true;
  };
  if (!skipText()) return std::nullopt;
  length += kStartTimeAfterUser + 8;
  for (int text = 0; text < 4; ++text) {
    if (!skipText()) return std::nullopt;
  }
  const std::span<const std::uint8_t> presence = in.peekBytes(length + 1);
  if (presence.empty()) return std::nullopt;
  length += 1;
  if (presence.back() != 0 && !skipText()) return std::nullopt;
  if (length > in.remaining()) return std::nullopt;
  return length;
}

}  // namespace

namespace {

// No place in the last snapshot to try first.
constexpr std::size_t kNoPlace = static_cast<std::size_t>(-1);

// Decodes one record, the `place`-th of its snapshot; `handedOn`, when given, is set to the index
// of the memo's record handed back whole, or -1.
ProcessRecordDto decodeRecordWith(ReplyReader& in, const SnapshotTextMemo* memo, std::size_t place,
                                  int* handedOn) {
  if (handedOn != nullptr) *handedOn = -1;
  // The record this process had in the last snapshot, handed back whole when the bytes are the
  // same: first the one at the same place, then the one found by the identity ahead in the bytes.
  const ProcessRecordDto* same = nullptr;
  if (memo != nullptr) {
    if (const ProcessRecordDto* atPlace = memo->sameAt(place, in)) {
      in.skip(memo->lengthAt(place));
      if (handedOn != nullptr) *handedOn = static_cast<int>(place);
      return *atPlace;
    }
    const auto pid = in.peekI32(0);
    const auto userLength = in.peekI32(12);
    if (pid && userLength && *userLength >= 0) {
      const auto startTime =
          in.peekU64(16 + static_cast<std::size_t>(*userLength) + kStartTimeAfterUser);
      if (startTime) same = memo->find(*pid, *startTime);
    }
    if (same != nullptr) {
      if (const auto length = recordLength(in);
          length && memo->sameBytes(*same, in.peekBytes(*length))) {
        in.skip(*length);
        if (handedOn != nullptr) *handedOn = memo->indexOf(*same);
        return *same;
      }
    }
  }
  ProcessRecordDto r;
  r.pid = in.i32();
  r.ppid = in.i32();
  r.uid = in.u32();
  r.user = in.text(same ? &same->user : nullptr);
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
  r.name = in.text(same ? &same->name : nullptr);
  r.executablePath = in.text(same ? &same->executablePath : nullptr);
  r.commandLine = in.text(same ? &same->commandLine : nullptr);
  r.appBundlePath = in.text(same ? &same->appBundlePath : nullptr);
  r.iconUri = in.optionalText(same ? &same->iconUri : nullptr);
  return r;
}

}  // namespace

ProcessRecordDto decodeProcessRecord(ReplyReader& in, const SnapshotTextMemo* memo) {
  return decodeRecordWith(in, memo, kNoPlace, nullptr);
}

namespace {

ProcessSnapshotDto decodeSnapshotWith(ReplyReader& in, const SnapshotTextMemo* memo,
                                      std::span<const std::uint8_t>* bytes,
                                      std::vector<std::size_t>* ends, std::vector<int>* handedOn) {
  ProcessSnapshotDto snapshot;
  snapshot.generatedAtUnixMs = in.u64();
  snapshot.platform = in.text(memo ? &memo->platform() : nullptr);
  const std::int32_t count = in.count();
  // Never reserve more than the remaining bytes can hold, whatever the count claims.
  const std::size_t room =
      std::min<std::size_t>(static_cast<std::size_t>(count), in.remaining() / 181);
  snapshot.processes.reserve(room);
  const std::size_t first = in.position();
  if (ends != nullptr) ends->reserve(room);
  if (handedOn != nullptr) handedOn->reserve(room);
  for (std::int32_t i = 0; i < count; ++i) {
    int from = -1;
    snapshot.processes.push_back(decodeRecordWith(in, memo, static_cast<std::size_t>(i), &from));
    if (ends != nullptr) ends->push_back(in.position() - first);
    if (handedOn != nullptr) handedOn->push_back(from);
  }
  if (bytes != nullptr) *bytes = in.readSince(first);
  return snapshot;
}

}  // namespace

ProcessSnapshotDto decodeProcessSnapshot(ReplyReader& in) {
  return decodeSnapshotWith(in, nullptr, nullptr, nullptr, nullptr);
}

ProcessSnapshotDto decodeProcessSnapshot(ReplyReader& in, SnapshotTextMemo& memo) {
  std::span<const std::uint8_t> bytes;
  std::vector<std::size_t> ends = memo.takeEnds();
  std::vector<int> handedOn;
  ProcessSnapshotDto snapshot = decodeSnapshotWith(in, &memo, &bytes, &ends, &handedOn);
  // The bytes are still those of the reply being read: the memo copies them before it returns.
  memo.remember(snapshot, bytes, ends, handedOn);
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
