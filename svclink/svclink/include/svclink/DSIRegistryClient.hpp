#ifndef SVCLINK_DSIREGISTRYCLIENT_HPP
#define SVCLINK_DSIREGISTRYCLIENT_HPP

// Registry restarts on the wire: a client connected before a restart holds
// a new party at the new registry, which its server does not know. It sends
// its server a DataRequest of this type whose payload is that party (u32
// low, u32 high); the server sets its client-detach notification on it.
#include <svclink/DSI.hpp>

namespace DSI
{
constexpr RequestType REQUEST_REGISTRY_CLIENT = static_cast<RequestType>(264u);
} // namespace DSI

#endif
