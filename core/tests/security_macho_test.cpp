/*
 * Builds small Mach-O headers in memory, writes each to a file in a per-process temporary
 * directory, and checks what read_cpu_types and architecture_text report for it. Thin headers give
 * one CPU type, and universal headers give each listed type once, in order. Files that are short,
 * empty, missing, a directory or not Mach-O give no types, and their text falls back to
 * host_architecture(). arch_name is checked on raw CPU type values without any file.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "security/macho.h"

namespace kestrune::core {
namespace {

constexpr std::uint32_t ARM64 = 0x0100000C;
constexpr std::uint32_t X86_64 = 0x01000007;

// Writes the four bytes of v lowest first, which is the byte order thin() uses.
void le32(std::vector<unsigned char>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
// Writes the four bytes of v highest first, which is the byte order universal() uses.
void be32(std::vector<unsigned char>& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Three little-endian words (magic, cputype, a zero subtype) make 12 bytes, padded with zeros to
// 64 bytes.
std::vector<unsigned char> thin(std::uint32_t magic, std::uint32_t cputype) {
  std::vector<unsigned char> bytes;
  le32(bytes, magic);
  le32(bytes, cputype);
  le32(bytes, 0);  // cpusubtype
  bytes.resize(64, 0);
  return bytes;
}

// A universal header announcing `announced` entries, of which `types` are present.
std::vector<unsigned char> universal(std::uint32_t announced,
                                     const std::vector<std::uint32_t>& types,
                                     const std::vector<std::uint32_t>& subtypes = {}) {
  // Each present entry takes five big-endian words: type, subtype (0 past the end of subtypes),
  // then the fixed values 4096 * (i + 1), 4096 and 12. No architecture data follows, so the
  // expected results come from the header alone.
  std::vector<unsigned char> bytes;
  be32(bytes, 0xCAFEBABE);
  be32(bytes, announced);
  for (std::size_t i = 0; i < types.size(); ++i) {
    be32(bytes, types[i]);
    be32(bytes, i < subtypes.size() ? subtypes[i] : 0);
    be32(bytes, 4096 * static_cast<std::uint32_t>(i + 1));
    be32(bytes, 4096);
    be32(bytes, 12);
  }
  return bytes;
}

class MachOTest : public ::testing::Test {
 protected:
  // The pid in the directory name keeps test processes running at the same time apart; TearDown
  // removes the directory with everything written into it.
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() / ("kestrune-macho-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Every case writes to the name "f", so each write replaces the previous file's contents.
  std::string write(const std::string& name, const std::vector<unsigned char>& bytes) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  std::filesystem::path dir_;
};

TEST_F(MachOTest, ReadsThinAndUniversalHeaders) {
  // Eight ARM64 entries followed by two X86_64 ones; the expected {"arm64"} shows that only the
  // first eight entries are read, so the x86_64 entries never appear.
  std::vector<std::uint32_t> nine_arm_then_x86(8, ARM64);
  nine_arm_then_x86.push_back(X86_64);
  nine_arm_then_x86.push_back(X86_64);
  const std::string script = "#!/bin/sh\necho hi\n";
  const struct {
    const char* name;
    std::vector<unsigned char> bytes;
    std::vector<std::string> types;
    std::string text;
  } cases[] = {
      {"thin arm64", thin(0xFEEDFACF, ARM64), {"arm64"}, "arm64"},
      {"thin x86_64", thin(0xFEEDFACF, X86_64), {"x86_64"}, "x86_64"},
      {"thin 32-bit i386", thin(0xFEEDFACE, 7), {"i386"}, "i386"},
      {"thin with another cpu", thin(0xFEEDFACF, 18), {"unknown"}, "unknown"},
      {"universal x86_64 then arm64",
       universal(2, {X86_64, ARM64}),
       {"x86_64", "arm64"},
       "universal (x86_64, arm64)"},
      {"arm64 and arm64e only", universal(2, {ARM64, ARM64}, {0, 2}), {"arm64"}, "arm64"},
      {"ten announced, eight read", universal(10, nine_arm_then_x86), {"arm64"}, "arm64"},
      {"announced more than present", universal(3, {X86_64}), {"x86_64"}, "x86_64"},
      {"shell script",
       std::vector<unsigned char>(script.begin(), script.end()),
       {},
       host_architecture()},
      {"four bytes", {0xCF, 0xFA, 0xED, 0xFE}, {}, host_architecture()},
      {"empty file", {}, {}, host_architecture()},
  };
  // SCOPED_TRACE puts the case name into any failure message, so a failing row can be told apart
  // from the others.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write("f", c.bytes);
    EXPECT_EQ(read_cpu_types(path), c.types);
    EXPECT_EQ(architecture_text(path), c.text);
  }
}

TEST_F(MachOTest, MissingOrEmptyPathGivesTheHostArchitecture) {
  EXPECT_TRUE(read_cpu_types("").empty());
  EXPECT_TRUE(read_cpu_types((dir_ / "missing").string()).empty());
  EXPECT_EQ(architecture_text((dir_ / "missing").string()), host_architecture());
  // A path that exists but is a directory falls back to the host architecture just as a missing
  // file does.
  EXPECT_EQ(architecture_text(dir_.string()), host_architecture());  // a directory
#if defined(__x86_64__)
  // On hosts other than these two, host_architecture() is only compared against itself in the
  // cases above.
  EXPECT_EQ(host_architecture(), "x86_64");
#elif defined(__aarch64__)
  EXPECT_EQ(host_architecture(), "arm64");
#endif
}

TEST(ArchNameTest, NamesCpuTypes) {
  // 0x01000107 and 0x0100010C still give "x86_64" and "arm64", while 12 without the 0x01000000 bit
  // gives "arm". Values 18 and 0 give "unknown".
  const std::pair<std::uint32_t, const char*> cases[] = {
      {ARM64, "arm64"},      {X86_64, "x86_64"}, {0x01000107, "x86_64"}, {7, "i386"},
      {0x0100010C, "arm64"}, {12, "arm"},        {18, "unknown"},        {0, "unknown"}};
  for (const auto& [type, name] : cases) {
    SCOPED_TRACE(type);
    EXPECT_EQ(arch_name(type), name);
  }
}

}  // namespace
}  // namespace kestrune::core
