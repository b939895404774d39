// Calls the core library through the bridge from the command line and prints each decoded reply
// as one JSON line.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core_library.h"
#include "wire/content_hash.h"
#include "wire/reply.h"
#include "wire/transfer_codec.h"

namespace {

using kestrune::bridge::CoreLibrary;
using kestrune::bridge::ReplyBytes;
using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;
namespace wire = kestrune::wire;

constexpr const char* kUsage =
    "usage: core_probe [--library PATH] COMMAND\n"
    "  version\n"
    "  snapshot [--interval MS] [--count N]\n"
    "  detail PID START_MS\n"
    "  signal PID START_MS terminate|kill|suspend|resume\n"
    "  stream-poll [--count N]\n"
    "  --id N --raw-args HEX\n";

// A reply: its action byte and the bytes after it.
struct Reply {
  int action = -1;
  Bytes payload;
};

// Sends one call and blocks until the callback fulfils the promise, or throws after 60 seconds.
// The promise sits in a shared_ptr owned by the callback, so a reply that arrives after the
// timeout still sets a live promise rather than one destroyed with this frame.
Reply call(CoreLibrary& library, std::int32_t id, const Bytes& arguments) {
  auto promise = std::make_shared<std::promise<Reply>>();
  std::future<Reply> future = promise->get_future();
  library.call(id, arguments, [promise](ReplyBytes bytes) {
    Reply reply;
    reply.action = bytes.action();
    // The first byte is the action, so only the bytes after it are kept. For example, the reply
    // bytes {0, 0xAB, 0xCD} give action 0 and payload {0xAB, 0xCD}. An empty reply leaves the
    // payload empty.
    if (bytes.size() > 0) reply.payload.assign(bytes.bytes().begin() + 1, bytes.bytes().end());
    promise->set_value(std::move(reply));
  });
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    throw std::runtime_error("no reply within 60 s");
  }
  return future.get();
}

