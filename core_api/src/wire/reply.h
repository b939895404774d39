// The reply message: one action byte, then the payload that the action calls for.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "transfer_codec.h"
#include "wire_codec.h"

namespace kestrune::wire {

// What a reply message carries after its first byte.
enum class ReplyAction : std::uint8_t { Success = 0, Error = 1, CloseStream = 2, Failure = 3 };

// A result that carries no value.
struct Unit {
  bool operator==(const Unit&) const = default;
};

inline void encode(WireWriter&, Unit) {}

// Frames a completed function's value.
template <typename T>
WireWriter frame_success(const T& value) {
  WireWriter out;
  out.put_u8(static_cast<std::uint8_t>(ReplyAction::Success));
  encode(out, value);
  return out;
}

// Frames a value of type String (the version reply).
WireWriter frame_success_string(std::string_view text);

// Frames a fallible function's error text.
WireWriter frame_error(std::string_view text);

// Frames a call that broke off while decoding, running or encoding.
WireWriter frame_failure(std::string_view text);

// A reply as its receiver sees it: the action and, for Error and Failure, the text.
struct ReplyView {
  std::uint8_t action = 0;
  std::span<const std::uint8_t> payload;
};

ReplyView split_reply(std::span<const std::uint8_t> message);

}  // namespace kestrune::wire
