/*
 * Implements the app's end of the bridge. Opening the core library binds its exports, checks its
 * content hash and runtime version, and then gives the core `post_to_port` and
 * `add_shutdown_callback`. Each call takes the argument buffer's bytes away from their owner,
 * files the reply handler and executor under a fresh port number in one process-wide table, and
 * passes bytes and port to the core's dispatcher. When the core posts a reply, the port's entry is
 * removed and a job holding the handler and the reply goes to the executor, so each port delivers
 * at most once. Shutdown runs the core's registered callbacks and then discards every waiting
 * handler.
 */
#include "core_library.h"

#include <dlfcn.h>

#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrune::bridge {
namespace {

// One call waiting for its reply.
struct PendingCall {
  ReplyHandler on_reply;
  std::shared_ptr<Executor> executor;
};

// The reply ports of calls in flight and the shutdown callbacks the core registered.
struct Ports {
  std::mutex mutex;
  // Starts at 1 and only grows. Every CoreLibrary in the process shares this one table, so no two
  // calls get the same port, and 0 is never handed out.
  std::int64_t next_port = 1;
  std::unordered_map<std::int64_t, PendingCall> pending;
  // Function pointers the core passed to the registrar. Shutdown takes them all out and runs them.
  std::vector<KestruneShutdownFn> shutdown_callbacks;
  // Serialises hand-overs to executors so they see replies in order of arrival.
  std::recursive_mutex delivery;
};

// Every library in the process shares this one table, created on first use.
Ports& ports() {
  // Never destroyed: core workers may post while the process exits.
  static Ports* instance = new Ports;
  return *instance;
}

// Registers a call and returns its port. The first call gets 1 and the next gets 2. The counter
// and the insert sit under the table mutex, so concurrent callers never share a number.
std::int64_t open_port(PendingCall call) {
  Ports& p = ports();
  std::lock_guard lock(p.mutex);
  std::int64_t port = p.next_port++;
  p.pending.emplace(port, std::move(call));
  return port;
}

// The post function given to the core. It returns 0 for a port not in the table, such as one
// already answered or emptied by shutdown, and the core then keeps and releases the reply.
// Otherwise it returns 1 and the reply belongs to the app from then on, even when the executor
// throws.
extern "C" int32_t post_to_port(int64_t port, KestruneReply reply) {
  Ports& p = ports();
  // Held across the lookup and the hand-over, so workers posting at once reach the executor in the
  // order they took this lock. Because it is recursive, a post made on this same thread from
  // inside a delivery job can lock it again.
  std::lock_guard delivery(p.delivery);
  PendingCall call;
  {
    // The table lock is dropped before the executor runs. A handler run inline can therefore open
    // a new port without blocking on this mutex.
    std::lock_guard lock(p.mutex);
    auto found = p.pending.find(port);
    if (found == p.pending.end()) {
      return 0;
    }
    call = std::move(found->second);
    p.pending.erase(found);
  }
  // The reply sits in a shared_ptr so the job can be copied, as std::function requires, while
  // ReplyBytes is move-only. The handler's parameter releases the bytes after the move. If the job
  // never runs, this ReplyBytes releases them instead.
  auto bytes = std::make_shared<ReplyBytes>(reply);
  try {
    (*call.executor)(
        [handler = std::move(call.on_reply), bytes]() mutable { handler(std::move(*bytes)); });
  } catch (...) {
    // The executor refused the job; the reply is released when `bytes` goes away.
  }
  return 1;
}

// The registrar the core receives. Repeated registrations are all kept, one per library opened,
// and each one runs at shutdown.
extern "C" void add_shutdown_callback(KestruneShutdownFn callback) {
  Ports& p = ports();
  std::lock_guard lock(p.mutex);
  p.shutdown_callbacks.push_back(callback);
}

}  // namespace

// Leaves `other` with a null release, so only one object ever releases a given reply.
ReplyBytes::ReplyBytes(ReplyBytes&& other) noexcept
    : reply_(std::exchange(other.reply_, KestruneReply{nullptr, 0, nullptr})) {}

// Releases the reply this object held before it takes over `other`'s. Self-assignment changes
// nothing.
ReplyBytes& ReplyBytes::operator=(ReplyBytes&& other) noexcept {
  if (this != &other) {
    if (reply_.release != nullptr) {
      reply_.release(reply_.data, reply_.length);
    }
    reply_ = std::exchange(other.reply_, KestruneReply{nullptr, 0, nullptr});
  }
  return *this;
}

ReplyBytes::~ReplyBytes() {
  if (reply_.release != nullptr) {
    reply_.release(reply_.data, reply_.length);
  }
}

