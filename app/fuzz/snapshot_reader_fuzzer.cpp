// The libFuzzer entry over the snapshot document reader, with the JSON tree reader as the oracle.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "app/fuzz/snapshot_reader_oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArrayView text(data, static_cast<qsizetype>(size));
  const kestrune::app::fuzz::ReaderVerdict verdict = kestrune::app::fuzz::judgeDirectReader(text);
  if (verdict.difference) {
    std::fprintf(stderr, "direct reader differs from the tree: %s\n", verdict.difference->c_str());
    std::abort();
  }
  return 0;
}
