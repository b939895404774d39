// Fixture bundles, ICNS files and PNG images that the icon tests build in temporary directories.
#pragma once

// The ICNS library header declares C functions without a C++ guard.
extern "C" {
#include <icns.h>
}
#include <plist/plist.h>
#include <png.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "icon_source.h"

namespace kestrune::core::testing {

using Bytes = std::vector<std::uint8_t>;

// A directory under the system temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kestrune-icons-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The colour the fixtures paint an image of the given edge with, so a written file shows which one
// was taken.
inline std::uint32_t colour_for_edge(std::uint32_t edge) {
  return 0xff000000u | ((edge & 0xffu) << 8) | (edge >> 8);
}

inline Bytes png_bytes(std::uint32_t width, std::uint32_t height, std::uint32_t rgba_le) {
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) std::memcpy(&pixels[i], &rgba_le, 4);
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) return {};
  Bytes out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr))
    return {};
  out.resize(size);
  return out;
}

inline Bytes square_png(std::uint32_t edge) {
  return png_bytes(edge, edge, colour_for_edge(edge));
}

inline void put_be32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// An ICNS file holding the given elements (four-character type, payload) in order.
inline Bytes icns_bytes(const std::vector<std::pair<std::string, Bytes>>& elements) {
  Bytes body;
  for (const auto& [type, payload] : elements) {
    for (char c : type) body.push_back(static_cast<std::uint8_t>(c));
    put_be32(body, static_cast<std::uint32_t>(payload.size() + 8));
    body.insert(body.end(), payload.begin(), payload.end());
  }
  Bytes out{'i', 'c', 'n', 's'};
  put_be32(out, static_cast<std::uint32_t>(body.size() + 8));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  write_file(path, Bytes(text.begin(), text.end()));
}

// An Info.plist in XML form whose dictionary holds the given string entries.
inline std::string xml_plist(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n";
  for (const auto& [key, value] : entries)
    xml += "  <key>" + key + "</key>\n  <string>" + value + "</string>\n";
  return xml + "</dict>\n</plist>\n";
}

// The same dictionary in binary property-list form.
inline Bytes binary_plist(const std::vector<std::pair<std::string, std::string>>& entries) {
  plist_t dict = plist_new_dict();
  for (const auto& [key, value] : entries)
    plist_dict_set_item(dict, key.c_str(), plist_new_string(value.c_str()));
  char* data = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(dict, &data, &length);
  Bytes out(data, data + length);
  plist_to_bin_free(data);
  plist_free(dict);
  return out;
}

// The standard ICNS of PNG elements of 16, 32, 128, 256 and 512 pixels.
inline Bytes five_size_icns() {
  return icns_bytes({{"icp4", square_png(16)},
                     {"icp5", square_png(32)},
                     {"ic07", square_png(128)},
                     {"ic08", square_png(256)},
                     {"ic09", square_png(512)}});
}

// Builds root/name.app with an XML Info.plist naming `icon_value` and, when given, the icon file.
inline std::filesystem::path make_bundle(const std::filesystem::path& root, const std::string& name,
                                         const std::string& icon_value,
                                         const std::optional<Bytes>& icns,
                                         const std::string& icon_file = "AppIcon.icns") {
  const std::filesystem::path bundle = root / (name + ".app");
  write_text(bundle / "Contents" / "Info.plist",
             xml_plist({{"CFBundleName", name}, {"CFBundleIconFile", icon_value}}));
  if (icns) write_file(bundle / "Contents" / "Resources" / icon_file, *icns);
  return bundle;
}

inline std::optional<IconImage> read_png_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return decode_png(bytes.data(), bytes.size(), 4096);
}

inline std::uint32_t first_pixel(const IconImage& image) {
  std::uint32_t value = 0;
  std::memcpy(&value, image.rgba.data(), 4);
  return value;
}

}  // namespace kestrune::core::testing
