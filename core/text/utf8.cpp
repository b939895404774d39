#include "utf8.h"

namespace kestrune::text {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The byte ranges a sequence may take: its total length and the bounds of its second byte.
struct SequenceShape {
  std::size_t length;
  unsigned char second_low;
  unsigned char second_high;
};

// The shape announced by a lead byte of 0x80 or above; length 0 when it cannot lead a sequence.
SequenceShape shape_of(unsigned char lead) {
  if (lead >= 0xC2U && lead <= 0xDFU) {
    return {2, 0x80U, 0xBFU};
  }
  if (lead >= 0xE0U && lead <= 0xEFU) {
    return {3, static_cast<unsigned char>(lead == 0xE0U ? 0xA0U : 0x80U),
            static_cast<unsigned char>(lead == 0xEDU ? 0x9FU : 0xBFU)};
  }
  if (lead >= 0xF0U && lead <= 0xF4U) {
    return {4, static_cast<unsigned char>(lead == 0xF0U ? 0x90U : 0x80U),
            static_cast<unsigned char>(lead == 0xF4U ? 0x8FU : 0xBFU)};
  }
  return {0, 0, 0};
}

// How many bytes from the lead on fit the shape: the length when complete, less when cut short.
std::size_t fitting_prefix(std::string_view bytes, const SequenceShape& shape) {
  std::size_t i = 1;
  for (; i < shape.length && i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    const unsigned char low = i == 1 ? shape.second_low : 0x80U;
    const unsigned char high = i == 1 ? shape.second_high : 0xBFU;
    if (b < low || b > high) break;
  }
  return i;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view bytes) {
  if (bytes.empty()) return 0;
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80U) return 1;
  const SequenceShape shape = shape_of(lead);
  if (shape.length == 0) return 0;
  return fitting_prefix(bytes, shape) == shape.length ? shape.length : 0;
}

std::size_t valid_utf8_prefix(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // ASCII, by far the most common byte, needs no sequence check.
    if (static_cast<unsigned char>(bytes[i]) < 0x80U) {
      ++i;
      continue;
    }
    const std::size_t length = utf8_sequence_length(bytes.substr(i));
    if (length == 0) break;
    i += length;
  }
  return i;
}

bool is_valid_utf8(std::string_view bytes) {
  return valid_utf8_prefix(bytes) == bytes.size();
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    const SequenceShape shape = lead < 0x80U ? SequenceShape{1, 0, 0} : shape_of(lead);
    const std::size_t fitting = shape.length == 0 ? 1 : fitting_prefix(bytes, shape);
    if (shape.length != 0 && fitting == shape.length) {
      out.append(bytes.substr(0, fitting));
    } else {
      out.append(kReplacement);
    }
    bytes.remove_prefix(fitting);
  }
  return out;
}

}  // namespace kestrune::text
