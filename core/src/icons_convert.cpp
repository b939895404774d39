/*
 * Turns the icon of an application bundle into a PNG file in a private cache folder and names it
 * by a file URL. cached_icon_uri derives the file name from a hash of the bundle path and the
 * bundle's modification time, and reuses an existing file only when it is this user's regular
 * file. Otherwise it finds the ICNS file through Info.plist, picks the representation nearest the
 * wanted size and writes it. Writing goes through a temporary name inside a folder opened by
 * descriptor and is completed by a rename. The UTF-8 helpers decide whether a path may be
 * converted and repair bytes when building a URL.
 */
#include "icons_convert.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "private_folder.h"
#include "siphash.h"

namespace kestrune::core {
namespace {

// Largest Info.plist that is read.
constexpr std::size_t kMaxPlistBytes = 8u << 20;

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at the start of `s`, or the negated length of its maximal
// invalid prefix.
int utf8_sequence(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  // The lead byte sets how many continuation bytes follow; 0xC0, 0xC1 and 0xF5 and above are never
  // leads.
  int needed = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    // The narrowed second-byte ranges reject overlong forms (after E0 and F0), UTF-16 surrogates
    // (after ED) and code points above U+10FFFF (after F4).
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  // A failure count covers the lead and each continuation accepted before the bad or missing byte:
  // for "\xF0\x9F" at the end of the input, k=2 runs past the end and -2 comes back.
  for (int k = 1; k <= needed; ++k) {
    const auto i = static_cast<std::size_t>(k);
    if (i >= s.size()) return -k;
    const unsigned char c = byte(i);
    const unsigned char lo = k == 1 ? low : 0x80;
    const unsigned char hi = k == 1 ? high : 0xBF;
    if (c < lo || c > hi) return -k;
  }
  return needed + 1;
}

bool is_valid_utf8(std::string_view s) {
  while (!s.empty()) {
    const int n = utf8_sequence(s);
    if (n < 0) return false;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Replaces each maximal invalid UTF-8 sequence with U+FFFD.
std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const int n = utf8_sequence(s);
    if (n > 0) {
      out.append(s.substr(0, static_cast<std::size_t>(n)));
      s.remove_prefix(static_cast<std::size_t>(n));
    } else {
      out.append(kReplacementCharacter);
      // For "\xE0\x80", 0x80 is below E0's lower bound of A0, so -1 drops only E0; 0x80 then fails
      // as a lead, giving two replacement characters.
      s.remove_prefix(static_cast<std::size_t>(-n));
    }
  }
  return out;
}

struct PlistDeleter {
  void operator()(void* node) const noexcept { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Releases whatever the simplified libpng writer still holds.
struct PngImageGuard {
  png_image* image;
  ~PngImageGuard() { png_image_free(image); }
};

// Returns a name beside `output` that no other writer in this or another process uses.
std::filesystem::path temporary_sibling(const std::filesystem::path& output) {
  // The counter is static and atomic, so threads of one process get distinct numbers, and the pid
  // keeps processes apart.
  static std::atomic<std::uint64_t> counter{0};
  std::string name = output.filename().native();
  name += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  return output.parent_path() / name;
}

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

// Writes `image` as a PNG file through a temporary sibling so that `output` never holds a partial
// file. Both names are used relative to the folder opened once, part by part, and checked as this
// user's own, so no link in the folder or on the way to it redirects the write.
bool write_png_file(const IconImage& image, const std::filesystem::path& output,
                    bool& destination_opened) {
  // release hands the descriptor over; FdCloser below closes it on every return path.
  const int dir =
      folders::open_private_folder(output.has_parent_path() ? output.parent_path() : ".").release();
  if (dir < 0) return false;
  const FdCloser dir_closer{dir};
  const std::string temporary = temporary_sibling(output).filename().native();
  const std::string name = output.filename().native();
  const int fd =
      ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  FilePtr file(::fdopen(fd, "wb"));
  // When fdopen fails nothing owns the descriptor yet, so it is closed here and the empty
  // temporary removed.
  if (!file) {
    ::close(fd);
    ::unlinkat(dir, temporary.c_str(), 0);
    return false;
  }
  // From here on a failure reaches write_icon_png as a failed finalize rather than a missing
  // destination.
  destination_opened = true;

  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  bool written = false;
  {
    PngImageGuard guard{&png};
    // Row stride 0 lets libpng derive it from width and format, so rgba must hold width × height ×
    // 4 bytes with rows back to back; the guard frees libpng's state before the file is closed.
    written = png_image_write_to_stdio(&png, file.get(), 0, image.rgba.data(), 0, nullptr) != 0;
  }
  // fclose is called directly so its result counts: a buffered write that fails only when flushed
  // still rejects the file.
  const bool closed = std::fclose(file.release()) == 0;
  // The rename replaces whatever entry holds the name (a planted link included) without following
  // it.
  if (!written || !closed || ::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) {
    ::unlinkat(dir, temporary.c_str(), 0);
    return false;
  }
  return true;
}

}  // namespace

bool prepare_private_directory(const std::filesystem::path& dir) {
  // An empty or relative path is refused before any folder is opened.
  return !dir.empty() && dir.is_absolute() && folders::open_private_folder(dir).ok();
}

bool is_own_regular_file(const std::filesystem::path& path) {
  struct stat info {};
  // lstat examines the entry itself, so a link pointing at a file this user owns is not accepted.
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

std::string file_url(const std::filesystem::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string text = utf8_lossy(path.native());
  std::string url = "file://";
  url.reserve(url.size() + text.size() * 3);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '/' || c == '_' || c == '~';
    if (plain) {
      url.push_back(ch);
    } else {
      url.push_back('%');
      url.push_back(kHex[c >> 4]);
      url.push_back(kHex[c & 0x0F]);
    }
  }
  return url;
}

std::string icon_cache_file_name(const std::filesystem::path& bundle) {
  std::vector<std::uint8_t> bytes(bundle.native().begin(), bundle.native().end());
  bytes.push_back(0xFF);
  const std::uint64_t hash = siphash13(0, 0, bytes);

  std::uint64_t modified = 0;
  struct stat info {};
  // Only whole seconds are used, so a changed bundle gets a new cache file; a failed stat or a
  // time not after the epoch gives 0. With hash 0x1f and time 1000 the name is
  // "000000000000001f-00000000000003e8.png".
  if (::stat(bundle.c_str(), &info) == 0 && info.st_mtim.tv_sec > 0) {
    modified = static_cast<std::uint64_t>(info.st_mtim.tv_sec);
  }
  char name[64];
  std::snprintf(name, sizeof name, "%016llx-%016llx.png", static_cast<unsigned long long>(hash),
                static_cast<unsigned long long>(modified));
  return name;
}

Result<std::filesystem::path, std::string> find_bundle_icon_file(
    const std::filesystem::path& bundle) {
  using Out = Result<std::filesystem::path, std::string>;
  const std::filesystem::path plist_path = bundle / "Contents" / "Info.plist";
  const std::optional<std::vector<std::uint8_t>> data =
      read_regular_file(plist_path, kMaxPlistBytes);
  if (!data) return Out::err("cannot read " + plist_path.string());

  plist_t raw_root = nullptr;
  // raw_root starts null, so a parse that produces no tree is caught below; the owning pointer
  // frees a parsed tree on every return.
  plist_from_memory(reinterpret_cast<const char*>(data->data()),
                    static_cast<std::uint32_t>(data->size()), &raw_root);
  const PlistPtr root(raw_root);
  if (!root) return Out::err("invalid property list " + plist_path.string());
  if (plist_get_node_type(raw_root) != PLIST_DICT)
    return Out::err("property list root is not a dictionary");

  const plist_t item = plist_dict_get_item(raw_root, "CFBundleIconFile");
  if (item == nullptr || plist_get_node_type(item) != PLIST_STRING) {
    return Out::err("property list has no CFBundleIconFile string");
  }
  std::uint64_t length = 0;
  const char* chars = plist_get_string_ptr(item, &length);
  if (chars == nullptr) return Out::err("property list has no CFBundleIconFile string");
  // length bounds the copy, so an embedded NUL survives into name and is caught by the check below
  // instead of silently shortening the file name through c_str.
  std::string name(chars, static_cast<std::size_t>(length));
  // The value names a file inside Contents/Resources; a path in it would lead elsewhere.
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
    return Out::err("CFBundleIconFile is not a plain file name");
  }
  // For example "AppIcon" becomes "AppIcon.icns"; a name already ending in ".icns" is kept.
  if (!name.ends_with(".icns")) name += ".icns";

