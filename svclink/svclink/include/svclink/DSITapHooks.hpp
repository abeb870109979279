#ifndef SVCLINK_DSITAPHOOKS_HPP
#define SVCLINK_DSITAPHOOKS_HPP

// Where the streams feed the service-interface trace console and the
// statistics counter. The library carries do-nothing versions; the trace
// hooks library fills them by setting the hook table.
#include <svclink/DSI.hpp>

class CDSIServer;

#include <sys/uio.h>

namespace DSITap
{
// Console flags of an open record: bit 0 incoming, bit 1 outgoing, bit 2
// payload too.
enum
{
    CONSOLE_IN = 0x01,
    CONSOLE_OUT = 0x02,
    CONSOLE_PAYLOAD = 0x04
};

typedef bool (*tInterfaceLookup)(SPartyID const& party, CZyString& name, int& major, int& minor);

struct SHooks
{
    // Opens a console record for one message; returns its flags (0: closed).
    unsigned (*consoleOpen)(void** record, char const* name, int major, int minor, std::uint32_t updateId,
                            bool outgoing);
    // One part of the message; complete marks the last one.
    void (*consoleWrite)(void* record, iovec const* parts, int count, bool complete);
    void (*consoleClose)(void* record);
    // A typed dump of a value (sendType); false when the console refused it.
    bool (*consoleType)(char const* ns, char const* type, int major, int minor, char const* variable,
                        unsigned short level, std::uint32_t traceId, void const* data, unsigned length);
    void (*countRequest)(SPartyID const& client, SPartyID const& server, std::uint32_t updateId, unsigned length);
    void (*countResponse)(SPartyID const& client, SPartyID const& server, std::uint32_t updateId, unsigned length);
    bool (*activateStatistics)(tInterfaceLookup lookup);
    bool (*statisticsActive)();
    // The statistics service a connection runs while statistics are active;
    // the connection owns and deletes it. Null: no service.
    CDSIServer* (*createStatisticsServer)();
};

SHooks const& hooks();
// Whether a table other than the do-nothing one is installed: without one
// no message needs its interface looked up for the console.
bool installed();
// Installs a table (null: the do-nothing one).
void setHooks(SHooks const* table);
} // namespace DSITap

#endif
