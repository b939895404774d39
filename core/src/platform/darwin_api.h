// The macOS process-information calls the core makes, and the records as the core reads them.
//
// These are this project's own definitions: field names and byte offsets are those the core
// reads. On Linux, platform/linux/ answers every call from /proc (and sock_diag for the network
// tool), writing each field at the offset declared here. Calls set errno on failure exactly as
// the macOS calls do: ESRCH for a pid that does not exist, EPERM/EACCES where access is refused.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrune::core::darwin {

// ---- sysctl -------------------------------------------------------------------------------

inline constexpr int CTL_KERN = 1;
inline constexpr int KERN_PROC = 14;
inline constexpr int KERN_PROC_ALL = 0;
inline constexpr int KERN_PROCARGS2 = 49;

// One process-table record of KERN_PROC_ALL.
inline constexpr std::size_t KINFO_PROC_SIZE = 648;
inline constexpr std::size_t KINFO_P_PID_OFFSET = 40;    // i32
inline constexpr std::size_t KINFO_P_COMM_OFFSET = 243;  // 17 bytes, NUL padded
inline constexpr std::size_t KINFO_P_COMM_SIZE = 17;
inline constexpr std::size_t KINFO_E_PPID_OFFSET = 560;  // i32

// Returns 0 on success, -1 with errno set otherwise. With `oldp` null, `*oldlenp` receives the
// size a read needs (with room for growth); with a buffer, the bytes written, or ENOMEM when the
// buffer is too small.
int sysctl(const int* name, unsigned namelen, void* oldp, std::size_t* oldlenp, const void* newp,
           std::size_t newlen);

// ---- proc_pidinfo / proc_pidfdinfo / proc_pidpath -----------------------------------------

inline constexpr int PROC_PIDLISTFDS = 1;
inline constexpr int PROC_PIDTBSDINFO = 3;
inline constexpr int PROC_PIDTASKINFO = 4;
inline constexpr int PROC_PIDTHREADINFO = 5;
inline constexpr int PROC_PIDLISTTHREADS = 6;
inline constexpr int PROC_PIDT_BSDINFOWITHUNIQID = 18;

inline constexpr int PROC_PIDFDVNODEPATHINFO = 2;
inline constexpr int PROC_PIDFDSOCKETINFO = 3;

inline constexpr int PROC_PIDPATHINFO_MAXSIZE = 4096;

// The BSD facts of one process (flavour PROC_PIDTBSDINFO), 136 bytes.
struct proc_bsdinfo {
  std::uint32_t pbi_flags;
  std::uint32_t pbi_status;  // 1 idle, 2 running, 3 sleeping, 4 stopped, 5 zombie
  std::uint32_t pbi_xstatus;
  std::uint32_t pbi_pid;
  std::uint32_t pbi_ppid;
  std::uint32_t pbi_uid;
  std::uint32_t pbi_gid;
  std::uint32_t pbi_ruid;
  std::uint32_t pbi_rgid;
  std::uint32_t pbi_svuid;
  std::uint32_t pbi_svgid;
  std::uint32_t rfu_1;
  char pbi_comm[16];
  char pbi_name[32];
  std::uint32_t pbi_nfiles;
  std::uint32_t pbi_pgid;
  std::uint32_t pbi_pjobc;
  std::uint32_t e_tdev;
  std::uint32_t e_tpgid;
  std::int32_t pbi_nice;
  std::uint64_t pbi_start_tvsec;
  std::uint64_t pbi_start_tvusec;
};
static_assert(sizeof(proc_bsdinfo) == 136);
static_assert(offsetof(proc_bsdinfo, pbi_comm) == 48);
static_assert(offsetof(proc_bsdinfo, pbi_nice) == 116);

// The unique identity of one process, 56 bytes. `p_uuid` names the executable image it runs and
// `p_idversion` changes at every exec; both read 0 when the caller may not see them.
struct proc_uniqidentifierinfo {
  std::uint8_t p_uuid[16];
  std::uint64_t p_uniqueid;
  std::uint64_t p_puniqueid;
  std::int32_t p_idversion;
  std::uint32_t p_reserve2;
  std::uint64_t p_reserve3;
  std::uint64_t p_reserve4;
};
static_assert(sizeof(proc_uniqidentifierinfo) == 56);

// The BSD facts with the unique identity (flavour PROC_PIDT_BSDINFOWITHUNIQID), 192 bytes.
struct proc_bsdinfowithuniqid {
  proc_bsdinfo pbsd;
  proc_uniqidentifierinfo p_uniqidentifier;
};
static_assert(sizeof(proc_bsdinfowithuniqid) == 192);

// The task facts of one process (flavour PROC_PIDTASKINFO), 96 bytes. Times in time-base units.
struct proc_taskinfo {
  std::uint64_t pti_virtual_size;
  std::uint64_t pti_resident_size;
  std::uint64_t pti_total_user;
  std::uint64_t pti_total_system;
  std::uint64_t pti_threads_user;
  std::uint64_t pti_threads_system;
  std::int32_t pti_policy;
  std::int32_t pti_faults;
  std::int32_t pti_pageins;
  std::int32_t pti_cow_faults;
  std::int32_t pti_messages_sent;
  std::int32_t pti_messages_received;
  std::int32_t pti_syscalls_mach;
  std::int32_t pti_syscalls_unix;
  std::int32_t pti_csw;
  std::int32_t pti_threadnum;
  std::int32_t pti_numrunning;
  std::int32_t pti_priority;
};
static_assert(sizeof(proc_taskinfo) == 96);