  std::filesystem::path icon = bundle / "Contents" / "Resources" / name;
  std::error_code ec;
  // exists follows links and reports an error as false, so a location that cannot be examined
  // counts as not found.
  if (!std::filesystem::exists(icon, ec)) return Out::err("icon file not found: " + icon.string());
  return Out::ok(std::move(icon));
}

long best_image_index(const IconImageSource& source, std::uint32_t icon_size) {
  long best = -1;
  std::uint64_t best_distance = 0;
  for (std::size_t i = 0; i < source.image_count(); ++i) {
    // Each representation is fully decoded just to measure it; the caller decodes the winner
    // again.
    const std::optional<IconImage> image = source.create_image(i);
    if (!image || image->width < 1 || image->height < 1) continue;
    const std::uint64_t edge = std::max(image->width, image->height);
    const std::uint64_t distance = edge > icon_size ? edge - icon_size : icon_size - edge;
    // Strict < keeps the earliest of equal distances. With icon_size 128, edges 256, 64 and 128
    // give distances 128, 64 and 0, so the third wins; with only 96 and 160, both 32 away, the
    // first is chosen.
    if (best < 0 || distance < best_distance) {
      best = static_cast<long>(i);
      best_distance = distance;
    }
  }
  return best;
}

Result<Unit, std::string> write_icon_png(const std::filesystem::path& icon,
                                         const std::filesystem::path& output,
                                         std::uint32_t icon_size) {
  using Out = Result<Unit, std::string>;
  std::error_code ec;
  // This creates missing parts of the output folder; write_png_file opens and checks the same
  // folder again before writing.
  if (output.has_parent_path()) prepare_private_directory(output.parent_path());

  if (icon.empty()) return Out::err("url null for " + icon.string());
  const std::optional<IconImageSource> source = IconImageSource::open(icon);
  if (!source) return Out::err("image source null");
  const long index = best_image_index(*source, icon_size);
  if (index < 0) return Out::err("no bitmap representation");
  const std::optional<IconImage> image = source->create_image(static_cast<std::size_t>(index));
  if (!image) return Out::err("image null");

  if (output.empty() || !output.has_filename()) return Out::err("url null for " + output.string());
  bool destination_opened = false;
  // destination_opened separates the two failure messages: false means the temporary file could
  // not be made, true with a failure means writing, closing or renaming did not succeed.
  const bool written = write_png_file(*image, output, destination_opened);
  if (!destination_opened) return Out::err("destination null");
  if (!written || !std::filesystem::exists(output, ec)) return Out::err("finalize failed");
  return Out::ok(Unit{});
}

Result<std::string, std::string> cached_icon_uri(const std::filesystem::path& bundle,
                                                 const std::filesystem::path& dir,
                                                 std::uint32_t icon_size) {
  using Out = Result<std::string, std::string>;
  // A URL of a lossily converted path would name another file, so such bundles are not converted.
  if (!is_valid_utf8(bundle.native())) return Out::err("bundle path is not valid UTF-8");
  const std::filesystem::path output = dir / icon_cache_file_name(bundle);
  // A file of the right name is reused only when this user wrote it; anything else there is
  // replaced.
  if (is_own_regular_file(output)) return Out::ok(file_url(output));

  const Result<std::filesystem::path, std::string> icon = find_bundle_icon_file(bundle);
  if (!icon) return Out::err(icon.error());
  const Result<Unit, std::string> written = write_icon_png(icon.value(), output, icon_size);
  if (!written) return Out::err(written.error());
  return Out::ok(file_url(output));
}

}  // namespace kestrune::core