// Private, and reached only through `new_arguments`. `filled_` starts at 0 whatever the capacity,
// so appends write from the start of the vector.
ArgumentBuffer::ArgumentBuffer(KestruneResizeByteVectorFn resize, KestruneFreeByteVectorFn release,
                               std::uint8_t* data, std::int32_t capacity)
    : resize_(resize), free_(release), data_(data), capacity_(capacity) {}

ArgumentBuffer::ArgumentBuffer(ArgumentBuffer&& other) noexcept
    : resize_(other.resize_),
      free_(other.free_),
      data_(std::exchange(other.data_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      filled_(std::exchange(other.filled_, 0)) {}

// Frees its own vector through the core before taking `other`'s. The function pointers are copied
// and left as they are in `other`.
ArgumentBuffer& ArgumentBuffer::operator=(ArgumentBuffer&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) {
      free_(data_, capacity_);
    }
    resize_ = other.resize_;
    free_ = other.free_;
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    filled_ = std::exchange(other.filled_, 0);
  }
  return *this;
}

// A buffer passed on through `take` has a null pointer, so the vector the core now owns is not
// freed here.
ArgumentBuffer::~ArgumentBuffer() {
  if (data_ != nullptr) {
    free_(data_, capacity_);
  }
}

// Capacity starts from at least 64 and doubles until it holds filled plus the new bytes. With
// capacity 0 and one byte to append, needed is 1 and the buffer grows to 64. With capacity 100 and
// needed 300, it goes 100, 200, 400.
void ArgumentBuffer::append(std::span<const std::uint8_t> bytes) {
  if (data_ == nullptr) {
    throw BridgeError("argument buffer was already handed to the core");
  }
  // Lengths cross the C interface as int32, so a buffer can never exceed INT32_MAX bytes.
  constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
  std::size_t needed = static_cast<std::size_t>(filled_) + bytes.size();
  if (needed > kMax) {
    throw BridgeError("argument message too large");
  }
  if (needed > static_cast<std::size_t>(capacity_)) {
    std::size_t grown = capacity_ < 64 ? 64 : static_cast<std::size_t>(capacity_);
    while (grown < needed) {
      // Doubling past half of kMax would leave the int32 range, so the last step goes straight to
      // kMax. kMax is at least `needed` because of the check above.
      grown = grown > kMax / 2 ? kMax : grown * 2;
    }
    // A null result leaves the old vector valid, so `data_` and `capacity_` are unchanged and the
    // buffer can still be used and freed.
    std::uint8_t* moved = resize_(data_, capacity_, static_cast<std::int32_t>(grown));
    if (moved == nullptr) {
      throw BridgeError("the core could not grow an argument buffer");
    }
    data_ = moved;
    capacity_ = static_cast<std::int32_t>(grown);
  }
  // memcpy is skipped for an empty span, whose pointer may be null. `filled_` is still written.
  if (!bytes.empty()) {
    std::memcpy(data_ + filled_, bytes.data(), bytes.size());
  }
  filled_ = static_cast<std::int32_t>(needed);
}

// Gives the pointer away and nulls `data_`, so the destructor does not free it and any later
// append or take throws. `capacity_` and `filled_` keep their values.
std::uint8_t* ArgumentBuffer::take() {
  if (data_ == nullptr) {
    throw BridgeError("argument buffer was already handed to the core");
  }
  return std::exchange(data_, nullptr);
}

// dlerror is cleared first, so the message read after a failed dlsym belongs to this lookup.
void* CoreLibrary::bind(const char* name) const {
  dlerror();
  void* found = dlsym(handle_, name);
  if (found == nullptr) {
    const char* why = dlerror();
    throw BridgeError(std::string("export ") + name + " not found in " + path_ +
                      (why != nullptr ? std::string(": ") + why : std::string()));
  }
  return found;
}

void* CoreLibrary::symbol(const char* name) const {
  return dlsym(handle_, name);
}

