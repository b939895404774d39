/* The C interface between the two ends of the message bridge: the types the core's bridge
 * exports use and the names the app looks them up by. Plain C so either side can include it. */
#ifndef KESTRUNE_BRIDGE_ABI_H
#define KESTRUNE_BRIDGE_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Marks a function the core library exports; everything else stays hidden. */
#define KESTRUNE_EXPORT __attribute__((visibility("default")))

/* The version of the bridge runtime; both ends and the endpoint's generated code must agree. */
#define KESTRUNE_BRIDGE_RUNTIME_VERSION 1

/* Releases a reply buffer that the core handed over. */
typedef void (*KestruneReleaseFn)(uint8_t* data, uintptr_t length);

/* One reply message: bytes in the core's allocator and the function that releases them. */
typedef struct KestruneReply {
  uint8_t* data;
  uintptr_t length;
  KestruneReleaseFn release;
} KestruneReply;

/* The app's message-posting function. Returns non-zero when the port accepted the message, which
 * then belongs to the app; on zero the core keeps and releases it. Called from any thread. */
typedef int32_t (*KestrunePostFn)(int64_t port, KestruneReply reply);

/* A function the app runtime runs once when its messaging shuts down. */
typedef void (*KestruneShutdownFn)(void);

/* The app runtime's registrar for shutdown functions. */
typedef void (*KestruneAddShutdownFn)(KestruneShutdownFn callback);

/* Export names of the bridge runtime. */
#define KESTRUNE_SYM_NEW_BYTE_VECTOR "kestrune_bridge_new_byte_vector"
#define KESTRUNE_SYM_RESIZE_BYTE_VECTOR "kestrune_bridge_resize_byte_vector"
#define KESTRUNE_SYM_FREE_BYTE_VECTOR "kestrune_bridge_free_byte_vector"
#define KESTRUNE_SYM_RELEASE_U8_REPLY "kestrune_bridge_release_u8_reply"
#define KESTRUNE_SYM_INIT_MESSAGING "kestrune_bridge_init_messaging"
#define KESTRUNE_SYM_STORE_POST_FUNCTION "kestrune_bridge_store_post_function"
#define KESTRUNE_SYM_REGISTER_SHUTDOWN "kestrune_bridge_register_shutdown_callback"

/* Export names of the core's endpoint. */
#define KESTRUNE_SYM_DISPATCH_PRIMARY "core_dispatch_primary"
#define KESTRUNE_SYM_DISPATCH_SYNC "core_dispatch_sync"
#define KESTRUNE_SYM_GET_CONTENT_HASH "core_get_content_hash"
#define KESTRUNE_SYM_DELIVER_CALLBACK_OUTPUT "core_deliver_callback_output"

typedef uint8_t* (*KestruneNewByteVectorFn)(int32_t length);
typedef uint8_t* (*KestruneResizeByteVectorFn)(uint8_t* data, int32_t old_length,
                                               int32_t new_length);
typedef void (*KestruneFreeByteVectorFn)(uint8_t* data, int32_t length);
typedef int32_t (*KestruneInitMessagingFn)(int32_t runtime_version);
typedef void (*KestruneStorePostFunctionFn)(KestrunePostFn post);
typedef void (*KestruneRegisterShutdownFn)(KestruneAddShutdownFn add_shutdown);
typedef void (*KestruneDispatchPrimaryFn)(int32_t function_id, int64_t port, uint8_t* data,
                                          int32_t allocated_length, int32_t filled_length);
typedef int32_t (*KestruneGetContentHashFn)(void);

/* Creates a zero-filled byte vector of `length` bytes in the core's allocator; null when the
 * length is negative or memory runs out. */
KESTRUNE_EXPORT uint8_t* kestrune_bridge_new_byte_vector(int32_t length);
/* Resizes a byte vector; new bytes are zero. Returns the possibly moved address, or null (the
 * old vector then stays valid) when the length is negative or memory runs out. */
KESTRUNE_EXPORT uint8_t* kestrune_bridge_resize_byte_vector(uint8_t* data, int32_t old_length,
                                                            int32_t new_length);
/* Frees a byte vector that was never handed to a call. */
KESTRUNE_EXPORT void kestrune_bridge_free_byte_vector(uint8_t* data, int32_t length);
/* Releases a reply buffer the core handed over. */
KESTRUNE_EXPORT void kestrune_bridge_release_u8_reply(uint8_t* data, uintptr_t length);
/* Initialises the core's access to the app's messaging; returns 0 when the versions agree. */
KESTRUNE_EXPORT int32_t kestrune_bridge_init_messaging(int32_t runtime_version);
/* Stores the app's message-posting function; replies are posted through it from then on. */
KESTRUNE_EXPORT void kestrune_bridge_store_post_function(KestrunePostFn post);
/* Registers the core's shutdown callback with the app runtime's registrar; once it ran, replies
 * are dropped instead of posted. */
KESTRUNE_EXPORT void kestrune_bridge_register_shutdown_callback(KestruneAddShutdownFn add_shutdown);

#ifdef __cplusplus
}
#endif

#endif
