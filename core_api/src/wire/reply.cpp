#include "reply.h"

namespace kestrune::wire {
namespace {

// A reply of one action byte followed by a string.
WireWriter frame_text(ReplyAction action, std::string_view text) {
  WireWriter out;
  out.put_u8(static_cast<std::uint8_t>(action));
  out.put_string(text);
  return out;
}

}  // namespace

WireWriter frame_success_string(std::string_view text) {
  return frame_text(ReplyAction::Success, text);
}

WireWriter frame_error(std::string_view text) {
  return frame_text(ReplyAction::Error, text);
}

WireWriter frame_failure(std::string_view text) {
  return frame_text(ReplyAction::Failure, text);
}

ReplyView split_reply(std::span<const std::uint8_t> message) {
  if (message.empty()) {
    throw WireError("failed to fill whole buffer");
  }
  return {message[0], message.subspan(1)};
}

}  // namespace kestrune::wire
