// Makes the class library's console and statistics hooks live: a program
// that links this library has its streams dumped and counted.
#include <statistics/DSIStatisticsCounter.hpp>
#include <statistics/DSIStatisticsStubImpl.hpp>
#include <svclink_tap/MulticoreConsole.hpp>
#include <svclink_tap/ZyDebugDSI.hpp>

#include <svclink/DSITapHooks.hpp>

namespace
{
DSITap::tInterfaceLookup sLookup = nullptr;

unsigned consoleOpen(void** record, char const* name, int major, int minor, std::uint32_t updateId, bool outgoing)
{
    if (record == nullptr || name == nullptr)
    {
        return 0;
    }
    // Most messages are not dumped: no console object for them.
    tZyUInt32 const direction = outgoing ? CMulticoreConsole::MODE_OUTPUT : CMulticoreConsole::MODE_INPUT;
    if ((ZyDebug::getDSITraceFlags(name, updateId) & direction) == 0)
    {
        return 0;
    }
    CMulticoreConsole* console = static_cast<CMulticoreConsole*>(*record);
    if (console == nullptr)
    {
        console = new CMulticoreConsole();
        *record = console;
    }
    return console->open(CZyString(name), major, minor, updateId, !outgoing) ? console->getMode() : 0u;
}

void consoleWrite(void* record, iovec const* parts, int count, bool complete)
{
    if (record != nullptr)
    {
        static_cast<CMulticoreConsole*>(record)->writev(parts, count, complete);
    }
}

void consoleClose(void* record)
{
    delete static_cast<CMulticoreConsole*>(record);
}

bool consoleType(char const* ns, char const* type, int major, int minor, char const* variable, unsigned short traceId,
                 std::uint32_t typeId, void const* data, unsigned length)
{
    CMulticoreConsole console;
    bool const opened = ns == nullptr ? console.openType(type, major, minor, variable, traceId)
                                      : console.openType(ns, type, major, minor, variable, traceId, typeId);
    if (opened)
    {
        console.write(data, length, true);
    }
    return opened;
}

void count(SPartyID const& client, SPartyID const& server, std::uint32_t updateId, unsigned length)
{
    CDSIStatisticsCounter* counter = CDSIStatisticsCounter::sInstance;
    if (counter != nullptr)
    {
        CDSIStatisticsCounter::tDelegate const delegate = __atomic_load_n(&counter->mDelegate, __ATOMIC_ACQUIRE);
        if (delegate != nullptr)
        {
            delegate(counter->mPrivate, client, server, updateId, length, nullptr);
        }
    }
}

SDSIInterfaceInformation lookup(SPartyID const& server)
{
    SDSIInterfaceInformation info("_._", 0, 0);
    if (sLookup != nullptr)
    {
        sLookup(server, info.name, info.major, info.minor);
    }
    return info;
}

bool activate(DSITap::tInterfaceLookup function)
{
    if (sLookup == nullptr)
    {
        sLookup = function;
    }
    return CDSIStatisticsCounter::getInstance()->activate(lookup);
}

bool active()
{
    CDSIStatisticsCounter* counter = CDSIStatisticsCounter::sInstance;
    return counter != nullptr && __atomic_load_n(&counter->mPrivate, __ATOMIC_ACQUIRE) != nullptr;
}

CDSIServer* statisticsServer()
{
    return new CDSIStatisticsStubImpl();
}

DSITap::SHooks const sLiveHooks = {consoleOpen, consoleWrite, consoleClose, consoleType,     count,
                                   count,       activate,     active,       statisticsServer};

struct SInstaller
{
    SInstaller() { DSITap::setHooks(&sLiveHooks); }
    ~SInstaller() { DSITap::setHooks(nullptr); }
} sInstaller;
} // namespace
