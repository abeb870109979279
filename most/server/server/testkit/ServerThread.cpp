#include <most_server/test/ServerThread.hpp>

#include <transport/ZyDSITables.hpp>

#include <atomic>
#include <cstdio>

namespace mostserver
{
namespace
{
typedef CZyComponentRegistry::CZyEntry ServerEntry;

ServerEntry const kServerEntries[] = {
    {"MOSTSubSystem.DSYSMOSTServer", CZyComponentAddress(SERVER_THREAD, 1), 1, false, false, 4, 5, true, true, false,
     false},
};
CZyComponentRegistry const kServerRegistry(kServerEntries, 1);
ZyApplication::SZyDSIConfig const kServerDSIConfig = {nullptr, 0, nullptr, 0, 32767};

CGMostSubsystemConfig const* sConfig = nullptr;
SAssemblySettings sSettings;
IGMostNetworkSide* sNetwork = nullptr;
std::atomic<CServerComponent*> sServer(nullptr);

CZyComponent* createServer()
{
    CServerComponent* const c = new CServerComponent;
    sServer.store(c);
    return c;
}

CZyComponentMux::tCreator const kServerCreators[] = {nullptr, &createServer};
CZyComponentMux::tCreator const kNoCreators[] = {nullptr};
} // namespace

CServerComponent::CServerComponent() : assembly(*sConfig, sSettings, *sNetwork) {}

void prepareServerThread(CGMostSubsystemConfig const& config, SAssemblySettings const& settings,
                         IGMostNetworkSide& network)
{
    sConfig = &config;
    sSettings = settings;
    sNetwork = &network;
}

CServerComponent* serverComponent()
{
    return sServer.load();
}

void resetServerThread()
{
    sServer.store(nullptr);
}

fwtest::SServiceSetup serverThreadSetup()
{
    return fwtest::SServiceSetup{kServerCreators, 2, CZyComponentAddress::invalid, kServerRegistry, &kServerDSIConfig};
}

fwtest::SServiceSetup clientThreadSetup()
{
    return fwtest::SServiceSetup{kNoCreators, 1, CZyComponentAddress::invalid, kServerRegistry, &kServerDSIConfig};
}

std::string hex(tZyUInt8 const* data, unsigned length)
{
    std::string s;
    for (unsigned i = 0; i < length; ++i)
    {
        char b[3];
        std::snprintf(b, sizeof b, "%02X", data[i]);
        s += b;
    }
    return s;
}

std::string describe(DSYSMOSTTypes::MessageType const& m)
{
    char head[64];
    std::snprintf(head, sizeof head, "%04X>%04X %02X.%02X.%03X.%X [", m.sourceAddress, m.targetAddress, m.fblockID,
                  m.instanceID, m.functionID, m.opType);
    return head + hex(m.payload.getData(), m.payload.getSize()) + "]";
}
} // namespace mostserver
