// The interface's content hash, which both libraries carry to verify they were built alike.
#pragma once

#include <cstdint>
#include <string_view>

namespace kestrune::wire {

// The interface as one text: function ids with argument and result types, then every transfer
// record with its fields in wire order. Any change to the interface must change this text.
inline constexpr std::string_view kInterfaceDescription =
    "1 collect_process_snapshot(interval_ms:u64)->ProcessSnapshotDto!String;"
    "2 configure_process_icon_cache(cache_dir:Option<String>)->unit;"
    "3 core_version()->String;"
    "4 create_network_stream_control(config:NetworkStreamConfigDto)->NetworkStreamControlDto;"
    "5 default_network_stream_config()->NetworkStreamConfigDto;"
    "6 inspect_process_detail(pid:i32,start_time_unix_ms:u64)->ProcessDetailDto;"
    "7 network_stream_status(control:NetworkStreamControlDto)->NetworkStreamStatusDto;"
    "8 poll_network_event_batch(control:NetworkStreamControlDto)->NetworkEventBatchDto!String;"
    "9 send_process_signal(pid:i32,start_time_unix_ms:u64,signal:ProcessSignalDto)->unit!String;"
    "ProcessSnapshotDto{generated_at_unix_ms:u64,platform:String,processes:List<ProcessRecordDto>};"
    "ProcessRecordDto{pid:i32,ppid:i32,uid:u32,user:String,status:ProcessStatusDto,rss_bytes:u64,"
    "virtual_memory_bytes:u64,cpu_time_nanos:u64,thread_count:u32,open_file_count:u32,nice:i32,"
    "priority:i32,cpu_usage:f64,gpu_usage:f64,network_in_bytes_per_second:f64,"
    "network_out_bytes_per_second:f64,total_network_in_bytes:u64,total_network_out_bytes:u64,"
    "tree_cpu_usage:f64,tree_gpu_usage:f64,tree_rss_bytes:u64,tree_network_in_bytes_per_second:f64,"
    "tree_network_out_bytes_per_second:f64,descendant_count:u64,start_time_unix_ms:u64,name:String,"
    "executable_path:String,command_line:String,app_bundle_path:String,icon_uri:Option<String>};"
    "ProcessStatusDto[running,sleeping,stopped,zombie,unknown];"
    "ProcessSignalDto[terminate,kill,suspend,resume];"
    "ProcessIdentityDto{pid:i32,start_time_unix_ms:u64};"
    "ProcessDetailDto{identity:ProcessIdentityDto,files:FileDetailSectionDto,"
    "sockets:SocketDetailSectionDto,threads:ThreadDetailSectionDto,security:"
    "SecurityDetailSectionDto};"
    "FileDetailSectionDto<List<FileDescriptorDto>>;SocketDetailSectionDto<List<NetworkEndpointDto>>"
    ";"
    "ThreadDetailSectionDto<ThreadInspectionDto>;SecurityDetailSectionDto<SecurityDetailDto>;"
    "Section[available(value),restricted(reason:String),unsupported(reason:String),"
    "notFound(reason:String)];"
    "FileDescriptorDto{fd:i32,fd_type:String,description:String};"
    "NetworkEndpointDto{protocol:String,local_address:String,local_port:u16,local_estimated:bool,"
    "remote_address:String,remote_port:u16,remote_estimated:bool,connection_state:String};"
    "ThreadInspectionDto{task_summary:Option<TaskSummaryDto>,threads:List<ThreadInfoDto>};"
    "TaskSummaryDto{thread_count:i32,mach_syscall_count:i32,translated:bool};"
    "ThreadInfoDto{tid:u64,cpu_percent:f64,cpu_estimated:bool,run_state:String};"
    "SecurityDetailDto{signing:String,authority:String,team_id:String,bundle_id:String,"
    "entitlements:String,inspected:bool,origin:String,sandboxed:bool,hardened_runtime:bool,"
    "architecture:String,translated:bool};"
    "NetworkStreamConfigDto{interval_ms:u64,stream_flag:bool};"
    "NetworkStreamControlDto{config:NetworkStreamConfigDto,started_at_unix_ms:u64};"
    "NetworkStreamStatusDto{started_at_unix_ms:u64,interval_ms:u64,active:bool};"
    "NetworkEventBatchDto{generated_at_unix_ms:u64,events:List<NetworkEventDto>};"
    "NetworkEventDto{pid:i32,reserved_1:u64,bytes_in_per_second:u64,bytes_out_per_second:u64,"
    "reserved_2:u32}";

// Returns the 32-bit FNV-1a hash of `text`.
constexpr std::uint32_t fnv1a_32(std::string_view text) {
  // Starts from the 32-bit FNV offset basis. Because the function is constexpr, kContentHash is
  // computed at compile time from the interface text.
  std::uint32_t hash = 2166136261u;
  // Each step is a bijection on the 32-bit state: XOR with a fixed byte, then multiply by an odd
  // number. So replacing any single byte of the text always changes the result, but texts of
  // different length can still collide.
  for (char c : text) {
    // Each byte is widened through uint8_t. Without that, a char above 127 would XOR in
    // sign-extended, as 0xFFFFFFE9 instead of 0xE9, flipping the upper bits and making the hash
    // depend on whether char is signed.
    hash ^= static_cast<std::uint8_t>(c);
    // XOR before multiply is the FNV-1a order. The product wraps modulo 2^32 because hash is
    // unsigned, which is well defined. For example, the one-character text "a" hashes to
    // 0xE40C292C.
    hash *= 16777619u;
  }
  // The caller casts the result to int32_t, so results of 2^31 and above come out negative. Both
  // libraries must hash the same text with the same function for their values to match.
  return hash;
}

// The value `core_get_content_hash` returns and the app compares with its own.
inline constexpr std::int32_t kContentHash =
    static_cast<std::int32_t>(fnv1a_32(kInterfaceDescription));

}  // namespace kestrune::wire
