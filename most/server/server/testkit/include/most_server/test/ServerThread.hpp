// The server assembly as the component "MOSTSubSystem" of a framework
// service thread (context 1), made on the first event that reaches it, and
// the setup of a second thread of clients with the same component registry.
// Tests of the server and of its local clients share it.
#pragma once

#include <most_server/test/ServerAssembly.hpp>

#include <model/ZyComponent.hpp>
#include <testkit/ServiceThreads.hpp>

#include <string>

namespace mostserver
{
unsigned short const SERVER_THREAD = 1, CLIENT_THREAD = 2;

class CServerComponent : public CZyComponent
{
public:
    CServerComponent();
    CServerAssembly assembly;
};

// What the component is made from: set before the server thread starts,
// kept until it is joined.
void prepareServerThread(CGMostSubsystemConfig const& config, SAssemblySettings const& settings,
                         IGMostNetworkSide& network);
// The component once it is made, else null; forgotten by resetServerThread.
CServerComponent* serverComponent();
void resetServerThread();
fwtest::SServiceSetup serverThreadSetup();
fwtest::SServiceSetup clientThreadSetup();

// Bytes as hexadecimal digits, two a byte.
std::string hex(tZyUInt8 const* data, unsigned length);
// "SSSS>TTTT FF.II.FFF.O [PAYLOAD]"
std::string describe(DSYSMOSTTypes::MessageType const& m);
} // namespace mostserver
