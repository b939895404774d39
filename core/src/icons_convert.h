// The conversion of a bundle's icon into a cached PNG file and the file URL that names it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "icon_source.h"
#include "result.h"

namespace kestrune::core {

// Returns the file URL of `path`: "file://" and the path's UTF-8 bytes, percent-encoded except A-Z
// a-z 0-9 - . / _ ~.
std::string file_url(const std::filesystem::path& path);

// Reaches `dir` from the root one part at a time without following a link, creating the missing
// parts with mode 0700, and checks that `dir` is owned by this user (each part on the way by this
// user or root), tightening its mode to 0700; false otherwise. A folder made by another user, or
// a link anywhere on the way, is never followed: it could point the files at someone else's.
bool prepare_private_directory(const std::filesystem::path& dir);

// Whether `path` is a regular file (not a link) owned by this user: the only files of the cache
// that are trusted.
bool is_own_regular_file(const std::filesystem::path& path);

// Returns the cache file name of a bundle: path hash, "-", modification time, ".png", each number
// in 16 hex digits.
std::string icon_cache_file_name(const std::filesystem::path& bundle);

// Returns the ICNS file a bundle's Info.plist names in "CFBundleIconFile".
Result<std::filesystem::path, std::string> find_bundle_icon_file(
    const std::filesystem::path& bundle);

// Returns the index of the representation whose larger edge is closest to `icon_size`, or -1 when
// none decodes.
long best_image_index(const IconImageSource& source, std::uint32_t icon_size);

// Writes the representation of `icon` closest to `icon_size`, at its own size, as a PNG file at
// `output`.
Result<Unit, std::string> write_icon_png(const std::filesystem::path& icon,
                                         const std::filesystem::path& output,
                                         std::uint32_t icon_size);

// Returns the file URL of the bundle's converted icon in `dir`, converting it first when the file
// is not there yet.
Result<std::string, std::string> cached_icon_uri(const std::filesystem::path& bundle,
                                                 const std::filesystem::path& dir,
                                                 std::uint32_t icon_size);

}  // namespace kestrune::core
