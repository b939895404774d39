// Decoding of the image representations held in an ICNS file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace kestrune::core {

// One decoded icon representation: 8-bit RGBA pixels, rows top to bottom, not premultiplied.
struct IconImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// The image representations of one ICNS file, decoded on demand.
class IconImageSource {
 public:
  // Largest ICNS file that is read at all.
  static constexpr std::size_t kMaxFileBytes = 64u << 20;
  // Largest edge of a representation that is decoded.
  static constexpr std::uint32_t kMaxImageEdge = 2048;

  // Reads the ICNS file at `path`; absent when it cannot be read or its element table is malformed.
  static std::optional<IconImageSource> open(const std::filesystem::path& path);
  // Takes the bytes of an ICNS file; absent when its element table is malformed.
  static std::optional<IconImageSource> from_bytes(std::vector<std::uint8_t> bytes);

  // Number of elements that hold an image representation (PNG, JPEG 2000 or a packed bitmap).
  std::size_t image_count() const noexcept { return entries_.size(); }
  // Decodes the representation at `index`; absent when it does not decode.
  std::optional<IconImage> create_image(std::size_t index) const;

 private:
  enum class Encoding { png, jpeg2000, packed };
  struct Entry {
    std::uint32_t type;
    std::size_t offset;  // of the element's payload in bytes_
    std::size_t size;    // of the payload
    Encoding encoding;
  };

  // Any element of the file, image or not (masks are looked up here).
  struct Element {
    std::uint32_t type;
    std::size_t offset;
    std::size_t size;
  };

  IconImageSource(std::vector<std::uint8_t> bytes, std::vector<Entry> entries,
                  std::vector<Element> elements)
      : bytes_(std::move(bytes)), entries_(std::move(entries)), elements_(std::move(elements)) {}

  std::optional<IconImage> decode_jpeg2000(const Entry& entry) const;
  std::optional<IconImage> decode_packed(const Entry& entry) const;

  std::vector<std::uint8_t> bytes_;
  std::vector<Entry> entries_;
  std::vector<Element> elements_;
};

// Reads a whole regular file of at most `limit` bytes; absent for anything else (a pipe or device
// never blocks it).
std::optional<std::vector<std::uint8_t>> read_regular_file(const std::filesystem::path& path,
                                                           std::size_t limit);

// Decodes PNG bytes into RGBA; absent when they are not a PNG or an edge exceeds `max_edge`.
std::optional<IconImage> decode_png(const std::uint8_t* data, std::size_t size,
                                    std::uint32_t max_edge);

}  // namespace kestrune::core
