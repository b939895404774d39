/*
 * Frames replies as one action byte followed by a count-prefixed string for the text-carrying
 * actions, and splits a received message back into its action and payload. An empty message throws
 * WireError because it lacks even the action byte.
 */
#include "reply.h"

namespace kestrune::wire {

WireWriter frame_success_string(std::string_view text) {
  WireWriter out;
  out.put_u8(static_cast<std::uint8_t>(ReplyAction::Success));
  out.put_string(text);
  return out;
}

WireWriter frame_error(std::string_view text) {
  WireWriter out;
  out.put_u8(static_cast<std::uint8_t>(ReplyAction::Error));
  out.put_string(text);
  return out;
}

WireWriter frame_failure(std::string_view text) {
  WireWriter out;
  out.put_u8(static_cast<std::uint8_t>(ReplyAction::Failure));
  out.put_string(text);
  return out;
}

ReplyView split_reply(std::span<const std::uint8_t> message) {
  if (message.empty()) {
    throw WireError("failed to fill whole buffer");
  }
  return {message[0], message.subspan(1)};
}

}  // namespace kestrune::wire