// One thread's facts (flavour PROC_PIDTHREADINFO, the thread handle as argument).
struct proc_threadinfo {
  std::uint64_t pth_user_time;    // ns
  std::uint64_t pth_system_time;  // ns
  std::int32_t pth_cpu_usage;
  std::int32_t pth_policy;
  std::int32_t pth_run_state;  // 1 running, 2 stopped, 3 waiting, 4 uninterruptible, 5 halted
  std::int32_t pth_flags;
  std::int32_t pth_sleep_time;
  std::int32_t pth_curpri;
  std::int32_t pth_priority;
  std::int32_t pth_maxpriority;
  char pth_name[64];
};
static_assert(sizeof(proc_threadinfo) == 112);

// One descriptor of PROC_PIDLISTFDS, 8 bytes.
struct proc_fdinfo {
  std::int32_t proc_fd;
  std::uint32_t proc_fdtype;  // 1 vnode, 2 socket, 3 shared memory, 5 kqueue, 6 pipe
};
static_assert(sizeof(proc_fdinfo) == 8);

inline constexpr std::uint32_t PROX_FDTYPE_VNODE = 1;
inline constexpr std::uint32_t PROX_FDTYPE_SOCKET = 2;
inline constexpr std::uint32_t PROX_FDTYPE_PSHM = 3;
inline constexpr std::uint32_t PROX_FDTYPE_KQUEUE = 5;
inline constexpr std::uint32_t PROX_FDTYPE_PIPE = 6;

// Where the path starts in the PROC_PIDFDVNODEPATHINFO answer.
inline constexpr std::size_t VNODE_INFO_PATH_OFFSET = 176;

// Byte offsets inside the PROC_PIDFDSOCKETINFO answer (a 24-byte file header, then the socket).
namespace socket_fdinfo {
inline constexpr std::size_t SOI_PROTOCOL = 180;  // i32
inline constexpr std::size_t SOI_FAMILY = 184;    // i32
inline constexpr std::size_t SOI_STATE = 192;     // i16
inline constexpr std::size_t SOI_KIND = 256;      // i32
inline constexpr std::size_t INSI_FPORT = 264;    // i32, port in network order in the low 16 bits
inline constexpr std::size_t INSI_LPORT = 268;    // i32
inline constexpr std::size_t UNSI_PATH = 282;     // NUL-terminated path of a unix socket
inline constexpr std::size_t INSI_VFLAG = 288;    // u8, bit 0: IPv4
inline constexpr std::size_t INSI_FADDR4 = 308;   // 4 bytes
inline constexpr std::size_t INSI_LADDR4 = 324;   // 4 bytes
inline constexpr std::size_t TCPSI_STATE = 344;   // i32, TSI_S numbering
inline constexpr std::size_t RECORD_SIZE = 8192;  // what the core asks for; Linux writes 348+
inline constexpr std::int32_t SOCKINFO_IN = 1;
inline constexpr std::int32_t SOCKINFO_TCP = 2;
inline constexpr std::int32_t SOCKINFO_UN = 3;
inline constexpr std::int32_t AF_INET_ = 2;
inline constexpr std::int32_t AF_INET6_ = 30;
inline constexpr std::int32_t AF_UNIX_ = 1;
}  // namespace socket_fdinfo

// Return the bytes written (> 0) on success; 0 or -1 with errno set on failure.
int proc_pidinfo(int pid, int flavor, std::uint64_t arg, void* buffer, int buffersize);
int proc_pidfdinfo(int pid, int fd, int flavor, void* buffer, int buffersize);
// Returns the number of path bytes written, or 0/-1 with errno set: ESRCH when the process has
// ended, ENOENT when it lives without an executable (a kernel thread).
int proc_pidpath(int pid, void* buffer, std::uint32_t buffersize);

// ---- code signing -------------------------------------------------------------------------

inline constexpr unsigned CS_OPS_STATUS = 0;
// Returns 0 and writes the status word; there is no code signing on Linux, so it fails.
int csops(int pid, unsigned ops, void* useraddr, std::size_t usersize);

// ---- signals ------------------------------------------------------------------------------

// The macOS signal numbers the core uses.
inline constexpr int SIGTERM_ = 15;
inline constexpr int SIGKILL_ = 9;
inline constexpr int SIGSTOP_ = 17;
inline constexpr int SIGCONT_ = 19;

// kill(2) with the macOS signal number translated to this system's; a negative pid names a
// process group as usual. Unknown numbers fail with EINVAL.
int kill(int pid, int darwin_signal);

// ---- time base ----------------------------------------------------------------------------

struct mach_timebase_info_data_t {
  std::uint32_t numer;
  std::uint32_t denom;
};
int mach_timebase_info(mach_timebase_info_data_t* info);

}  // namespace kestrune::core::darwin
