/*
 * Forwards the OrvexIPC functions to the global dsi_ipc functions of the same names, with
 * arguments and results unchanged. Only the open adds something, the trace scope sIpc; the others
 * work on the descriptor it returned.
 */
#include <transport/ZyOrvexIPC.hpp>

#include <tapclient/ZyTraceScope.hpp>

CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_dsi_ipc_global("sys_orvex_comm_dsi_ipc", "global");

namespace
{
CZyTraceScope const sIpc(gsTraceServerScopeDef_sys_orvex_comm_dsi_ipc_global);
}

namespace OrvexIPC
{
int dsi_ipc_open(int channel, int flags)
{
    return ::dsi_ipc_open(channel, flags, sIpc);
}

void dsi_ipc_close(int fd)
{
    ::dsi_ipc_close(fd);
}

int dsi_ipc_read(int fd, void* buffer, int length, int timeoutMs)
{
    // The leading :: is needed: without it the name means this wrapper, which would call itself
    // without end.
    return ::dsi_ipc_read(fd, buffer, length, timeoutMs);
}

int dsi_ipc_readv(int fd, iovec const* parts, int count, int timeoutMs)
{
    return ::dsi_ipc_readv(fd, parts, count, timeoutMs);
}

int dsi_ipc_write(int fd, void const* buffer, int length, int timeoutMs)
{
    return ::dsi_ipc_write(fd, buffer, length, timeoutMs);
}

int dsi_ipc_writev(int fd, iovec const* parts, int count, int timeoutMs)
{
    return ::dsi_ipc_writev(fd, parts, count, timeoutMs);
}
} // namespace OrvexIPC
