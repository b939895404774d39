/*
 * Feeds one fuzz input either to a reply decoder or to the argument decoding of one dispatch-table
 * entry, and never runs a function. The first byte chooses the path: values from 0xF0 up pick one
 * of four reply decoders, and smaller values look up a function entry. The second byte adds slack
 * to the argument vector that the bridge allocates. A decode error becomes a failure reply, which
 * is then read back.
 */
#include "dispatch_fuzz_input.h"

#include <cstring>

#include "bridge_abi.h"
#include "bridge_core.h"
#include "wire/dispatch.h"
#include "wire/reply.h"
#include "wire/transfer_codec.h"

namespace kestrune::wire {
namespace {

// Decodes a reply payload as the app would; malformed payloads only throw WireError.
void decode_reply(std::uint8_t which, const std::uint8_t* data, std::size_t size) {
  WireReader in(data, size, size);
  try {
    // The selector is at least 0xF0 here and 0xF0 is divisible by 4, so for example 0xF2 gives 2,
    // the network event batch decoder.
    switch (which % 4) {
      case 0:
        (void)decode_process_snapshot(in);
        break;
      case 1:
        (void)decode_process_detail(in);
        break;
      case 2:
        (void)decode_network_event_batch(in);
        break;
      default:
        (void)decode_network_stream_status(in);
        break;
    }
  } catch (const WireError&) {
  }
}

}  // namespace

void fuzz_dispatch_input(const std::uint8_t* data, std::size_t size) {
  // Inputs under two bytes lack the selector and padding bytes, and the 1 MiB cap keeps filled
  // plus padding well within the int32 the bridge takes.
  if (size < 2 || size > (1u << 20)) {
    return;
  }
  const std::uint8_t selector = data[0];
  const std::uint8_t padding = data[1];
  const std::uint8_t* arguments = data + 2;
  const std::size_t filled = size - 2;

  if (selector >= 0xF0) {
    decode_reply(selector, arguments, filled);
    return;
  }
  const FunctionEntry* entry = function_entry(static_cast<std::int32_t>(selector));
  if (entry == nullptr) {
    return;
  }
  // The argument vector as the app hands it over: allocated by the bridge, zeros beyond the filled
  // part.
  const auto allocated = static_cast<std::int32_t>(filled + (padding & 0x1F));
  std::uint8_t* buffer = kestrune_bridge_new_byte_vector(allocated);
  if (filled > 0) {
    std::memcpy(buffer, arguments, filled);
  }
  {
    bridge::OwnedByteVector owned(buffer, allocated);
    try {
      Task task = decode_arguments(entry->decode, owned.data(), allocated,
                                   static_cast<std::int32_t>(filled));
      (void)task;
    } catch (const WireError& error) {
      WireWriter reply = frame_failure(error.what());
      WireReader check(reply.bytes());
      // The read-back expects the Failure action byte, one string, then finish(); any other first
      // byte traps, so the fuzzer stops at once on a malformed failure frame.
      if (check.read_u8() != static_cast<std::uint8_t>(ReplyAction::Failure)) {
        __builtin_trap();
      }
      (void)check.read_string();
      check.finish();
    }
  }
}

}  // namespace kestrune::wire
