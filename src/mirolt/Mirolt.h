/* The transport library Mirolt: live audio and video blocks between clients through the relay
 * servers over UDP. Plain C functions with the C calling convention.
 *
 * Every function returns 0 when the operation finished, or E_UNEXPECTED when it failed inside
 * the library; no exception crosses these functions. A function that takes a session handle
 * returns 0 at once, doing nothing, when the handle is 0. Handles are never reused while the
 * library is loaded. IPv4 addresses are 32-bit values in network byte order (as inet_addr gives
 * them); ports are host-order numbers in the low 16 bits of a 32-bit argument.
 *
 * Callbacks run on the library's own threads and must hand their data to the caller's threads:
 * the connect callbacks on a session's socket receive thread, the data callback on a receiver's
 * play-out thread. A callback returns 0 for success; a negative result is treated as a failure
 * of the call (see each callback). A callback must not free its own session.
 *
 * Unloading the library stops and frees the sessions the caller left, each as its free
 * function does.
 */
#ifndef MIROLT_MIROLT_H
#define MIROLT_MIROLT_H

#include <stdint.h>

#if defined(MIROLT_BUILDING_LIBRARY)
#define MIROLT_API __attribute__((visibility("default")))
#else
#define MIROLT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#ifndef E_UNEXPECTED
#define E_UNEXPECTED ((int32_t)(-0x7FFF0001)) /* 0x8000FFFF */
#endif

/* Once per connection attempt of a sender: ok = 1 when the relay accepted it, 0 when it was
 * refused. A negative result after a refusal leaves the sender connecting until
 * SenderDisconnect. */
typedef int32_t (*TDTConnectCallback)(uint32_t sender, uint32_t ok, uint32_t userData);

/* Once per connection attempt of a receiver: ok = 1 with the relay's extra data (or null and 0),
 * or ok = 0 when refused. A negative result after ok = 1 leaves the receiver unconnected. */
typedef int32_t (*TDTRecvConnectCallback)(uint32_t receiver, uint32_t ok, const void* extra,
                                          uint32_t extraLength, uint32_t userData);

/* Once per block, in play-out order: the block without its 4-byte tick. The memory belongs to
 * the library and is valid only during the call. A negative result offers the same block again
 * on the next play-out cycle. No lock of the library is held during the call, so it may call
 * the library, RecvDisconnect of its own receiver included (RecvConnect and FreeDTReceiver of
 * its own receiver fail there). Blocks play one at a time: return quickly. */
typedef int32_t (*TDTDataCallback)(uint32_t receiver, const void* block, uint32_t length,
                                   uint32_t userData);

/* Adds a relay to the round-trip prober unless it is listed already; a new relay restarts 21
 * probe passes, 500 ms apart, to every listed relay. */
MIROLT_API int32_t AddTranser(uint32_t ip, uint32_t port);

/* The relay's average probe round trip in ms; 200 when not listed or never answered. */
MIROLT_API int32_t GetRTT(uint32_t ip, uint32_t port, int32_t* rtt);

/* An idle sender that hands `userData` back in its callback. */
MIROLT_API int32_t CreateDTSender(uint32_t userData, uint32_t* handle);

/* Frees a sender; a connected one is disconnected first (no message to the relay). A handle
 * that names no sender (one freed already) returns 0. */
MIROLT_API int32_t FreeDTSender(uint32_t handle);

/* Starts the sender handshake with the contact relay. streamId must be 1 or more; extra data
 * (may be null with length 0) goes to the data relay. A connect while a handshake is under way
 * does nothing; a connected sender disconnects first. */
MIROLT_API int32_t SenderConnect(uint32_t handle, uint32_t ip, uint32_t port, int32_t streamId,
                                 int32_t rttMs, const void* extra, uint32_t extraLength,
                                 uint32_t key, TDTConnectCallback onConnect, uint8_t flag);

MIROLT_API int32_t SenderDisconnect(uint32_t handle);

/* Sends one block (at most 65531 bytes) while connected; otherwise nothing. About 1 ms per
 * 900 bytes is spent here, pacing the pieces. */
MIROLT_API int32_t SendData(uint32_t handle, const void* block, uint32_t length);

/* A receiver, its socket open at once, that hands `userData` back in its callbacks. */
MIROLT_API int32_t CreateDTReceiver(uint32_t userData, uint32_t* handle);

/* Frees a receiver; a connected one sends the relay its leave message first. A handle that
 * names no receiver (one freed already) returns 0. */
MIROLT_API int32_t FreeDTReceiver(uint32_t handle);

/* Starts the receiver handshake with the contact relay (disconnecting first). streamId must be
 * 1 or more; onConnect may be null; without onData blocks are dropped at play-out time. */
MIROLT_API int32_t RecvConnect(uint32_t handle, uint32_t ip, uint32_t port, int32_t streamId,
                               int32_t rttMs, uint32_t key, TDTRecvConnectCallback onConnect,
                               TDTDataCallback onData, uint8_t flag);

MIROLT_API int32_t RecvDisconnect(uint32_t handle);

/* Asks the relay to pass (1) or stop passing (0) the audio and the video of this stream. */
MIROLT_API int32_t DisableAVTrans(uint32_t handle, uint8_t audio, uint8_t video);

#ifdef __cplusplus
}
#endif

#endif
