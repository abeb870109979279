#ifndef NAMEREGISTRY_IPCDEVICE_HPP
#define NAMEREGISTRY_IPCDEVICE_HPP

// Channels of the inter-processor IPC device, one path per port.
#include <cstddef>
#include <cstdint>

namespace IpcDevice
{
// The path of a port: DSI_IPC_PATH_TEMPLATE with its one "%d", or
// "/dev/ipc/ipc%d". A template with any other '%' is not used.
bool pathOf(int port, char* out, std::size_t size);
// Opens the device of a port with the flags (retried while
// interrupted); the descriptor or -1.
int open(int port, int flags);

// Session id of the IPC slave's latest hello, carried by every
// notification to it.
void setSession(std::uint32_t low, std::uint32_t high);
void session(std::uint32_t& low, std::uint32_t& high);
} // namespace IpcDevice

#endif
