#ifndef COREKIT_ZYCHANNELACCESS_HPP
#define COREKIT_ZYCHANNELACCESS_HPP

// Message passing: connections to channels, send with reply, receive of
// messages and pulses, each with an optional time-out in ms (-1 waits without
// limit). Interrupted kernel calls are repeated, timed ones with the deadline
// computed once per call. Failures return -1 (or false) with errno; an
// expired deadline gives ETIMEDOUT.
#include <plat/neutrino.h>

#include <stdint.h>
#include <sys/uio.h>

typedef struct plat_msg_info _msg_info;

namespace ZyChannelAccess
{
// A side-channel connection, closed on exec; coid is -1 on failure.
bool attach(int& coid, int const& chid, int pid, unsigned int nd);
// The name is not used.
bool attachEx(int& coid, int const& chid, int pid, unsigned int nd, char const* name);

// The status the server replied with, or -1.
int send(int const& coid, void const* smsg, int sbytes, void* rmsg, int rbytes);
int sendv(int const& coid, iovec const* siov, int sparts, iovec const* riov, int rparts);
// The whole exchange, reply included, is bounded by the time-out.
int sendv(int const& coid, iovec const* siov, int sparts, iovec const* riov, int rparts, int timeoutMs);

// A receive id above 0; pulses arriving meanwhile are consumed and dropped.
int receive(int const& chid, void* msg, int bytes, int timeoutMs = -1, _msg_info* info = nullptr);
int receivev(int const& chid, iovec const* iov, int parts, int timeoutMs = -1, _msg_info* info = nullptr);
// Above 0 for a message, 0 for a pulse (in the buffer: code at offset 4,
// value at offset 8).
int receiveMessageOrPulse(int const& chid, void* msg, int bytes, int timeoutMs = -1, _msg_info* info = nullptr);
int receiveMessageOrPulsev(int const& chid, iovec const* iov, int parts, int timeoutMs = -1, _msg_info* info = nullptr);
// 0 when a pulse arrived; messages stay queued for other receivers.
int receivePulse(int const& chid, void* pulse, int bytes, int timeoutMs = -1);

// No data is sent when size is 0.
bool reply(int rcvid, int status, void const* msg, int size);
bool errorReply(int rcvid, int error);
// Bytes of the received message from offset on; -1 on failure.
int read(int rcvid, void* msg, int bytes, int offset);

// With the calling thread's priority.
bool sendPulse(int const& coid, int code, intptr_t value);
bool sendPulse(int const& coid, int priority, int code, intptr_t value);
} // namespace ZyChannelAccess

#endif
