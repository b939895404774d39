/*
 * Computes SipHash-1-3 over a byte span: the key halves, mixed with fixed constants, seed four
 * state words; each full 8-byte block is folded in with one round; a final block carries the
 * leftover bytes and the length; and three more rounds after flipping the low byte of v2 produce
 * the hash.
 */
#include "siphash.h"

#include <bit>
#include <cstddef>

namespace kestrune::core {
namespace {

struct SipState {
  std::uint64_t v0;
  std::uint64_t v1;
  std::uint64_t v2;
  std::uint64_t v3;

  void round() noexcept {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void compress(std::uint64_t m) noexcept {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

std::uint64_t load_le64(const std::uint8_t* p) noexcept {
  std::uint64_t value = 0;
  // Reads little-endian whatever the host byte order, so a given key and input hash the same on
  // every machine.
  for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

}  // namespace

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1,
                        std::span<const std::uint8_t> bytes) noexcept {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const std::size_t full = bytes.size() & ~static_cast<std::size_t>(7);
  for (std::size_t i = 0; i < full; i += 8) s.compress(load_le64(bytes.data() + i));

  // Only the low byte of the length is kept, in the top byte; for 11 input bytes, full is 8 and
  // last is 11<<56 | b8 | b9<<8 | b10<<16.
  std::uint64_t last = static_cast<std::uint64_t>(bytes.size() & 0xff) << 56;
  for (std::size_t i = full; i < bytes.size(); ++i)
    last |= static_cast<std::uint64_t>(bytes[i]) << (8 * (i - full));
  s.compress(last);

  s.v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace kestrune::core
