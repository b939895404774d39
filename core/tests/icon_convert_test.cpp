/*
 * Tests the icon conversion core: SipHash-1-3 reference vectors, file URL percent-encoding, cache
 * file naming from a bundle path and its modification time, icon lookup through Info.plist, and
 * ICNS decoding to PNG. Each fixture is built in memory by the testing helpers, written into a
 * TempDir, and run through the public functions. write_icon_png, best_image_index and
 * IconImageSource are checked for which representation wins, the exact error strings on failure,
 * and surviving corrupted input. cached_icon_uri is checked for converting once and then reusing
 * the named file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "icon_fixtures.h"
#include "icons_convert.h"
#include "siphash.h"

namespace kestrune::core {
namespace {

using testing::Bytes;
using testing::TempDir;

// Byte i holds i truncated to eight bits, so lengths past 256 would wrap to 00 again.
Bytes counting_message(std::size_t length) {
  Bytes message(length);
  for (std::size_t i = 0; i < length; ++i) message[i] = static_cast<std::uint8_t>(i);
  return message;
}

TEST(SipHash13, MatchesReferenceVectorsWithZeroKey) {
  // Reference SipHash-1-3 values for the messages 00 01 02 ... of each length under the all-zero
  // key.
  const std::uint64_t expected[] = {
      0xd1fba762150c532cULL, 0x68a914128e01e473ULL, 0x010bac45c41e3669ULL, 0x4d4c9a4a8ef6e0adULL,
      0x7cc43f98813e4dbdULL, 0x5abe2169dff36275ULL, 0xe3c25f87624f1cdbULL, 0x2f098ab0c751325aULL,
      0xead411e67ebe2eeaULL, 0x75927f9d95124362ULL, 0xaf9f77a65ab51a1dULL, 0xfe64ce8b6617fcffULL,
      0xa6baf4fb0f9fe1c2ULL, 0xa0cf3211850f8e0dULL, 0x7f86049379fbfe67ULL, 0xf30eb725bb91c9eaULL,
      0x8972188433a5c5b7ULL, 0x4883c49a2c009c1dULL, 0xadc2c0b63044067dULL, 0x091f4a3329f87d19ULL,
      0x639e355ae68c0100ULL, 0xb17bef2cb5213239ULL, 0xf8aeb1066236ccfeULL, 0x37332b1389daa4ffULL,
      0x31185a47af932f3aULL,
  };
  // Covers every message length from empty to 24 bytes, so both the empty input and inputs ending
  // mid-word are exercised; SCOPED_TRACE labels a failure with its length.
  for (std::size_t length = 0; length < std::size(expected); ++length) {
    SCOPED_TRACE(length);
    EXPECT_EQ(siphash13(0, 0, counting_message(length)), expected[length]);
  }
}

// Only ASCII letters, digits, '-', '.', '_', '~' and the '/' separators pass through unchanged;
// every other byte is percent-encoded, and invalid UTF-8 is replaced by the three-byte U+FFFD
// sequence before encoding.
TEST(FileUrl, EncodesEverythingButUnreservedCharacters) {
  struct Case {
    const char* name;
    std::string path;
    std::string url;
  };
  const Case cases[] = {
      {"blank", "/Applications/My App.app", "file:///Applications/My%20App.app"},
      {"e acute", "/Users/ren\xC3\xA9/Caf\xC3\xA9.app", "file:///Users/ren%C3%A9/Caf%C3%A9.app"},
      {"unreserved", "/a-b.c_d~e/F9", "file:///a-b.c_d~e/F9"},
      {"reserved", "/x?y#z%&+:@;=,!'()*[]$",
       "file:///x%3Fy%23z%25%26%2B%3A%40%3B%3D%2C%21%27%28%29%2A%5B%5D%24"},
      {"invalid byte replaced", "/bad\xFF.app", "file:///bad%EF%BF%BD.app"},
      {"cut sequence replaced once", "/cut\xE2\x82.app", "file:///cut%EF%BF%BD.app"},
      {"empty", "", "file://"},
  };
  // The "cut sequence" case shows that a truncated multi-byte prefix yields one replacement, not
  // one per byte, and an empty path yields just the scheme with its two slashes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(file_url(c.path), c.url);
  }
}

// The expected name is the 16-hex-digit SipHash of the path bytes plus a 0xFF byte, a dash, the
// 16-hex-digit modification time in seconds, and ".png".
TEST(IconCacheFileName, IsPathHashAndModificationTimeInHex) {
  TempDir temp;
  const std::filesystem::path bundle = temp.path() / "Foo.app";
  std::filesystem::create_directories(bundle);
  // Access and modification times are both pinned, so the expected time field is fixed: 1700000000
  // in hex is 6553f100, zero-padded to 000000006553f100.
  const timeval times[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(::utimes(bundle.c_str(), times), 0);

  Bytes hashed(bundle.native().begin(), bundle.native().end());
  // The hash input is the native path bytes followed by a single 0xFF, mirroring what
  // icon_cache_file_name is expected to hash.
  hashed.push_back(0xFF);
  char expected_hash[17];
  std::snprintf(expected_hash, sizeof expected_hash, "%016llx",
                static_cast<unsigned long long>(siphash13(0, 0, hashed)));

  EXPECT_EQ(icon_cache_file_name(bundle), std::string(expected_hash) + "-000000006553f100.png");
  // A path that does not exist still gets a name; its time field is all zeros instead of an error.
  const std::string missing = icon_cache_file_name(temp.path() / "Gone.app");
  EXPECT_TRUE(missing.ends_with("-0000000000000000.png")) << missing;
  // 16 hash digits, one dash, 16 time digits and ".png" give 37 characters.
  EXPECT_EQ(missing.size(), 16u + 1 + 16 + 4);
  // The hash depends on the path, so a different bundle name must not share the first bundle's
  // hash prefix.
  EXPECT_NE(missing.substr(0, 16), std::string(expected_hash));
}

// The CFBundleIconFile value names a file in Contents/Resources; ".icns" is appended unless the
// value already ends with exactly ".icns".
TEST(FindBundleIconFile, ReadsTheIconNameFromXmlAndBinaryPlists) {
  struct Case {
    const char* name;
    bool binary;
    std::string value;
    std::string file;
  };
  const Case cases[] = {
      {"xml, name without extension", false, "AppIcon", "AppIcon.icns"},
      {"xml, name with extension", false, "AppIcon.icns", "AppIcon.icns"},
      {"binary, name without extension", true, "Tool", "Tool.icns"},
      {"binary, name with extension", true, "Tool.icns", "Tool.icns"},
      {"upper-case extension is not the extension", false, "Odd.ICNS", "Odd.ICNS.icns"},
  };
  // Each case gets a fresh TempDir, so no Info.plist or icon leaks between cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    const std::filesystem::path bundle = temp.path() / "App.app";
    const std::vector<std::pair<std::string, std::string>> entries{{"CFBundleIconFile", c.value}};
    if (c.binary) {
      testing::write_file(bundle / "Contents/Info.plist", testing::binary_plist(entries));
    } else {
      testing::write_text(bundle / "Contents/Info.plist", testing::xml_plist(entries));
    }
    // The icon is written under the expected file name, so lookup succeeds only if the name was
    // derived correctly.
    testing::write_file(bundle / "Contents/Resources" / c.file, testing::five_size_icns());
    const auto found = find_bundle_icon_file(bundle);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found.value(), bundle / "Contents/Resources" / c.file);
  }
}

// Every case must fail with a non-empty error message, whether the plist is absent, malformed, of
// the wrong shape, or names a missing or out-of-place icon.
TEST(FindBundleIconFile, FailsOnBrokenBundles) {
  struct Case {
    const char* name;
    std::optional<std::string> plist;  // absent: no Info.plist at all
    bool icon_present;
  };
  const Case cases[] = {
      {"no Info.plist", std::nullopt, true},
      {"no CFBundleIconFile", testing::xml_plist({{"CFBundleName", "App"}}), true},
      {"root is an array",
       "<?xml version=\"1.0\"?><plist "
       "version=\"1.0\"><array><string>AppIcon</string></array></plist>",
       true},
      {"value is not a string",
       "<?xml version=\"1.0\"?><plist "
       "version=\"1.0\"><dict><key>CFBundleIconFile</key><integer>7</integer></dict></plist>",
       true},
      {"not a property list", "this is not a plist \x01\x02", true},
      {"truncated xml", testing::xml_plist({{"CFBundleIconFile", "AppIcon"}}).substr(0, 120), true},
      {"icon file missing", testing::xml_plist({{"CFBundleIconFile", "AppIcon"}}), false},
      {"name leaves Resources", testing::xml_plist({{"CFBundleIconFile", "../Resources/AppIcon"}}),
       true},
  };
  // Contents is always created, so the failures come from the plist or icon and not from a missing
  // directory.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    const std::filesystem::path bundle = temp.path() / "App.app";
    std::filesystem::create_directories(bundle / "Contents");
    // A case with no plist string leaves Contents/Info.plist absent entirely.
    if (c.plist) testing::write_text(bundle / "Contents/Info.plist", *c.plist);
    // AppIcon.icns exists in most cases, so "name leaves Resources" fails even though its relative
    // path would reach that real file.
    if (c.icon_present)
      testing::write_file(bundle / "Contents/Resources/AppIcon.icns", testing::five_size_icns());
    const auto found = find_bundle_icon_file(bundle);
    EXPECT_FALSE(found);
    if (!found) {
      EXPECT_FALSE(found.error().empty());
    }
  }
}

// Assembles a JPEG 2000 element payload of the given edge through the ICNS library.
Bytes jpeg2000_payload(std::uint32_t edge) {
  // The image is zeroed before icns_init_image so icns_free_image never sees uninitialised
  // pointers if init fails part way.
  icns_image_t image;
  std::memset(&image, 0, sizeof image);
  // Four channels of eight bits each, so imageData holds edge × edge × 4 bytes.
  if (icns_init_image(edge, edge, 4, 8, &image) != ICNS_STATUS_OK) return {};
  const std::uint32_t colour = testing::colour_for_edge(edge);
  // Every pixel gets the same edge-specific colour; the pixel is copied as four raw bytes.
  for (std::size_t i = 0; i < image.imageDataSize; i += 4)
    std::memcpy(image.imageData + i, &colour, 4);
  icns_size_t size = 0;
  icns_byte_t* data = nullptr;
  const int status = icns_image_to_jp2(&image, &size, &data);
  icns_free_image(&image);
  // An empty Bytes signals failure to the caller; icns_bytes then wraps an empty ic09 element.
  if (status != ICNS_STATUS_OK || data == nullptr) return {};
  // The encoder's buffer is copied into Bytes, then released with std::free.
  Bytes out(data, data + size);
  std::free(data);
  return out;
}

// A 16-pixel uncompressed ARGB bitmap with its 8-bit mask, the older packed element pair.
std::vector<std::pair<std::string, Bytes>> packed_16_elements() {
  Bytes argb;
  // 256 pixels of four bytes each: ff 10 20 30.
  for (int i = 0; i < 16 * 16; ++i) argb.insert(argb.end(), {0xff, 0x10, 0x20, 0x30});
  // The mask gives each of the 256 pixels the value 0x80, which shows up as the first byte of the
  // expected pixel 0x80302010 in place of the bitmap's 0xff.
  return {{"is32", argb}, {"s8mk", Bytes(16 * 16, 0x80)}};
}

// One parameter set: the ICNS bytes, the edge the chosen representation must have, and optionally
// its first pixel.
struct WriteCase {
  const char* name;
  Bytes icns;
  std::uint32_t edge;
  std::optional<std::uint32_t> pixel;  // expected first pixel, when the fixture fixes it
};

class WriteIconPng : public ::testing::TestWithParam<WriteCase> {};

// Requests 128 pixels and checks that the PNG keeps the chosen representation's own edge instead
// of scaling it to 128.
TEST_P(WriteIconPng, WritesTheClosestRepresentationAtItsOwnSize) {
  const WriteCase& c = GetParam();
  TempDir temp;
  const std::filesystem::path icon = temp.path() / "in.icns";
  // The cache/v1 directories do not exist yet, so write_icon_png must create the parent path.
  const std::filesystem::path output = temp.path() / "cache/v1/out.png";
  testing::write_file(icon, c.icns);

  const auto written = write_icon_png(icon, output, 128);
  ASSERT_TRUE(written) << written.error();
  const auto image = testing::read_png_file(output);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, c.edge);
  EXPECT_EQ(image->height, c.edge);
  if (c.pixel) {
    EXPECT_EQ(testing::first_pixel(*image), *c.pixel);
  }

  // No temporary file is left beside the output.
  std::size_t files = 0;
  // Counting directory entries catches any temporary file left by a write-then-rename step.
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(output.parent_path()))
    ++files;
  EXPECT_EQ(files, 1u);
}

// Case names become test name suffixes through the lambda, so each must be a valid identifier.
INSTANTIATE_TEST_SUITE_P(
    Icns, WriteIconPng,
    ::testing::Values(
        WriteCase{"five_png_sizes", testing::five_size_icns(), 128, testing::colour_for_edge(128)},
        WriteCase{"tie_takes_the_first",
                  testing::icns_bytes({{"ic07", testing::square_png(100)},
                                       {"ic08", testing::square_png(156)}}),
                  100, testing::colour_for_edge(100)},
        WriteCase{"corrupt_element_skipped",
                  testing::icns_bytes({{"ic07", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n',
                                                      0, 0, 0}},
                                       {"icp5", testing::square_png(32)},
                                       {"TOC ", Bytes(8, 0)}}),
                  32, testing::colour_for_edge(32)},
        WriteCase{"jpeg2000_element", testing::icns_bytes({{"ic09", jpeg2000_payload(64)}}), 64,
                  std::nullopt},
        WriteCase{"packed_bitmap_with_mask", testing::icns_bytes(packed_16_elements()), 16,
                  0x80302010u}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// Source failures report "image source null", while a readable file with no decodable image
// reports "no bitmap representation"; in every case no output file may exist.
TEST(WriteIconPngErrors, ReportsWhyNothingWasWritten) {
  Bytes truncated = testing::five_size_icns();
  truncated.resize(truncated.size() / 2);
  // Offset 15 is the lowest byte of the first element's big-endian length, after the 8-byte file
  // header and the 4-byte element type.
  Bytes bad_element = testing::icns_bytes({{"ic07", testing::square_png(128)}});
  bad_element[8 + 7] = 0xff;  // element length now runs past the file
  // Both packed elements are far shorter than a 16-pixel bitmap or mask needs.
  Bytes short_packed = testing::icns_bytes({{"is32", Bytes(3, 0)}, {"s8mk", Bytes(10, 0)}});

  struct Case {
    const char* name;
    std::optional<Bytes> icns;
    std::string error;
  };
  const Case cases[] = {
      {"missing file", std::nullopt, "image source null"},
      {"truncated file", truncated, "image source null"},
      {"element past the end", bad_element, "image source null"},
      {"not an icns file", testing::square_png(32), "image source null"},
      {"short packed element", short_packed, "image source null"},
      {"empty family", testing::icns_bytes({}), "no bitmap representation"},
      {"only undecodable elements",
       testing::icns_bytes(
           {{"ic07", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 1, 2}},
            {"ic09", Bytes{0, 0, 0, 0x0c, 'j', 'P', ' ', ' ', '\r', '\n', 0x87, '\n', 9}},
            {"icnV", Bytes{0, 0, 0, 0}}}),
       "no bitmap representation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    const std::filesystem::path icon = temp.path() / "in.icns";
    if (c.icns) testing::write_file(icon, *c.icns);
    const auto written = write_icon_png(icon, temp.path() / "out/x.png", 128);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), c.error);
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "out/x.png"));
  }
}

// A regular file sits where the output's parent directory must go, so the destination cannot be
// created.
TEST(WriteIconPngErrors, UnwritableDestination) {
  TempDir temp;
  const std::filesystem::path icon = temp.path() / "in.icns";
  testing::write_file(icon, testing::five_size_icns());
  testing::write_text(temp.path() / "blocker", "a file where the directory should be");
  const auto written = write_icon_png(icon, temp.path() / "blocker/x.png", 128);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "destination null");
}

// The FIFOs have no writer, so this test finishes only if reading them fails instead of waiting.
TEST(WriteIconPngErrors, PipesInPlaceOfFilesFailWithoutBlocking) {
  TempDir temp;
  const std::filesystem::path bundle = temp.path() / "Piped.app";
  std::filesystem::create_directories(bundle / "Contents/Resources");
  ASSERT_EQ(::mkfifo((bundle / "Contents/Info.plist").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((bundle / "Contents/Resources/AppIcon.icns").c_str(), 0600), 0);

  EXPECT_FALSE(find_bundle_icon_file(bundle));
  const auto written =
      write_icon_png(bundle / "Contents/Resources/AppIcon.icns", temp.path() / "x.png", 128);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "image source null");
}

// Distance is |larger edge − requested edge|; undecodable elements are counted by image_count but
// never chosen.
TEST(BestImageIndex, PicksTheSmallestDistanceAndSkipsUndecodable) {
  const auto source = IconImageSource::from_bytes(
      testing::icns_bytes({{"ic08", testing::square_png(256)},
                           {"ic07", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 7}},
                           {"ic09", testing::png_bytes(40, 200, 0)},
                           {"icp5", testing::square_png(32)}}));
  ASSERT_TRUE(source);
  EXPECT_EQ(source->image_count(), 4u);
  EXPECT_EQ(best_image_index(*source, 128), 2);  // 200 is the larger edge of 40 x 200: distance 72
  // For 16 the distances are 240, 184 and 16, so index 3 wins.
  EXPECT_EQ(best_image_index(*source, 16), 3);
  // For 1024 the distances are 768, 824 and 992, so index 0 wins.
  EXPECT_EQ(best_image_index(*source, 1024), 0);
  const auto empty = IconImageSource::from_bytes(testing::icns_bytes({}));
  ASSERT_TRUE(empty);
  // A family with no elements yields -1 rather than an index.
  EXPECT_EQ(best_image_index(*empty, 128), -1);
}

// Covers PNG, packed bitmap with mask, and JPEG 2000 elements, so each decoder sees corrupted
// input.
TEST(IconImageSourceRobustness, CorruptedFilesNeverCrashTheDecoders) {
  // Byte flips anywhere past the file header, into element headers and payloads of every encoding.
  const Bytes fixtures[] = {
      testing::icns_bytes({{"icp5", testing::square_png(32)}, {"ic07", testing::square_png(128)}}),
      testing::icns_bytes(packed_16_elements()),
      testing::icns_bytes({{"ic09", jpeg2000_payload(32)}}),
  };
  // A fixed seed makes every run flip the same bytes, so a failure can be reproduced.
  std::mt19937 random(20261214);
  for (const Bytes& fixture : fixtures) {
    // More than 16 bytes guarantees mutated.size() − 8 is non-zero, so the modulo below is
    // defined.
    ASSERT_GT(fixture.size(), 16u);
    for (int round = 0; round < 400; ++round) {
      Bytes mutated = fixture;
      const int flips = 1 + static_cast<int>(random() % 8);
      for (int f = 0; f < flips; ++f) {
        // Positions start at 8, leaving the file magic and total length intact so most mutations
        // reach element parsing.
        const std::size_t at = 8 + random() % (mutated.size() - 8);
        mutated[at] = static_cast<std::uint8_t>(random());
      }
      const auto source = IconImageSource::from_bytes(mutated);
      // A source that refuses the mutated bytes is acceptable; only crashes or inconsistent images
      // fail.
      if (!source) continue;
      for (std::size_t i = 0; i < source->image_count(); ++i) {
        const auto image = source->create_image(i);
        if (image) {
          // A decoded image must carry exactly four bytes per pixel.
          EXPECT_EQ(image->rgba.size(), std::size_t{image->width} * image->height * 4);
        }
      }
      // The result is ignored; the call only has to return without crashing on a mutated source.
      best_image_index(*source, 128);
    }
  }
}

// Overwrites the 32-bit big-endian value at `at`.
void patch_be32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  // Byte i takes bits 31..24, 23..16, 15..8 and 7..0 in turn; the caller must ensure at + 4 is
  // within bounds.
  for (int i = 0; i < 4; ++i)
    bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// Returns haystack.size() when the needle is absent, which the callers check with ASSERT_LT.
std::size_t find_bytes(const Bytes& haystack, const Bytes& needle) {
  return static_cast<std::size_t>(
      std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) -
      haystack.begin());
}

// Dimensions are inflated either in the JP2 header box or in the codestream's SIZ segment; both
// must be refused before decoding.
TEST(IconImageSourceRobustness, JpegTwoThousandClaimingAGiantImageIsNotDecoded) {
  const Bytes payload = jpeg2000_payload(32);
  // After the "ihdr" type come the height and then the width, each four bytes big-endian.
  const std::size_t ihdr = find_bytes(payload, Bytes{'i', 'h', 'd', 'r'});
  // The SOC marker FF4F is followed by SIZ; the image width (Xsiz) starts at offset 8 and the
  // height (Ysiz) at offset 12 from SOC.
  const std::size_t siz = find_bytes(payload, Bytes{0xff, 0x4f, 0xff, 0x51});
  ASSERT_LT(ihdr, payload.size());
  ASSERT_LT(siz, payload.size());

  Bytes giant_header = payload;
  patch_be32(giant_header, ihdr + 4, 60000);
  patch_be32(giant_header, ihdr + 8, 60000);
  Bytes giant_codestream = payload;  // the header box still says 32 x 32
  patch_be32(giant_codestream, siz + 8, 60000);
  patch_be32(giant_codestream, siz + 12, 60000);

  for (const Bytes& bytes : {giant_header, giant_codestream}) {
    const auto source = IconImageSource::from_bytes(testing::icns_bytes({{"ic09", bytes}}));
    ASSERT_TRUE(source);
    ASSERT_EQ(source->image_count(), 1u);
    // The element is still counted, but creating its image must fail.
    EXPECT_FALSE(source->create_image(0));
  }
  const auto intact = IconImageSource::from_bytes(testing::icns_bytes({{"ic09", payload}}));
  ASSERT_TRUE(intact);
  // The unpatched payload decodes, so the failures above come from the patched sizes alone.
  EXPECT_TRUE(intact->create_image(0));
}

// The URL must point at the file named by icon_cache_file_name inside the given directory.
TEST(CachedIconUri, ConvertsOnceThenReusesTheFile) {
  TempDir temp;
  const std::filesystem::path bundle =
      testing::make_bundle(temp.path(), "My App", "AppIcon", testing::five_size_icns());
  const std::filesystem::path dir = temp.path() / "v1";

  const auto first = cached_icon_uri(bundle, dir, 128);
  ASSERT_TRUE(first) << first.error();
  const std::filesystem::path output = dir / icon_cache_file_name(bundle);
  EXPECT_EQ(first.value(), file_url(output));
  EXPECT_TRUE(std::filesystem::is_regular_file(output));

  // With the icon gone, only the existing file can answer.
  std::filesystem::remove_all(bundle / "Contents/Resources");
  // Without Resources no conversion is possible, so this success can only come from the file
  // already written.
  const auto second = cached_icon_uri(bundle, dir, 128);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second.value(), first.value());
}

// The bundle has no plist or icon, so any attempt to convert would fail; success shows the
// existing name is returned without reading its content.
TEST(CachedIconUri, ReusesAnExistingFileWithoutImageWork) {
  TempDir temp;
  const std::filesystem::path bundle = temp.path() / "Empty.app";  // no Info.plist, no icon
  std::filesystem::create_directories(bundle);
  const std::filesystem::path dir = temp.path() / "v1";
  testing::write_text(dir / icon_cache_file_name(bundle), "not even a png");
  const auto uri = cached_icon_uri(bundle, dir, 128);
  ASSERT_TRUE(uri) << uri.error();
  EXPECT_EQ(uri.value(), file_url(dir / icon_cache_file_name(bundle)));
}

// The path's final component contains a byte that is not valid UTF-8.
TEST(CachedIconUri, RefusesBundlePathsThatAreNotUtf8) {
  TempDir temp;
  const std::filesystem::path bundle = testing::make_bundle(temp.path(), std::string("Bad\xFF"),
                                                            "AppIcon", testing::five_size_icns());
  const auto uri = cached_icon_uri(bundle, temp.path() / "v1", 128);
  // The call must fail and leave no cache file behind.
  EXPECT_FALSE(uri);
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "v1" / icon_cache_file_name(bundle)));
}

}  // namespace
}  // namespace kestrune::core
