#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "wire/reply.h"
#include "wire/transfer.h"
#include "wire/transfer_codec.h"
#include "wire/wire_codec.h"

namespace kestrune::app::testing {

// The controls of the stand-in core library that the tests build.
class FakeCore {
 public:
  FakeCore() {
    handle_ = dlopen(KESTRUNE_FAKE_CORE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw std::runtime_error(dlerror());
    setReply_ = reinterpret_cast<SetReply>(dlsym(handle_, "fake_core_set_reply"));
    setHash_ = reinterpret_cast<SetHash>(dlsym(handle_, "fake_core_set_content_hash"));
    lastCall_ = reinterpret_cast<LastCall>(dlsym(handle_, "fake_core_last_call"));
    callCount_ = reinterpret_cast<CallCount>(dlsym(handle_, "fake_core_call_count"));
    callAt_ = reinterpret_cast<CallAt>(dlsym(handle_, "fake_core_call_at"));
    reply({0});
  }

  static QString path() { return QStringLiteral(KESTRUNE_FAKE_CORE_PATH); }

  // Every following call is answered with `bytes`, after `delayMs` from another thread when not 0.
  void reply(const std::vector<std::uint8_t>& bytes, int delayMs = 0) const {
    setReply_(bytes.data(), bytes.size(), delayMs);
  }
  void contentHash(std::int32_t hash) const { setHash_(hash); }

  // Returns the function id and argument bytes of the latest call.
  std::pair<std::int32_t, std::vector<std::uint8_t>> lastCall() const {
    std::int32_t id = -1;
    std::vector<std::uint8_t> bytes(256);
    bytes.resize(lastCall_(&id, bytes.data(), bytes.size()));
    return {id, bytes};
  }

  // Returns every call made since the stand-in was loaded, oldest first.
  std::vector<std::pair<std::int32_t, std::vector<std::uint8_t>>> calls() const {
    std::vector<std::pair<std::int32_t, std::vector<std::uint8_t>>> all;
    for (std::size_t i = 0, n = callCount_(); i < n; ++i) {
      std::int32_t id = -1;
      std::vector<std::uint8_t> bytes(4096);
      bytes.resize(
          std::min<std::size_t>(callAt_(i, &id, bytes.data(), bytes.size()), bytes.size()));
      all.emplace_back(id, bytes);
    }
    return all;
  }

 private:
  using CallCount = std::size_t (*)();
  using CallAt = std::size_t (*)(std::size_t, std::int32_t*, std::uint8_t*, std::size_t);
  CallCount callCount_ = nullptr;
  CallAt callAt_ = nullptr;
  using SetReply = void (*)(const std::uint8_t*, std::size_t, int);
  using SetHash = void (*)(std::int32_t);
  using LastCall = std::size_t (*)(std::int32_t*, std::uint8_t*, std::size_t);
  void* handle_ = nullptr;
  SetReply setReply_ = nullptr;
  SetHash setHash_ = nullptr;
  LastCall lastCall_ = nullptr;
};

// Returns the bytes of a writer.
inline std::vector<std::uint8_t> bytesOf(const wire::WireWriter& writer) {
  return writer.to_vector();
}

// Returns a success reply carrying `value` as the core encodes it.
template <typename T>
std::vector<std::uint8_t> successReply(const T& value) {
  return bytesOf(wire::frame_success(value));
}

// A record with every field set, as the core would send it.
inline wire::ProcessRecordDto sampleRecordDto(std::int32_t pid = 42) {
  wire::ProcessRecordDto r;
  r.pid = pid;
  r.ppid = 1;
  r.uid = 4294967295u;
  r.user = "jürgen";
  r.status = wire::ProcessStatusDto::stopped;
  r.rss_bytes = 18446744073709551615ull;
  r.virtual_memory_bytes = 9223372036854775808ull;
  r.cpu_time_nanos = 123456789;
  r.thread_count = 7;
  r.open_file_count = 12;
  r.nice = -20;
  r.priority = 31;
  r.cpu_usage = 12.5;
  r.gpu_usage = 0.25;
  r.network_in_bytes_per_second = 1024.0;
  r.network_out_bytes_per_second = 2048.0;
  r.total_network_in_bytes = 9223372036854775807ull;
  r.total_network_out_bytes = 99;
  r.tree_cpu_usage = 50.0;
  r.tree_gpu_usage = 1.0;
  r.tree_rss_bytes = 1ull << 40;
  r.tree_network_in_bytes_per_second = 3.5;
  r.tree_network_out_bytes_per_second = 4.5;
  r.descendant_count = 3;
  r.start_time_unix_ms = 1700000000123ull;
  r.name = "Worker \xe2\x9c\x93";
  r.executable_path = "/usr/bin/worker";
  r.command_line = "worker --flag";
  r.app_bundle_path = "/Applications/Worker.app";
  r.icon_uri = std::nullopt;
  return r;
}

}  // namespace kestrune::app::testing
