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
#include "app/models/flat_index.h"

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
  // A text, handing back `same` itself when the bytes are exactly its UTF-8 form, so the two share
  // one copy (ASCII bytes are then neither checked nor converted again; other bytes still are,
  // to compare).
  QString text(const QString* same);
  std::optional<QString> optionalText();
  std::optional<QString> optionalText(const std::optional<QString>* same);
  // A list's element count; a count of zero or less means an empty list.
  std::int32_t count();

  std::size_t remaining() const { return bytes_.size() - position_; }
  // How many bytes have been read.
  std::size_t position() const { return position_; }
  // The bytes read from `from` (an earlier position) up to the position.
  std::span<const std::uint8_t> readSince(std::size_t from) const {
    return bytes_.subspan(from, position_ - from);
  }
  // The next `count` bytes without reading them; empty when fewer are left.
  std::span<const std::uint8_t> peekBytes(std::size_t count) const {
    return count <= remaining() ? bytes_.subspan(position_, count)
                                : std::span<const std::uint8_t>();
  }
  // Moves past `count` bytes; throws when fewer are left.
  void skip(std::size_t count) { (void)take(count); }
  // The i32 or u64 `offset` bytes ahead of the position, without reading it; none past the end.
  std::optional<std::int32_t> peekI32(std::size_t offset) const;
  std::optional<std::uint64_t> peekU64(std::size_t offset) const;

 private:
  // The next `count` bytes; throws when fewer are left.
  std::span<const std::uint8_t> take(std::size_t count) {
    if (remaining() < count) failShort(count);
    const std::span<const std::uint8_t> taken(bytes_.data() + position_, count);
    position_ += count;
    return taken;
  }
  [[noreturn]] void failShort(std::size_t count) const;

  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

// The processes of the last snapshot decoded through it, by identity: each one's record as
// decoded and its bytes on the wire. A process whose bytes in the next snapshot are exactly those
// is handed its previous record again after one comparison (a sleeping process's bytes stay the
// same from poll to poll), with no field read and no text checked or converted; the record of a
// process that changed is decoded, and takes the same strings again wherever a text's bytes are
// unchanged, so successive snapshots share one copy of the texts that stay and ASCII ones are
// neither checked nor converted again. Only complete snapshots are remembered. Not thread-safe:
// one decoder at a time.
class SnapshotTextMemo {
 public:
  // The record remembered for an identity (its texts serve a record that changed), or null.
  const ProcessRecordDto* find(std::int64_t pid, std::uint64_t startTimeUnixMs) const;
  // Whether `remembered` (from find) was decoded from exactly `bytes`.
  bool sameBytes(const ProcessRecordDto& remembered, std::span<const std::uint8_t> bytes) const;
  // The record at `place` in the last snapshot when its bytes are exactly those at the reader's
  // position, else null; the reader does not move. Processes mostly come in the same order poll
  // after poll, so the record a process had lies at its own place: found so with one comparison
  // and no lookup. The bytes hold the identity and fix where the record ends, so bytes alike mean
  // the record is alike.
  const ProcessRecordDto* sameAt(std::size_t place, const ReplyReader& in) const;
  // How many bytes the record at `place` in the last snapshot was decoded from.
  std::size_t lengthAt(std::size_t place) const {
    return ends_[place] - (place == 0 ? 0 : ends_[place - 1]);
  }
  // The platform text of the last snapshot.
  const QString& platform() const { return platform_; }
  // Remembers the processes of a complete snapshot in place of the previous ones, with the bytes
  // each was decoded from: `bytes` holds them back to back, `ends` where each one ends in it. The
  // room of the previous snapshot is written over, so that a poll does not hold two copies of
  // every process at once. `handedOn[i]`, when not negative, is the index of the remembered record
  // that record i was handed back from: that record is kept instead of being copied again.
  void remember(const ProcessSnapshotDto& snapshot, std::span<const std::uint8_t> bytes,
                std::vector<std::size_t>& ends, const std::vector<int>& handedOn = {});
  // The index of a record `find` returned.
  int indexOf(const ProcessRecordDto& remembered) const {
    return static_cast<int>(&remembered - records_.data());
  }
  // An empty list for the ends of the next snapshot's records, with the room of an earlier one.
  std::vector<std::size_t> takeEnds();
  std::size_t size() const { return records_.size(); }

 private:
  QString platform_;
  std::vector<ProcessRecordDto> records_;
  // Where the bytes of records_[i] end in bytes_ (they begin where those of i - 1 end).
  std::vector<std::size_t> ends_;
  // The room of the ends before those, handed out for the next decode.
  std::vector<std::size_t> spareEnds_;
  std::vector<std::uint8_t> bytes_;
  // Identity (the start time's bits as a signed value) to index in records_.
  FlatIndex<ProcessIdentity> index_;
};

// Decoders of the replies the app receives.
ProcessStatusDto decodeProcessStatus(ReplyReader& in);
ProcessRecordDto decodeProcessRecord(ReplyReader& in, const SnapshotTextMemo* memo = nullptr);
ProcessSnapshotDto decodeProcessSnapshot(ReplyReader& in);
// Decodes a snapshot reusing the texts `memo` holds, then remembers the new snapshot's texts in it.
ProcessSnapshotDto decodeProcessSnapshot(ReplyReader& in, SnapshotTextMemo& memo);
ProcessIdentityDto decodeProcessIdentity(ReplyReader& in);
FileDescriptorDto decodeFileDescriptor(ReplyReader& in);
NetworkEndpointDto decodeNetworkEndpoint(ReplyReader& in);
TaskSummaryDto decodeTaskSummary(ReplyReader& in);
ThreadInfoDto decodeThreadInfo(ReplyReader& in);
ThreadInspectionDto decodeThreadInspection(ReplyReader& in);
SecurityDetailDto decodeSecurityDetail(ReplyReader& in);
ProcessDetailDto decodeProcessDetail(ReplyReader& in);

}  // namespace kestrune::app
