// The byte codec shared by every message between the app library and the core library.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::wire {

// A message that does not fit the expected layout; its text becomes the failure reply.
class WireError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Stores `value` little-endian at `at` and returns the position after it.
template <typename T>
std::uint8_t* store_le(std::uint8_t* at, T value) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(at, &value, sizeof(T));
  } else {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
  }
  return at + sizeof(T);
}

// A growable byte buffer in the C allocator that values are appended to; its bytes can be handed
// over whole, without a copy, to a receiver that frees them with std::free.
class WireWriter {
 public:
  WireWriter() = default;
  explicit WireWriter(std::size_t initial_capacity);
  WireWriter(const WireWriter&) = delete;
  WireWriter& operator=(const WireWriter&) = delete;
  WireWriter(WireWriter&& other) noexcept;
  WireWriter& operator=(WireWriter&& other) noexcept;
  ~WireWriter();

  void put_u8(std::uint8_t value) { put_raw(&value, 1); }
  void put_bool(bool value) { put_u8(value ? 1 : 0); }
  void put_u16(std::uint16_t value) { put_le(value); }
  void put_i32(std::int32_t value) { put_le(static_cast<std::uint32_t>(value)); }
  void put_u32(std::uint32_t value) { put_le(value); }
  void put_u64(std::uint64_t value) { put_le(value); }
  void put_f64(double value) { put_u64(std::bit_cast<std::uint64_t>(value)); }
  void put_raw(const void* bytes, std::size_t count) {
    if (count == 0) {
      return;
    }
    if (count > capacity_ - size_) {
      grow(count);
    }
    std::memcpy(data_ + size_, bytes, count);
    size_ += count;
  }
  // Appends `count` bytes for the caller to write at once (a run of fixed-size values) and returns
  // where they begin; nothing else may be appended before they are written.
  [[nodiscard]] std::uint8_t* extend(std::size_t count) {
    if (count > capacity_ - size_) {
      grow(count);
    }
    std::uint8_t* at = data_ + size_;
    size_ += count;
    return at;
  }
  // Writes a list's element count; lists longer than the largest i32 cannot be sent.
  void put_count(std::size_t count) {
    if (count > kMaxCount) {
      throw_too_long(count);
    }
    put_i32(static_cast<std::int32_t>(count));
  }
  void put_string(std::string_view text) {
    put_count(text.size());
    put_raw(text.data(), text.size());
  }
  void put_optional_string(const std::optional<std::string>& text);

  void reserve(std::size_t capacity);
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  [[nodiscard]] std::vector<std::uint8_t> to_vector() const { return {data_, data_ + size_}; }

  // The finished bytes: the caller owns `data` from now on and frees it with std::free.
  struct Released {
    std::uint8_t* data;
    std::size_t size;
  };
  [[nodiscard]] Released release();

 private:
  static constexpr auto kMaxCount =
      static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
  [[noreturn]] static void throw_too_long(std::size_t count);
  // Makes room for `count` more bytes, at least doubling the room.
  void grow(std::size_t count);

  // On a little-endian machine the value's own bytes are the wire bytes: one store.
  template <typename T>
  void put_le(T value) {
    store_le(extend(sizeof(T)), value);
  }

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// A read position over one message: the readable bytes and the number of them that were filled
// in; every read advances the position, and `finish` requires it to stand at the filled length.
class WireReader {
 public:
  WireReader(const std::uint8_t* data, std::size_t readable, std::size_t filled);
  explicit WireReader(std::span<const std::uint8_t> bytes)
      : WireReader(bytes.data(), bytes.size(), bytes.size()) {}

  std::uint8_t read_u8();
  bool read_bool() { return read_u8() != 0; }
  std::uint16_t read_u16() { return read_le<std::uint16_t>(); }
  std::int32_t read_i32() { return static_cast<std::int32_t>(read_le<std::uint32_t>()); }
  std::uint32_t read_u32() { return read_le<std::uint32_t>(); }
  std::uint64_t read_u64() { return read_le<std::uint64_t>(); }
  double read_f64() { return std::bit_cast<double>(read_u64()); }
  // A byte list: the i32 count, then that many bytes; a negative or oversized count is malformed.
  std::vector<std::uint8_t> read_byte_list();
  // A string: a byte list that must be well-formed UTF-8.
  std::string read_string();
  std::optional<std::string> read_optional_string();
  // Reads a record list's count; zero or less means an empty list.
  std::size_t read_list_count();

  // Verifies that every filled byte was read and nothing beyond.
  void finish() const;

  [[nodiscard]] std::size_t position() const { return position_; }
  [[nodiscard]] std::size_t remaining() const { return readable_ - position_; }

 private:
  const std::uint8_t* take(std::size_t count) {
    if (count > readable_ - position_) {
      throw_short();
    }
    const std::uint8_t* at = data_ + position_;
    position_ += count;
    return at;
  }
  [[noreturn]] static void throw_short();
  // Reads a byte list's count, checks it against the bytes left and takes that many bytes.
  std::span<const std::uint8_t> take_byte_list();
  template <typename T>
  T read_le() {
    const std::uint8_t* in = take(sizeof(T));
    T value = 0;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&value, in, sizeof(T));
    } else {
      for (std::size_t i = 0; i < sizeof(T); ++i) {
        value = static_cast<T>(value | static_cast<T>(static_cast<T>(in[i]) << (8 * i)));
      }
    }
    return value;
  }

  const std::uint8_t* data_;
  std::size_t readable_;
  std::size_t filled_;
  std::size_t position_ = 0;
};

// Returns the length of the longest well-formed UTF-8 prefix of `bytes`.
std::size_t valid_utf8_prefix(std::span<const std::uint8_t> bytes);

}  // namespace kestrune::wire
