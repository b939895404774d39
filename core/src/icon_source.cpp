#include "icon_source.h"

// The ICNS library header declares C functions without a C++ guard.
extern "C" {
#include <icns.h>
}
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

namespace kestrune::core {
namespace {

constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::array<std::uint8_t, 12> kJp2Signature{0x00, 0x00, 0x00, 0x0c, 'j',  'P',
                                                     ' ',  ' ',  '\r', '\n', 0x87, '\n'};
constexpr std::array<std::uint8_t, 4> kJ2kCodestream{0xff, 0x4f, 0xff, 0x51};

// Packed bitmap element types that are decoded together with their mask.
constexpr std::array<icns_type_t, 16> kPackedImageTypes{
    ICNS_128X128_32BIT_DATA, ICNS_48x48_32BIT_DATA, ICNS_32x32_32BIT_DATA, ICNS_16x16_32BIT_DATA,
    ICNS_48x48_8BIT_DATA,    ICNS_32x32_8BIT_DATA,  ICNS_16x16_8BIT_DATA,  ICNS_16x12_8BIT_DATA,
    ICNS_48x48_4BIT_DATA,    ICNS_32x32_4BIT_DATA,  ICNS_16x16_4BIT_DATA,  ICNS_16x12_4BIT_DATA,
    ICNS_48x48_1BIT_DATA,    ICNS_32x32_1BIT_DATA,  ICNS_16x16_1BIT_DATA,  ICNS_16x12_1BIT_DATA,
};

// Type of the filler element placed after the elements handed to the library.
constexpr icns_type_t kPaddingType = 0x6b706164;  // "kpad"

// Mask element types whose payload has a fixed size.
constexpr std::array<icns_type_t, 4> kByteMaskTypes{ICNS_128X128_8BIT_MASK, ICNS_48x48_8BIT_MASK,
                                                    ICNS_32x32_8BIT_MASK, ICNS_16x16_8BIT_MASK};

template <std::size_t N>
bool starts_with(const std::uint8_t* data, std::size_t size,
                 const std::array<std::uint8_t, N>& prefix) {
  return size >= N && std::memcmp(data, prefix.data(), N) == 0;
}

template <std::size_t N>
bool contains(const std::array<icns_type_t, N>& types, icns_type_t type) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

std::uint32_t read_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// Width and height an image header declares; zero when it declares none.
using Dimensions = std::pair<std::uint32_t, std::uint32_t>;

// Image size a JPEG 2000 codestream declares in its SIZ segment.
Dimensions codestream_size(const std::uint8_t* data, std::size_t size) {
  if (!starts_with(data, size, kJ2kCodestream) || size < 24) return {0, 0};
  const std::uint32_t x = read_be32(data + 8);
  const std::uint32_t y = read_be32(data + 12);
  const std::uint32_t x_origin = read_be32(data + 16);
  const std::uint32_t y_origin = read_be32(data + 20);
  if (x <= x_origin || y <= y_origin) return {0, 0};
  return {x - x_origin, y - y_origin};
}

// Whether a JPEG 2000 payload declares an image no larger than `max_edge`, in its header box and in
// its codestream alike, so that the decoder never sets out to allocate a giant image.
bool jpeg2000_size_acceptable(const std::uint8_t* data, std::size_t size, std::uint32_t max_edge) {
  const auto fits = [&](const Dimensions& dims) {
    return dims.first > 0 && dims.second > 0 && dims.first <= max_edge && dims.second <= max_edge;
  };
  if (starts_with(data, size, kJ2kCodestream)) return fits(codestream_size(data, size));

  Dimensions header{0, 0};
  Dimensions codestream{0, 0};
  std::size_t offset = 0;
  while (size - offset >= 8) {
    std::uint64_t length = read_be32(data + offset);
    const std::uint32_t type = read_be32(data + offset + 4);
    std::size_t header_length = 8;
    if (length == 1) {
      if (size - offset < 16) return false;
      length = (std::uint64_t{read_be32(data + offset + 8)} << 32) | read_be32(data + offset + 12);
      header_length = 16;
    } else if (length == 0) {
      length = size - offset;
    }
    if (length < header_length || length > size - offset) return false;
    const std::uint8_t* body = data + offset + header_length;
    const std::size_t body_size = static_cast<std::size_t>(length) - header_length;
    if (type == 0x6a703268) {  // "jp2h"
      std::size_t sub = 0;
      while (body_size - sub >= 8) {
        const std::uint32_t sub_length = read_be32(body + sub);
        if (sub_length < 8 || sub_length > body_size - sub) return false;
        if (read_be32(body + sub + 4) == 0x69686472 &&
            sub_length >= 16) {  // "ihdr": height, then width
          header = {read_be32(body + sub + 12), read_be32(body + sub + 8)};
        }
        sub += sub_length;
      }
    } else if (type == 0x6a703263) {  // "jp2c"
      codestream = codestream_size(body, body_size);
    }
    offset += static_cast<std::size_t>(length);
  }
  return fits(header) && fits(codestream);
}

// Keeps the library's diagnostics off stderr; decode failures are reported through return values.
void silence_icns_errors() {
  static std::once_flag once;
  std::call_once(once, [] { icns_set_print_errors(0); });
}

// Smallest payload an uncompressed packed element or byte mask of `type` needs.
std::size_t minimum_payload(icns_type_t type) {
  const bool rle_coded = type == ICNS_128X128_32BIT_DATA || type == ICNS_48x48_32BIT_DATA ||
                         type == ICNS_32x32_32BIT_DATA || type == ICNS_16x16_32BIT_DATA;
  // The run-length decoder reads a four-byte word before it looks at the size.
  if (rle_coded) return 4;
  const icns_icon_info_t info = icns_get_image_info_for_type(type);
  std::size_t size = static_cast<std::size_t>(info.iconRawDataSize);
  // One-bit elements carry the bitmap followed by its mask.
  if (info.iconBitDepth == 1) size *= 2;
  return size;
}

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};
using FamilyPtr = std::unique_ptr<icns_family_t, FreeDeleter>;

// Owns the pixel buffer of an icns_image_t.
class IcnsImageGuard {
 public:
  IcnsImageGuard() { std::memset(&image_, 0, sizeof image_); }
  ~IcnsImageGuard() { icns_free_image(&image_); }
  IcnsImageGuard(const IcnsImageGuard&) = delete;
  IcnsImageGuard& operator=(const IcnsImageGuard&) = delete;
  icns_image_t* get() { return &image_; }