// Writes two lowercase digits per byte, high nibble first: the byte 0x3F becomes "3f". An empty
// vector gives an empty string.
std::string hex(const Bytes& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Reads two digits per byte after rejecting an odd count, so "0a10" becomes {0x0a, 0x10}. A pair
// that does not start with a hex digit makes std::stoul throw, which main reports.
Bytes parse_hex(std::string_view text) {
  if (text.size() % 2 != 0)
    throw std::runtime_error("hex argument bytes need an even number of digits");
  Bytes out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    out.push_back(
        static_cast<std::uint8_t>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// The JSON of a reply that is not a success: its action and its text.
Json not_success(const Reply& reply) {
  // The action is always in the line. Only actions 1 and 3 carry a string, which is read as the
  // text; any other action produces just {"action": N}.
  Json line{{"action", reply.action}};
  if (reply.action == 1 || reply.action == 3) {
    wire::WireReader in(reply.payload);
    line["text"] = in.read_string();
  }
  return line;
}

Json to_json(const wire::ProcessRecordDto& r) {
  // The status enumerator's value indexes this table, so the enumerators must keep this order.
  static const char* statuses[] = {"running", "sleeping", "stopped", "zombie", "unknown"};
  return Json{{"pid", r.pid},
              {"ppid", r.ppid},
              {"uid", r.uid},
              {"user", r.user},
              {"status", statuses[static_cast<int>(r.status)]},
              {"rss_bytes", r.rss_bytes},
              {"virtual_memory_bytes", r.virtual_memory_bytes},
              {"cpu_time_nanos", r.cpu_time_nanos},
              {"thread_count", r.thread_count},
              {"open_file_count", r.open_file_count},
              {"nice", r.nice},
              {"priority", r.priority},
              {"cpu_usage", r.cpu_usage},
              {"gpu_usage", r.gpu_usage},
              {"network_in_bytes_per_second", r.network_in_bytes_per_second},
              {"network_out_bytes_per_second", r.network_out_bytes_per_second},
              {"total_network_in_bytes", r.total_network_in_bytes},
              {"total_network_out_bytes", r.total_network_out_bytes},
              {"tree_cpu_usage", r.tree_cpu_usage},
              {"tree_gpu_usage", r.tree_gpu_usage},
              {"tree_rss_bytes", r.tree_rss_bytes},
              {"tree_network_in_bytes_per_second", r.tree_network_in_bytes_per_second},
              {"tree_network_out_bytes_per_second", r.tree_network_out_bytes_per_second},
              {"descendant_count", r.descendant_count},
              {"start_time_unix_ms", r.start_time_unix_ms},
              {"name", r.name},
              {"executable_path", r.executable_path},
              {"command_line", r.command_line},
              {"app_bundle_path", r.app_bundle_path},
              {"icon_uri", r.icon_uri ? Json(*r.icon_uri) : Json(nullptr)}};
}

// One detail section: its state, then its value or its reason.
template <typename T, typename ToJson>
Json section_json(const wire::DetailSectionDto<T>& section, ToJson to_json_value) {
  // Indexed by the tag's value in the same way as the status table, so the tag enumerators must
  // keep this order.
  static const char* states[] = {"available", "restricted", "unsupported", "notFound"};
  Json out{{"state", states[static_cast<int>(section.tag)]}};
  // Only an available section has a value to convert; every other state carries a reason text
  // instead.
  if (section.tag == wire::DetailSectionTag::available) {
    out["value"] = to_json_value(section.value);
  } else {
    out["reason"] = section.reason;
  }
  return out;
}

// Each lambda converts one section's value type. section_json calls it only when that section is
// available.
Json to_json(const wire::ProcessDetailDto& d) {
  auto files = [](const std::vector<wire::FileDescriptorDto>& list) {
    Json out = Json::array();
    for (const auto& f : list)
      out.push_back(Json{{"fd", f.fd}, {"fd_type", f.fd_type}, {"description", f.description}});
    return out;
  };
  auto sockets = [](const std::vector<wire::NetworkEndpointDto>& list) {
    Json out = Json::array();
    for (const auto& e : list) {
      out.push_back(Json{{"protocol", e.protocol},
                         {"local_address", e.local_address},
                         {"local_port", e.local_port},
                         {"local_estimated", e.local_estimated},
                         {"remote_address", e.remote_address},
                         {"remote_port", e.remote_port},
                         {"remote_estimated", e.remote_estimated},
                         {"connection_state", e.connection_state}});
    }
    return out;
  };
  auto threads = [](const wire::ThreadInspectionDto& t) {
    Json list = Json::array();
    for (const auto& th : t.threads) {
      list.push_back(Json{{"tid", th.tid},
                          {"cpu_percent", th.cpu_percent},
                          {"cpu_estimated", th.cpu_estimated},
                          {"run_state", th.run_state}});
    }
    // A missing task summary becomes JSON null, so the key is present in every output.
    Json summary = t.task_summary ? Json{{"thread_count", t.task_summary->thread_count},
                                         {"mach_syscall_count", t.task_summary->mach_syscall_count},
                                         {"translated", t.task_summary->translated}}
                                  : Json(nullptr);
    return Json{{"task_summary", std::move(summary)}, {"threads", std::move(list)}};
  };
  auto security = [](const wire::SecurityDetailDto& s) {
    return Json{{"signing", s.signing},
                {"authority", s.authority},
                {"team_id", s.team_id},
                {"bundle_id", s.bundle_id},
                {"entitlements", s.entitlements},
                {"inspected", s.inspected},
                {"origin", s.origin},
                {"sandboxed", s.sandboxed},
                {"hardened_runtime", s.hardened_runtime},
                {"architecture", s.architecture},
                {"translated", s.translated}};
  };
  return Json{{"pid", d.identity.pid},
              {"start_time_unix_ms", d.identity.start_time_unix_ms},
              {"files", section_json(d.files, files)},
              {"sockets", section_json(d.sockets, sockets)},
              {"threads", section_json(d.threads, threads)},
              {"security", section_json(d.security, security)}};
}

// Builds the snapshot call's single argument, the sampling interval as one u64.
Bytes encode_u64(std::uint64_t value) {
  wire::WireWriter out;
  out.put_u64(value);
  return out.to_vector();
}

// std::endl flushes after each line, so a program reading the pipe gets every reply as soon as it
// is printed.
void print(const Json& line) {
  std::cout << line.dump() << std::endl;
}

// Options may appear anywhere: each flag takes the next argument as its value, and every other
// word becomes positional. Help goes to stdout with exit code 0, while a missing or unknown
// command prints the usage to stderr with exit code 2.
int run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string library_path = KESTRUNE_CORE_LIBRARY_PATH;
  std::uint64_t interval = 1000;
  int count = 1;
  std::int32_t raw_id = -1;
  std::string raw_hex;
  bool raw = false;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Advances i past the value it returns, so that value is not taken as a positional word. It
    // throws when the flag is the last argument.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw std::runtime_error(args[i] + " needs a value");
      return args[++i];
    };
    if (args[i] == "--library")
      library_path = value();
    else if (args[i] == "--interval")
      interval = std::stoull(value());
    else if (args[i] == "--count")
      count = std::stoi(value());
    else if (args[i] == "--id")
      raw_id = static_cast<std::int32_t>(std::stol(value()));
    else if (args[i] == "--raw-args") {
      raw_hex = value();
      raw = true;
    } else if (args[i] == "--help" || args[i] == "-h") {
      std::cout << kUsage;
      return 0;
    } else
      positional.push_back(args[i]);
  }

  // The executor runs each job at once on the thread that hands it over, with no queueing.
  auto library =
      CoreLibrary::open(library_path, wire::kContentHash, [](std::function<void()> job) { job(); });

  if (raw) {
    // Only warns: the call below is still sent with the given id.
    if (raw_id < 1 || raw_id > 9) {
      std::cerr << "core_probe: function id " << raw_id
                << " is outside 1..9; the core stops the process\n";
    }
    Reply reply = call(*library, raw_id, parse_hex(raw_hex));
    Json line = not_success(reply);
    // A successful raw reply has no known layout, so it is shown as hex. For example, action 0
    // with payload {1, 2} prints {"action":0,"payload_hex":"0102"}.
    if (reply.action == 0) line["payload_hex"] = hex(reply.payload);
    print(line);
    return 0;
  }
  if (positional.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  const std::string& command = positional[0];
  if (command == "version") {
    // Function 3 takes no arguments, and its success payload is one string.
    Reply reply = call(*library, 3, {});
    if (reply.action != 0) {
      print(not_success(reply));
      return 1;
    }
    wire::WireReader in(reply.payload);
    print(Json{{"action", 0}, {"version", in.read_string()}});
    return 0;
  }
  if (command == "snapshot") {
    // Sleeps only between calls, never before the first, and sends the same interval as the
    // argument each time. With --count 3 --interval 500 this makes three calls with two 500 ms
    // pauses. A count of 0 or less prints nothing and returns 0.
    for (int n = 0; n < count; ++n) {
      if (n > 0) std::this_thread::sleep_for(std::chrono::milliseconds(interval));
      Reply reply = call(*library, 1, encode_u64(interval));
      if (reply.action != 0) {
        print(not_success(reply));
        return 1;
      }
      wire::WireReader in(reply.payload);
      wire::ProcessSnapshotDto snapshot = wire::decode_process_snapshot(in);
      Json processes = Json::array();
      for (const auto& record : snapshot.processes) processes.push_back(to_json(record));
      print(Json{{"generated_at_unix_ms", snapshot.generated_at_unix_ms},
                 {"platform", snapshot.platform},
                 {"processes", std::move(processes)}});
    }
    return 0;
  }
  if (command == "detail") {
    // The command itself is positional[0], so PID and START_MS make three entries.
    if (positional.size() != 3) throw std::runtime_error("detail needs PID START_MS");
    wire::WireWriter out;
    // Argument layout: the pid as i32, then the start time as u64. The signal call below appends
    // the signal code as i32.
    out.put_i32(static_cast<std::int32_t>(std::stol(positional[1])));
    out.put_u64(std::stoull(positional[2]));
    Reply reply = call(*library, 6, out.to_vector());
    if (reply.action != 0) {
      print(not_success(reply));
      return 1;
    }
    wire::WireReader in(reply.payload);
    print(to_json(wire::decode_process_detail(in)));
    return 0;
  }
  if (command == "signal") {
    if (positional.size() != 4)
      throw std::runtime_error("signal needs PID START_MS and a signal name");
    // The name's index is the code that is sent: terminate 0, kill 1, suspend 2, resume 3.
    const char* names[] = {"terminate", "kill", "suspend", "resume"};
    std::int32_t signal = -1;
    for (std::int32_t k = 0; k < 4; ++k)
      if (positional[3] == names[k]) signal = k;
    if (signal < 0) throw std::runtime_error("unknown signal " + positional[3]);
    wire::WireWriter out;
    out.put_i32(static_cast<std::int32_t>(std::stol(positional[1])));
    out.put_u64(std::stoull(positional[2]));
    out.put_i32(signal);
    Reply reply = call(*library, 9, out.to_vector());
    print(reply.action == 0 ? Json{{"action", 0}} : not_success(reply));
    return reply.action == 0 ? 0 : 1;
  }
  if (command == "stream-poll") {
    // Function 5's payload is passed unchanged as the argument of function 4. The control reply is
    // decoded only for its interval, and its raw payload is then passed unchanged as the argument
    // of every function 8 poll.
    Reply config_reply = call(*library, 5, {});
    if (config_reply.action != 0) {
      print(not_success(config_reply));
      return 1;
    }
    Reply control_reply = call(*library, 4, config_reply.payload);
    if (control_reply.action != 0) {
      print(not_success(control_reply));
      return 1;
    }
    wire::WireReader control_in(control_reply.payload);
    wire::NetworkStreamControlDto control = wire::decode_network_stream_control(control_in);
    for (int n = 0; n < count; ++n) {
      // The pause comes from the control's configured interval; --interval has no effect here.
      if (n > 0) std::this_thread::sleep_for(std::chrono::milliseconds(control.config.interval_ms));
      Reply reply = call(*library, 8, control_reply.payload);
      if (reply.action != 0) {
        print(not_success(reply));
        return 1;
      }
      wire::WireReader in(reply.payload);
      wire::NetworkEventBatchDto batch = wire::decode_network_event_batch(in);
      Json events = Json::array();
      for (const auto& e : batch.events) {
        events.push_back(Json{{"pid", e.pid},
                              {"bytes_in_per_second", e.bytes_in_per_second},
                              {"bytes_out_per_second", e.bytes_out_per_second}});
      }
      print(Json{{"generated_at_unix_ms", batch.generated_at_unix_ms},
                 {"interval_ms", control.config.interval_ms},
                 {"events", std::move(events)}});
    }
    return 0;
  }
  std::cerr << kUsage;
  return 2;
}

}  // namespace

// Any std::exception from argument parsing, opening the library, a call or decoding is printed
// with the tool's prefix and gives exit code 1.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "core_probe: " << error.what() << "\n";
    return 1;
  }
}
