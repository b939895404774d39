/*
 * Reports which processor architectures an executable holds by reading the first bytes of its file
 * with stdio. read_cpu_types opens the file, reads an 8-byte header and branches on its magic
 * word: a thin Mach-O yields one name from its cputype, and a universal file yields one name per
 * listed slice. arch_name turns each cputype into a label, and architecture_text joins the labels
 * or falls back to host_architecture when none were read.
 */
#include "security/macho.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace kestrune::core {
namespace {

constexpr std::uint32_t MH_MAGIC = 0xFEEDFACE;
constexpr std::uint32_t MH_MAGIC_64 = 0xFEEDFACF;
constexpr std::uint32_t FAT_MAGIC = 0xCAFEBABE;
constexpr std::uint32_t CPU_ARCH_ABI64 = 0x01000000;
constexpr std::uint32_t CPU_TYPE_X86_64 = 0x01000007;
constexpr std::uint32_t CPU_TYPE_ARM64 = 0x0100000C;
// Caps how many universal slices are read, so a header claiming a huge count costs at most eight
// 20-byte reads.
constexpr std::uint32_t MAX_FAT_ENTRIES = 8;
constexpr long FAT_ENTRY_BYTES = 20;

std::uint32_t little_endian(const unsigned char* b) {
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
         std::uint32_t{b[3]} << 24;
}

std::uint32_t big_endian(const unsigned char* b) {
  return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 |
         std::uint32_t{b[3]};
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// False on a failed seek or a short read, so a truncated file ends parsing instead of using a
// partly filled buffer.
bool read_exactly(std::FILE* f, long offset, unsigned char* out, std::size_t count) {
  return std::fseek(f, offset, SEEK_SET) == 0 && std::fread(out, 1, count, f) == count;
}

}  // namespace

std::string arch_name(std::uint32_t cputype) {
  if (cputype == CPU_TYPE_ARM64) return "arm64";
  if (cputype == CPU_TYPE_X86_64) return "x86_64";
  // Fallback for cputypes other than the two exact constants: the low byte picks the family and
  // the ABI64 bit the width, so 0x00000007 gives "i386" and 0x0100000C would give "arm64".
  const bool abi64 = (cputype & CPU_ARCH_ABI64) != 0;
  switch (cputype & 0xFF) {
    case 7:
      return abi64 ? "x86_64" : "i386";
    case 12:
      return abi64 ? "arm64" : "arm";
    default:
      return "unknown";
  }
}

std::vector<std::string> read_cpu_types(const std::string& path) {
  if (path.empty()) return {};
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return {};
  unsigned char header[8];
  if (!read_exactly(file.get(), 0, header, sizeof header)) return {};

  const std::uint32_t le_magic = little_endian(header);
  // Thin headers are matched only in little-endian order; the cputype word sits at offset 4, and a
  // failed read leaves 0, which maps to "unknown".
  if (le_magic == MH_MAGIC_64 || le_magic == MH_MAGIC) {
    unsigned char types[8];
    const std::uint32_t cputype =
        read_exactly(file.get(), 4, types, sizeof types) ? little_endian(types) : 0;
    return {arch_name(cputype)};
  }
  if (big_endian(header) == FAT_MAGIC) {
    // Universal headers are big-endian: the slice count follows the magic, and each 20-byte entry
    // from offset 8 starts with its cputype; a repeated name is kept once, in file order.
    const std::uint32_t count = std::min(big_endian(header + 4), MAX_FAT_ENTRIES);
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < count; ++i) {
      unsigned char entry[FAT_ENTRY_BYTES];
      if (!read_exactly(file.get(), 8 + static_cast<long>(i) * FAT_ENTRY_BYTES, entry,
                        sizeof entry))
        break;
      std::string name = arch_name(big_endian(entry));
      if (std::find(names.begin(), names.end(), name) == names.end())
        names.push_back(std::move(name));
    }
    return names;
  }
  return {};
}

std::string architecture_text(const std::string& path) {
  const auto names = read_cpu_types(path);
  // A file that is unreadable or not Mach-O reports the host's architecture; two slices give text
  // such as "universal (x86_64, arm64)".
  if (names.empty()) return host_architecture();
  if (names.size() == 1) return names.front();
  std::string text = "universal (";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += names[i];
  }
  return text + ")";
}

std::string host_architecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "i386";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

}  // namespace kestrune::core
