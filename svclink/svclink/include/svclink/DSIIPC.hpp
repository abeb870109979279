#ifndef SVCLINK_DSIIPC_HPP
#define SVCLINK_DSIIPC_HPP

// Access to the inter-processor IPC device: one device file per channel,
// one segment (40-byte header + body) per read and per write.
//
// The device path is the printf template in DSI_IPC_PATH_TEMPLATE (read once,
// at the first open), default "/dev/ipc/ipc%d". A template is used only when
// it holds exactly one "%d" and no other conversion; the formatted path must
// fit in 31 characters, else the open fails with ENAMETOOLONG.
//
// All functions return -1 with errno set on failure; ETIMEDOUT means the
// time-out passed. A negative time-out means no deadline for a read and no
// retry after EBUSY for a write.
//
// A connection's IPC thread reads one segment at a time and joins the
// segments of each client party's message; a segment whose stated length is
// not what arrived is dropped with the party's unfinished message. At most
// 1024 unfinished messages and 64 MiB of them are kept, each at most
// DSI::MAX_MESSAGE_SIZE; a message beyond that is dropped.
//
// DSI_IPC_CONNECT_TIMEOUT_MS (read once): how long a client waits for the
// answer to its IPC connect request before it falls back to message
// passing; 10000 when unset. Meant for tests.
#include <sys/uio.h>

enum
{
    DSI_IPC_O_READ = 0,
    DSI_IPC_O_WRITE = 1
};

class CZyTraceScope;

// Descriptor, or -1. flags: DSI_IPC_O_READ or DSI_IPC_O_WRITE.
int dsi_ipc_open(int channel, int flags);
// The same, tracing under the caller's scope.
int dsi_ipc_open(int channel, int flags, CZyTraceScope const& scope);
// -1 is ignored.
void dsi_ipc_close(int fd);
// One segment per call; bytes read, or -1.
int dsi_ipc_read(int fd, void* buffer, int length, int timeoutMs);
int dsi_ipc_readv(int fd, iovec const* parts, int count, int timeoutMs);
// One segment per call; a full channel (EBUSY) is retried every 50 ms until
// timeoutMs has passed, then ETIMEDOUT. Bytes written, or -1.
int dsi_ipc_write(int fd, void const* buffer, int length, int timeoutMs);
int dsi_ipc_writev(int fd, iovec const* parts, int count, int timeoutMs);

#endif