 private:
  icns_image_t image_;
};

// Copies a decoded libicns image when it is 8-bit RGBA of a sane size.
std::optional<IconImage> take_rgba(const icns_image_t& image, std::uint32_t max_edge) {
  if (image.imageData == nullptr || image.imageChannels != 4 || image.imagePixelDepth != 8)
    return std::nullopt;
  if (image.imageWidth < 1 || image.imageHeight < 1 || image.imageWidth > max_edge ||
      image.imageHeight > max_edge) {
    return std::nullopt;
  }
  const std::uint64_t bytes = std::uint64_t{image.imageWidth} * image.imageHeight * 4;
  if (image.imageDataSize < bytes) return std::nullopt;
  IconImage out;
  out.width = image.imageWidth;
  out.height = image.imageHeight;
  out.rgba.assign(image.imageData, image.imageData + bytes);
  return out;
}

// Closes a file descriptor when the scope ends.
struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

// Releases whatever the simplified libpng reader still holds.
struct PngImageGuard {
  png_image* image;
  ~PngImageGuard() { png_image_free(image); }
};

}  // namespace

std::optional<IconImage> decode_png(const std::uint8_t* data, std::size_t size,
                                    std::uint32_t max_edge) {
  if (!starts_with(data, size, kPngSignature)) return std::nullopt;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  PngImageGuard guard{&image};
  if (png_image_begin_read_from_memory(&image, data, size) == 0) return std::nullopt;
  if (image.width < 1 || image.height < 1 || image.width > max_edge || image.height > max_edge)
    return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  IconImage out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) == 0) return std::nullopt;
  return out;
}

std::optional<std::vector<std::uint8_t>> read_regular_file(const std::filesystem::path& path,
                                                           std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  const FdCloser closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
      static_cast<std::uint64_t>(info.st_size) > limit) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

std::optional<IconImageSource> IconImageSource::open(const std::filesystem::path& path) {
  std::optional<std::vector<std::uint8_t>> bytes = read_regular_file(path, kMaxFileBytes);
  if (!bytes) return std::nullopt;
  return from_bytes(std::move(*bytes));
}

