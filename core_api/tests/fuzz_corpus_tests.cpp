// Replays the checked-in fuzz corpus through the same decode path the fuzzer drives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "dispatch_fuzz_input.h"

namespace {

TEST(FuzzCorpus, EveryInputDecodesOrFailsCleanly) {
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(KESTRUNE_FUZZ_CORPUS_DIR)) {
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream file(entry.path(), std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                    std::istreambuf_iterator<char>());
    kestrune::wire::fuzz_dispatch_input(bytes.data(), bytes.size());
    ++replayed;
  }
  EXPECT_GE(replayed, 20);
}

}  // namespace