// The hash is checked before any other export is bound. The post function and registrar go to the
// core only after every export is found and `init` accepts the version, so a library rejected here
// is never connected to the port table.
std::shared_ptr<CoreLibrary> CoreLibrary::open(const std::string& path, std::int32_t expected_hash,
                                               Executor executor) {
  if (!executor) {
    throw BridgeError("an executor is required to deliver replies");
  }
  // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here and not at a
  // later call. RTLD_LOCAL keeps the core's symbols out of the global namespace.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    throw BridgeError("cannot open core library " + path +
                      (why != nullptr ? std::string(": ") + why : ""));
  }
  // Built with plain new because make_shared cannot reach the private constructor.
  std::shared_ptr<CoreLibrary> library(new CoreLibrary);
  library->handle_ = handle;
  library->path_ = path;
  // Kept in a shared_ptr so that each pending call holds the executor alive on its own.
  library->executor_ = std::make_shared<Executor>(std::move(executor));

  auto hash =
      reinterpret_cast<KestruneGetContentHashFn>(library->bind(KESTRUNE_SYM_GET_CONTENT_HASH));
  library->content_hash_ = hash();
  if (library->content_hash_ != expected_hash) {
    throw BridgeError("core library and app are out of sync: content hash of the core " +
                      std::to_string(library->content_hash_) + ", of the app " +
                      std::to_string(expected_hash));
  }
  library->new_vector_ =
      reinterpret_cast<KestruneNewByteVectorFn>(library->bind(KESTRUNE_SYM_NEW_BYTE_VECTOR));
  library->resize_vector_ =
      reinterpret_cast<KestruneResizeByteVectorFn>(library->bind(KESTRUNE_SYM_RESIZE_BYTE_VECTOR));
  library->free_vector_ =
      reinterpret_cast<KestruneFreeByteVectorFn>(library->bind(KESTRUNE_SYM_FREE_BYTE_VECTOR));
  library->dispatch_ =
      reinterpret_cast<KestruneDispatchPrimaryFn>(library->bind(KESTRUNE_SYM_DISPATCH_PRIMARY));
  auto init = reinterpret_cast<KestruneInitMessagingFn>(library->bind(KESTRUNE_SYM_INIT_MESSAGING));
  auto store_post = reinterpret_cast<KestruneStorePostFunctionFn>(
      library->bind(KESTRUNE_SYM_STORE_POST_FUNCTION));
  auto register_shutdown =
      reinterpret_cast<KestruneRegisterShutdownFn>(library->bind(KESTRUNE_SYM_REGISTER_SHUTDOWN));

  // The app passes its own runtime version, and a non-zero result means the core was built for
  // another one.
  if (init(KESTRUNE_BRIDGE_RUNTIME_VERSION) != 0) {
    throw BridgeError("core library " + path + " runs another bridge runtime version");
  }
  // From here on, the core's workers post replies into this process's port table.
  store_post(&post_to_port);
  register_shutdown(&add_shutdown_callback);
  return library;
}

// Sizes that do not fit in int32 are rejected before the core is asked. A request of 0 gives a
// buffer with capacity 0.
ArgumentBuffer CoreLibrary::new_arguments(std::size_t capacity) const {
  if (capacity > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw BridgeError("argument message too large");
  }
  auto length = static_cast<std::int32_t>(capacity);
  std::uint8_t* data = new_vector_(length);
  if (data == nullptr) {
    throw BridgeError("the core could not allocate an argument buffer");
  }
  return ArgumentBuffer(resize_vector_, free_vector_, data, length);
}

// Capacity and filled are read before `take`, which throws for a buffer already handed over, so no
// port is opened in that case. The port is opened before dispatch because the core may post the
// reply before `dispatch_` returns. In the reverse order `post_to_port` would find no entry and
// the reply would be dropped.
void CoreLibrary::call(std::int32_t function_id, ArgumentBuffer arguments, ReplyHandler on_reply) {
  std::int32_t capacity = arguments.capacity();
  std::int32_t filled = arguments.filled();
  std::uint8_t* data = arguments.take();
  std::int64_t port = open_port(PendingCall{std::move(on_reply), executor_});
  dispatch_(function_id, port, data, capacity, filled);
}

// The buffer is sized to exactly the span's length, so capacity always equals filled, including 0
// for an empty span.
void CoreLibrary::call(std::int32_t function_id, std::span<const std::uint8_t> arguments,
                       ReplyHandler on_reply) {
  ArgumentBuffer buffer = new_arguments(arguments.size());
  buffer.append(arguments);
  call(function_id, std::move(buffer), std::move(on_reply));
}

// The core's callbacks run outside the lock, so a callback that posts does not block on it, and
// they run first, so the core drops what it produces afterwards. Then every waiting handler is
// taken out and destroyed unrun when `dropped` leaves scope. Both tables are process-wide, so this
// affects calls made through any library. A second shutdown finds no callbacks to run.
void CoreLibrary::shutdown() {
  Ports& p = ports();
  std::vector<KestruneShutdownFn> callbacks;
  std::unordered_map<std::int64_t, PendingCall> dropped;
  {
    std::lock_guard lock(p.mutex);
    callbacks.swap(p.shutdown_callbacks);
  }
  for (KestruneShutdownFn callback : callbacks) {
    callback();
  }
  {
    std::lock_guard lock(p.mutex);
    dropped.swap(p.pending);
  }
}

}  // namespace kestrune::bridge