std::optional<IconImageSource> IconImageSource::from_bytes(std::vector<std::uint8_t> bytes) {
  if (bytes.size() < 8 || bytes.size() > kMaxFileBytes ||
      read_be32(bytes.data()) != ICNS_FAMILY_TYPE) {
    return std::nullopt;
  }
  const std::size_t declared = read_be32(bytes.data() + 4);
  // A file shorter than its header says was cut off.
  if (declared < 8 || declared > bytes.size()) return std::nullopt;
  bytes.resize(declared);

  std::vector<Entry> entries;
  std::vector<Element> elements;
  std::size_t offset = 8;
  while (offset < declared) {
    if (declared - offset < 8) return std::nullopt;
    const std::uint32_t type = read_be32(bytes.data() + offset);
    const std::size_t element_size = read_be32(bytes.data() + offset + 4);
    if (element_size < 8 || element_size > declared - offset) return std::nullopt;
    const std::size_t payload = offset + 8;
    const std::size_t payload_size = element_size - 8;
    const std::uint8_t* data = bytes.data() + payload;

    if (contains(kPackedImageTypes, type) || contains(kByteMaskTypes, type)) {
      // libicns trusts these sizes, so a short packed element makes the whole file unreadable.
      if (payload_size < minimum_payload(type)) return std::nullopt;
    }
    elements.push_back({type, payload, payload_size});
    if (starts_with(data, payload_size, kPngSignature)) {
      entries.push_back({type, payload, payload_size, Encoding::png});
    } else if (starts_with(data, payload_size, kJp2Signature) ||
               starts_with(data, payload_size, kJ2kCodestream)) {
      entries.push_back({type, payload, payload_size, Encoding::jpeg2000});
    } else if (contains(kPackedImageTypes, type)) {
      entries.push_back({type, payload, payload_size, Encoding::packed});
    }
    offset += element_size;
  }
  return IconImageSource(std::move(bytes), std::move(entries), std::move(elements));
}

std::optional<IconImage> IconImageSource::create_image(std::size_t index) const {
  if (index >= entries_.size()) return std::nullopt;
  const Entry& entry = entries_[index];
  switch (entry.encoding) {
    case Encoding::png:
      return decode_png(bytes_.data() + entry.offset, entry.size, kMaxImageEdge);
    case Encoding::jpeg2000:
      return decode_jpeg2000(entry);
    case Encoding::packed:
      return decode_packed(entry);
  }
  return std::nullopt;
}

std::optional<IconImage> IconImageSource::decode_jpeg2000(const Entry& entry) const {
  if (!jpeg2000_size_acceptable(bytes_.data() + entry.offset, entry.size, kMaxImageEdge))
    return std::nullopt;
  silence_icns_errors();
  // The decoder takes a mutable pointer, so it works on its own copy of the payload.
  std::vector<std::uint8_t> payload(
      bytes_.begin() + static_cast<std::ptrdiff_t>(entry.offset),
      bytes_.begin() + static_cast<std::ptrdiff_t>(entry.offset + entry.size));
  IcnsImageGuard image;
  if (icns_jp2_to_image(static_cast<icns_size_t>(payload.size()), payload.data(), image.get()) !=
      ICNS_STATUS_OK) {
    return std::nullopt;
  }
  return take_rgba(*image.get(), kMaxImageEdge);
}

std::optional<IconImage> IconImageSource::decode_packed(const Entry& entry) const {
  silence_icns_errors();
  // A family of just this element, its mask and a padding element: the library's decoders may read
  // a byte or two past an element's end, which then stays inside the family's own block.
  std::vector<std::uint8_t> family_bytes{'i', 'c', 'n', 's', 0, 0, 0, 0};
  const auto append_element = [&](std::uint32_t type, const std::uint8_t* data, std::size_t size) {
    for (int shift = 24; shift >= 0; shift -= 8)
      family_bytes.push_back(static_cast<std::uint8_t>(type >> shift));
    const auto length = static_cast<std::uint32_t>(size + 8);
    for (int shift = 24; shift >= 0; shift -= 8)
      family_bytes.push_back(static_cast<std::uint8_t>(length >> shift));
    family_bytes.insert(family_bytes.end(), data, data + size);
  };
  append_element(entry.type, bytes_.data() + entry.offset, entry.size);
  const icns_type_t mask_type = icns_get_mask_type_for_icon_type(entry.type);
  if (mask_type != entry.type) {
    for (const Element& element : elements_) {
      if (element.type == mask_type) {
        append_element(element.type, bytes_.data() + element.offset, element.size);
        break;
      }
    }
  }
  const std::array<std::uint8_t, 32> padding{};
  append_element(kPaddingType, padding.data(), padding.size());
  const auto total = static_cast<std::uint32_t>(family_bytes.size());
  for (int i = 0; i < 4; ++i)
    family_bytes[4 + static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(total >> (24 - 8 * i));

  icns_family_t* raw_family = nullptr;
  const int status = icns_import_family_data(static_cast<icns_size_t>(family_bytes.size()),
                                             family_bytes.data(), &raw_family);
  FamilyPtr family(raw_family);
  if (status != ICNS_STATUS_OK || !family) return std::nullopt;
  IcnsImageGuard image;
  if (icns_get_image32_with_mask_from_family(family.get(), entry.type, image.get()) !=
      ICNS_STATUS_OK) {
    return std::nullopt;
  }
  return take_rgba(*image.get(), kMaxImageEdge);
}

}  // namespace kestrune::core
