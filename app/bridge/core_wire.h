#pragma once

// The app's half of the byte format: argument encoders and reply decoders. Replies are read
// strictly: texts must be well-formed UTF-8, a reply that ends early fails, enumeration indexes and
// section tags outside their range fail; bytes after a complete value are ignored.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "app/bridge/core_dtos.h"

namespace kestrune::app {

// Writes call arguments in the wire format.
class ArgumentWriter {
 public:
  void putI32(std::int32_t value);
  void putU64(std::uint64_t value);
  // A text: i32 byte count, then its UTF-8 bytes.
  void putText(const QString& text);
  // An optional text: a presence byte, then the text when present.
  void putOptionalText(const std::optional<QString>& text);
  // A signal by its index.
  void putSignal(ProcessSignalDto signal);

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Reads one reply's values in order; every read throws BridgeError when the bytes do not fit.
class ReplyReader {
 public:
  explicit ReplyReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint8_t u8();
  bool flag();
  std::uint16_t u16();
  std::int32_t i32();
  std::uint32_t u32();
  std::uint64_t u64();
  double f64();
  QString text();
  std::optional<QString> optionalText();
  // A list's element count; a count of zero or less means an empty list.
  std::int32_t count();

  std::size_t remaining() const { return bytes_.size() - position_; }

 private:
  std::span<const std::uint8_t> take(std::size_t count);

  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

// Decoders of the replies the app receives.
ProcessStatusDto decodeProcessStatus(ReplyReader& in);
ProcessRecordDto decodeProcessRecord(ReplyReader& in);
ProcessSnapshotDto decodeProcessSnapshot(ReplyReader& in);
ProcessIdentityDto decodeProcessIdentity(ReplyReader& in);
FileDescriptorDto decodeFileDescriptor(ReplyReader& in);
NetworkEndpointDto decodeNetworkEndpoint(ReplyReader& in);
TaskSummaryDto decodeTaskSummary(ReplyReader& in);
ThreadInfoDto decodeThreadInfo(ReplyReader& in);
ThreadInspectionDto decodeThreadInspection(ReplyReader& in);
SecurityDetailDto decodeSecurityDetail(ReplyReader& in);
ProcessDetailDto decodeProcessDetail(ReplyReader& in);

}  // namespace kestrune::app
