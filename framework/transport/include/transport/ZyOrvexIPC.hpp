#ifndef TRANSPORT_ZYORVEXIPC_HPP
#define TRANSPORT_ZYORVEXIPC_HPP

// The IPC device as the framework reaches it: svclink's device access,
// traced under the framework's scope.
#include <svclink/DSIIPC.hpp>

namespace OrvexIPC
{
int dsi_ipc_open(int channel, int flags);
void dsi_ipc_close(int fd);
int dsi_ipc_read(int fd, void* buffer, int length, int timeoutMs);
int dsi_ipc_readv(int fd, iovec const* parts, int count, int timeoutMs);
int dsi_ipc_write(int fd, void const* buffer, int length, int timeoutMs);
int dsi_ipc_writev(int fd, iovec const* parts, int count, int timeoutMs);
} // namespace OrvexIPC

#endif
