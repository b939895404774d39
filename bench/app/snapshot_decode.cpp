// Decoding a 5,000-process snapshot reply into the app's models (what every poll does on the event
// loop): the first reply, and the same processes again.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QCoreApplication>
#include <QPromise>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/bridge/core_wire.h"
#include "app/repositories/impl/core_process_repository.h"
#include "app/utils/async.h"

namespace {

using namespace kestrune::app;

// Appends values in the wire format, as the core writes its replies.
struct ReplyWriter {
  std::vector<std::uint8_t> bytes;

  template <typename T>
  void put(T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i)
      bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  void f64(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    put(bits);
  }
  void text(const std::string& value) {
    put(static_cast<std::uint32_t>(value.size()));
    bytes.insert(bytes.end(), value.begin(), value.end());
  }
};

// A reply of `count` processes; those whose index is `changedFrom` plus a multiple of
// `changedEvery` use a little more CPU than in the reply with no change (`changedEvery` 0).
std::vector<std::uint8_t> snapshotReply(int count, int changedEvery = 0, int changedFrom = 0) {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> share(0.0, 400.0);
  ReplyWriter out;
  out.put<std::uint8_t>(0);
  out.put<std::uint64_t>(1700000000000ULL);
  out.text("macos");
  out.put(static_cast<std::uint32_t>(count));
  for (int i = 0; i < count; ++i) {
    const std::string app = "Worker " + std::to_string(i % 50);
    out.put<std::int32_t>(100 + i);
    out.put<std::int32_t>(
        i == 0 ? 0 : 100 + static_cast<std::int32_t>(random() % static_cast<unsigned>(i)));
    out.put<std::uint32_t>(501);
    out.text("developer");
    out.put<std::int32_t>(1);
    for (int k = 0; k < 3; ++k) out.put<std::uint64_t>(random() % 4000000000ULL);
    out.put<std::uint32_t>(static_cast<std::uint32_t>(1 + i % 40));
    out.put<std::uint32_t>(static_cast<std::uint32_t>(i % 200));
    out.put<std::int32_t>(0);
    out.put<std::int32_t>(31);
    for (int k = 0; k < 4; ++k) {
      const double value = share(random);
      const bool changed = k == 0 && changedEvery > 0 && i % changedEvery == changedFrom;
      out.f64(changed ? value + 1.0 : value);
    }
    out.put<std::uint64_t>(random() % 1000000000ULL);
    out.put<std::uint64_t>(random() % 1000000000ULL);
    out.f64(share(random));
    out.f64(0.0);
    out.put<std::uint64_t>(random() % 4000000000ULL);
    out.f64(share(random));
    out.f64(share(random));
    out.put<std::uint64_t>(static_cast<std::uint64_t>(i % 17));
    out.put<std::uint64_t>(1699990000000ULL + static_cast<std::uint64_t>(i));
    out.text("Worker Process " + std::to_string(i));
    out.text("/Applications/" + app + ".app/Contents/MacOS/Worker");
    out.text("/Applications/" + app +
             ".app/Contents/MacOS/Worker --type=renderer --lang=en-US --id=" + std::to_string(i));
    out.text("/Applications/" + app + ".app");
    const bool icon = i % 3 == 0;
    out.put<std::uint8_t>(icon ? 1 : 0);
    if (icon) out.text("file:///tmp/process-icons/v1/" + std::to_string(i % 50) + ".png");
  }
  return out.bytes;
}

void BM_DecodeSnapshotReplyIntoModels(benchmark::State& state) {
  const auto reply = snapshotReply(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    ReplyReader reader(std::span<const std::uint8_t>(reply).subspan(1));
    const auto snapshot = CoreProcessRepository::mapSnapshot(decodeProcessSnapshot(reader));
    benchmark::DoNotOptimize(snapshot->processes.data());
  }
  state.counters["bytes"] = static_cast<double>(reply.size());
}
BENCHMARK(BM_DecodeSnapshotReplyIntoModels)->Arg(5000)->Unit(benchmark::kMillisecond);

// The same processes poll after poll, as a live window sees them: the memo of the last snapshot's
// texts carries over from one decode to the next.
void BM_DecodeRepeatedSnapshotReplyIntoModels(benchmark::State& state) {
  const auto reply = snapshotReply(static_cast<int>(state.range(0)));
  SnapshotTextMemo memo;
  {
    ReplyReader first(std::span<const std::uint8_t>(reply).subspan(1));
    (void)decodeProcessSnapshot(first, memo);
  }
  for (auto _ : state) {
    ReplyReader reader(std::span<const std::uint8_t>(reply).subspan(1));
    const auto snapshot = CoreProcessRepository::mapSnapshot(decodeProcessSnapshot(reader, memo));
    benchmark::DoNotOptimize(snapshot->processes.data());
  }
  state.counters["bytes"] = static_cast<double>(reply.size());
}
BENCHMARK(BM_DecodeRepeatedSnapshotReplyIntoModels)->Arg(5000)->Unit(benchmark::kMillisecond);

// A desktop at rest: between two polls one process in twenty changed (alternately the change and
// its return), the others send the same bytes. With argument 1 the records of unchanged processes
// are handed on from the last poll; with 0 every record is built again.
void BM_DecodeRestingSnapshotReplyIntoModels(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::array<std::vector<std::uint8_t>, 2> replies;
  replies[0] = snapshotReply(count, 20, 0);
  replies[1] = snapshotReply(count);
  const bool handOn = state.range(1) != 0;
  SnapshotTextMemo memo;
  std::vector<ProcessRecordPtr> previous;
  std::size_t next = 0;
  const auto decode = [&replies, &next, &memo, &previous, handOn]() -> ProcessSnapshotPtr {
    ReplyReader reader(std::span<const std::uint8_t>(replies[next++ % 2]).subspan(1));
    ProcessSnapshotDto dto = decodeProcessSnapshot(reader, memo);
    const auto snapshot = handOn ? CoreProcessRepository::mapSnapshot(std::move(dto), previous)
                                 : CoreProcessRepository::mapSnapshot(std::move(dto));
    previous = snapshot->processes;
    return snapshot;
  };
  (void)decode();
  for (auto _ : state) {
    const auto snapshot = decode();
    benchmark::DoNotOptimize(snapshot->processes.data());
  }
}
BENCHMARK(BM_DecodeRestingSnapshotReplyIntoModels)
    ->Args({5000, 0})
    ->Args({5000, 1})
    ->Unit(benchmark::kMillisecond);

// A decoded reply on its way from the bridge to the models, as the repository chains it: the
// reply's future completed on the event loop, then read and mapped. With argument 0 the value
// passes as it used to, through a continuation that returns the reply's future (whose value is
// copied on to the continuation's own) and a copy taken out of that; with 1 it is moved out of the
// reply's future by its one reader.
void BM_HandOverSnapshotReply(benchmark::State& state) {
  const auto reply = snapshotReply(static_cast<int>(state.range(0)));
  const bool moved = state.range(1) != 0;
  SnapshotTextMemo memo;
  {
    ReplyReader first(std::span<const std::uint8_t>(reply).subspan(1));
    (void)decodeProcessSnapshot(first, memo);
  }
  QObject context;
  // The records handed on: the last snapshot's, held as a copy of its list (as they used to be) or
  // with the snapshot itself.
  std::vector<ProcessRecordPtr> previous;
  ProcessSnapshotPtr last;
  const auto decoded = [&]() {
    auto promise = std::make_shared<QPromise<ProcessSnapshotDto>>();
    promise->start();
    QFuture<ProcessSnapshotDto> future = promise->future();
    ReplyReader reader(std::span<const std::uint8_t>(reply).subspan(1));
    promise->addResult(decodeProcessSnapshot(reader, memo));
    promise->finish();
    return future;
  };
  const auto map = [&previous, &last, moved](ProcessSnapshotDto dto) {
    if (moved) {
      static const std::vector<ProcessRecordPtr> kNone;
      last = CoreProcessRepository::mapSnapshot(std::move(dto), last ? last->processes : kNone);
      return last;
    }
    ProcessSnapshotPtr snapshot = CoreProcessRepository::mapSnapshot(std::move(dto), previous);
    previous = snapshot->processes;
    return snapshot;
  };
  for (auto _ : state) {
    QFuture<ProcessSnapshotPtr> mapped;
    if (moved) {
      mapped = async::whenFinished(async::ready(), &context, [&](const QFuture<void>&) {
        return async::whenFinished(decoded(), &context,
                                   [&](const QFuture<ProcessSnapshotDto>& done) {
                                     return map(async::takeOnlyResult(done));
                                   });
      });
    } else {
      const auto pending = async::then(async::ready(), &context, [&] { return decoded(); });
      mapped = async::whenFinished(pending, &context, [&](const QFuture<ProcessSnapshotDto>& done) {
        return map(async::takeResult(done));
      });
    }
    while (!mapped.isFinished()) QCoreApplication::processEvents();
    benchmark::DoNotOptimize(mapped.result()->processes.data());
  }
}
BENCHMARK(BM_HandOverSnapshotReply)
    ->Args({5000, 0})
    ->Args({5000, 1})
    ->Unit(benchmark::kMillisecond);

// Heap bytes per process held between polls by the decoder's memo and by the app's records.
void BM_DecodeMemory(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const auto reply = snapshotReply(count);
  for (auto _ : state) {
    const std::size_t start = mallinfo2().uordblks;
    auto memo = std::make_unique<SnapshotTextMemo>();
    {
      ReplyReader reader(std::span<const std::uint8_t>(reply).subspan(1));
      (void)decodeProcessSnapshot(reader, *memo);
    }
    const std::size_t memoBytes = mallinfo2().uordblks - start;
    ProcessSnapshotPtr snapshot;
    {
      // The next poll: the same processes, mapped into records that share the memo's texts.
      ReplyReader reader(std::span<const std::uint8_t>(reply).subspan(1));
      snapshot = CoreProcessRepository::mapSnapshot(decodeProcessSnapshot(reader, *memo));
    }
    const std::size_t all = mallinfo2().uordblks - start;
    // The records' texts are shared with the memo's: they count with the memo.
    state.counters["memo_bytes_per_process"] = static_cast<double>(memoBytes) / count;
    state.counters["record_bytes_per_process"] =
        static_cast<double>(all) / count - static_cast<double>(memoBytes) / count;
  }
}
BENCHMARK(BM_DecodeMemory)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // KESTRUNE_BENCH_POLLS=<n> adds the repeated and the resting decode of 5,000 processes at exactly
  // n iterations, so that instruction counts of two builds compare poll for poll.
  if (const char* polls = std::getenv("KESTRUNE_BENCH_POLLS")) {
    const auto count = static_cast<benchmark::IterationCount>(std::atoll(polls));
    benchmark::RegisterBenchmark("BM_DecodeRepeatedFixed", BM_DecodeRepeatedSnapshotReplyIntoModels)
        ->Arg(5000)
        ->Iterations(count)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_DecodeRestingFixed", BM_DecodeRestingSnapshotReplyIntoModels)
        ->Args({5000, 1})
        ->Iterations(count)
        ->Unit(benchmark::kMillisecond);
    for (int moved : {0, 1}) {
      benchmark::RegisterBenchmark(moved ? "BM_HandOverMovedFixed" : "BM_HandOverCopiedFixed",
                                   BM_HandOverSnapshotReply)
          ->Args({5000, moved})
          ->Iterations(count)
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
