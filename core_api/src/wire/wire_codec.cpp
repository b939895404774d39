/*
 * Holds the out-of-line parts of the message codec: the writer's buffer management in the C heap
 * and the reader's checked variable-length reads. The writer keeps data_, size_ and capacity_ in
 * step, and moving or releasing hands the allocated block on and leaves the source empty, so one
 * owner frees it. The reader's fixed-size reads all pass through take, which throws WireError when
 * fewer bytes remain than asked for. Byte lists and strings add count checks on top of that, and
 * finish compares the final position with the filled length.
 */
#include "wire_codec.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>
#include <utility>

#include "utf8.h"

namespace kestrune::wire {

WireWriter::WireWriter(std::size_t initial_capacity) {
  reserve(initial_capacity);
}

WireWriter::WireWriter(WireWriter&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

WireWriter& WireWriter::operator=(WireWriter&& other) noexcept {
  if (this != &other) {
    // Frees this writer's own block before adopting the other's; the self-check keeps a self-move
    // from freeing the block it would then keep.
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

WireWriter::~WireWriter() {
  std::free(data_);
}

void WireWriter::reserve(std::size_t capacity) {
  if (capacity <= capacity_) {
    return;
  }
  // realloc on a null data_ allocates, so the first reserve needs no separate path; if it fails,
  // the old block stays owned and unchanged.
  void* grown = std::realloc(data_, capacity);
  if (grown == nullptr) {
    throw std::bad_alloc();
  }
  data_ = static_cast<std::uint8_t*>(grown);
  capacity_ = capacity;
}

void WireWriter::grow(std::size_t count) {
  std::size_t wanted = size_ + count;
  // Starts from at least 64 bytes and doubles: with capacity 100, size 120 and 30 more bytes
  // wanted, 100 becomes 200.
  std::size_t grown = capacity_ < 64 ? 64 : capacity_;
  while (grown < wanted) {
    grown *= 2;
  }
  reserve(grown);
}

void WireWriter::throw_too_long(std::size_t count) {
  throw WireError("list too long to encode: " + std::to_string(count) + " elements");
}

void WireWriter::put_optional_string(const std::optional<std::string>& text) {
  put_bool(text.has_value());
  if (text) {
    put_string(*text);
  }
}

WireWriter::Released WireWriter::release() {
  // capacity_ is zeroed too, so a later append grows a fresh block instead of writing into the one
  // just handed over.
  Released out{std::exchange(data_, nullptr), std::exchange(size_, 0)};
  capacity_ = 0;
  return out;
}

WireReader::WireReader(const std::uint8_t* data, std::size_t readable, std::size_t filled)
    : data_(data), readable_(data == nullptr ? 0 : readable), filled_(filled) {}

void WireReader::throw_short() {
  throw WireError("failed to fill whole buffer");
}

std::uint8_t WireReader::read_u8() {
  return *take(1);
}

std::span<const std::uint8_t> WireReader::take_byte_list() {
  std::int32_t count = read_i32();
  if (count < 0) {
    throw WireError("invalid byte count " + std::to_string(count) + ": negative");
  }
  auto length = static_cast<std::size_t>(count);
  // Checked before take so the error can name both numbers: a count of 5 with 3 bytes left is
  // rejected here.
  if (length > remaining()) {
    throw WireError("invalid byte count " + std::to_string(count) + ": only " +
                    std::to_string(remaining()) + " bytes left");
  }
  return {take(length), length};
}

std::vector<std::uint8_t> WireReader::read_byte_list() {
  std::span<const std::uint8_t> bytes = take_byte_list();
  return {bytes.begin(), bytes.end()};
}

std::string WireReader::read_string() {
  std::span<const std::uint8_t> bytes = take_byte_list();
  // The string is copied only after the whole byte list is valid UTF-8; the error gives the offset
  // where validity ends.
  std::size_t valid = valid_utf8_prefix(bytes);
  if (valid != bytes.size()) {
    throw WireError("invalid UTF-8 in string: the valid part ends at byte " +
                    std::to_string(valid) + " of " + std::to_string(bytes.size()));
  }
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::optional<std::string> WireReader::read_optional_string() {
  if (!read_bool()) {
    return std::nullopt;
  }
  return read_string();
}

std::size_t WireReader::read_list_count() {
  std::int32_t count = read_i32();
  // Unlike a byte list's count, a negative count is not an error here and reads as an empty list.
  return count <= 0 ? 0 : static_cast<std::size_t>(count);
}

void WireReader::finish() const {
  // readable_ may exceed filled_, so reads can run past the filled bytes; this check rejects both
  // a read that stopped short and one that went past the filled length.
  if (position_ != filled_) {
    throw WireError("argument bytes do not end where the arguments end: read position " +
                    std::to_string(position_) + ", filled length " + std::to_string(filled_));
  }
}

std::size_t valid_utf8_prefix(std::span<const std::uint8_t> bytes) {
  return text::valid_utf8_prefix(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace kestrune::wire
