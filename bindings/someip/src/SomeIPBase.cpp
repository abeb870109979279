#include <someiporvex/SomeIPBase.hpp>
#include <someiporvex/ZySomeIPRecThread.hpp>

#include <someip/Dispatcher.hpp>
#include <someip/Logger.hpp>
#include <someip/RecursiveMutex.hpp>
#include <someip/ServiceConfigurationManager.hpp>
#include <someip/SomeIPProtocolAdapter.hpp>

#include <runtime/ZyThread.hpp>

#include <tapclient/ZyTraceScope.hpp>

#include <corekit/ZyCommandLineOptions.hpp>
#include <corekit/ZySyslog.hpp>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

char const* someip_config_env = "SOMEIP_CONFIG";
char const* someip_verbose_env = "SOMEIP_LOGGER_VERBOSITY";

using SomeIP::CRecursiveMutex;
using SomeIP::TLockGuard;

namespace
{
CZyTraceScopeDef sTraceConstructor("sys_someip_orvex_SomeIPBase", "constructor");

int const kMaxVerbosity = 4;

// What the first SomeIPBase of the process read; later ones take it over.
struct SOptionState
{
    bool parsed = false;
    bool activated = true;
    bool hasConfig = false;
    std::string config;
    int verbosity = 2;
    bool msgLog = true;
};

SOptionState& optionState()
{
    static SOptionState state;
    return state;
}

// One for the process: objects created in two threads at once parse once.
CRecursiveMutex& parseMutex()
{
    static CRecursiveMutex mutex;
    return mutex;
}

// Only "-c FILE", "-cFILE", "-v N" and "-vN", each an argument of its own, on
// a copy of the arguments: the framework and the trace client read the
// vector too, and the letters of a long option ("--dsitrace=...") are no
// short options.
void scanArguments(SOptionState& s)
{
    std::vector<std::string> args;
    int const argc = ZyCommandLineOptions::getARGC();
    char** const argv = ZyCommandLineOptions::getARGV();
    for (int i = 0; argv != nullptr && i < argc; ++i)
        args.emplace_back(argv[i] != nullptr ? argv[i] : "");
    for (std::size_t i = 1; i < args.size(); ++i)
    {
        std::string const& a = args[i];
        if (a.size() < 2 || a[0] != '-' || (a[1] != 'c' && a[1] != 'v'))
            continue;
        std::string value;
        if (a.size() > 2)
            value = a.substr(2);
        else if (i + 1 < args.size())
            value = args[++i];
        else
            continue;
        if (a[1] == 'c')
        {
            s.config = value;
            s.hasConfig = true;
        }
        else
        {
            int const v = std::atoi(value.c_str());
            s.verbosity = v > kMaxVerbosity ? kMaxVerbosity : v;
            s.msgLog = true;
        }
    }
}

void readEnvironment(SOptionState& s)
{
    if (char const* const v = std::getenv(someip_verbose_env))
    {
        // Not a number reads as 0, which counts.
        int const level = std::atoi(v);
        if (level >= 0 && level <= kMaxVerbosity)
        {
            s.verbosity = level;
            if (level == 0)
                s.msgLog = false;
        }
    }
    if (char const* const c = std::getenv(someip_config_env))
    {
        s.config = c;
        s.hasConfig = true;
    }
}

// The library's loggers with this process's system-log levels by type:
// error 3, warning 4, debug 7, information 6, silent (unknown) 4.
void setUpLoggers(SOptionState const& s)
{
    using SomeIP::CLogger;
    TLockGuard<CRecursiveMutex> g(SomeIP::CBaseLogger::mMutex);
    CLogger::mLogLevel.store(s.verbosity);
    CLogger::mNewLog = true;
    if (CLogger::_errorLog == nullptr)
        CLogger::_errorLog = new CLogger(std::cout, 1, 3);
    if (CLogger::_infoLog == nullptr)
        CLogger::_infoLog = new CLogger(std::cout, 4, 6);
    if (CLogger::_debugLog == nullptr)
        CLogger::_debugLog = new CLogger(std::cout, 3, 7);
    if (CLogger::_warningLog == nullptr)
        CLogger::_warningLog = new CLogger(std::cout, 2, 4);
    if (CLogger::_silentLog == nullptr)
        CLogger::_silentLog = new CLogger(std::cout, 0, 4);
    SomeIP::CBaseLogger::_baseLog = CLogger::_silentLog;
    SomeIP::CMsgLogger::init(std::cout, s.msgLog, s.verbosity);
}

void parseOptions(SOptionState& s)
{
    scanArguments(s);
    readEnvironment(s);
    if (!s.hasConfig)
        s.activated = false;
    ZySyslog::logMsg(0, ZySyslog::INFO, "SomeIP LogLevel %d", s.verbosity);
    setUpLoggers(s);
    // The reader gives the number of records and 0, never less, for a file
    // it cannot open: a file that gives no record does not activate.
    if (s.hasConfig && SomeIP::CServiceConfigurationManager::loadConf(s.config.c_str()) <= 0)
        s.activated = false;
    s.parsed = true;
}
} // namespace

class SomeIPBase::CZyPrivate
{
public:
    bool activated = true;
    SomeIP::CDispatcher dispatcher{128};
    SomeIP::CSomeIPProtocolAdapter* adapter = nullptr;
    unsigned short contextId = CZyThread::INVALID_CONTEXT_ID;
    // Guards the thread's context id between stop and the destructor.
    CRecursiveMutex mutex;
};

SomeIPBase::SomeIPBase() : d(new CZyPrivate)
{
    CZyTraceScope const trace(sTraceConstructor);
    trace.sendMessage("SomeIPBase::SomeIPBase");
    std::string config;
    int verbosity = 0;
    {
        TLockGuard<CRecursiveMutex> g(parseMutex());
        SOptionState& s = optionState();
        if (!s.parsed)
            parseOptions(s);
        d->activated = s.activated;
        config = s.config;
        verbosity = s.verbosity;
    }
    if (d->activated)
        trace.sendFormattedMessage("SomeIPBase confname: %s verbose : %d activated ", config.c_str(), verbosity);
    else
        trace.sendFormattedError("SomeIPBase confname: %s verbose : %d not activated ", config.c_str(), verbosity);
    if (!d->activated)
        return;
    TLockGuard<CRecursiveMutex> g(d->mutex);
    // Made before the thread runs: its first step fixes the adapter's
    // dispatch thread, and calls of other threads are queued until then.
    d->adapter = new SomeIP::CSomeIPProtocolAdapter(d->dispatcher);
    d->contextId = CZyThread::start(&CZySomeIPRecThread::threadProc, &d->dispatcher, "SomeIPReceive");
    if (d->contextId == CZyThread::INVALID_CONTEXT_ID)
    {
        // Nothing runs: this object is not active.
        ZySyslog::logMsg(0, ZySyslog::ERROR, " cannot start SomeIPReceive");
        d->activated = false;
        delete d->adapter;
        d->adapter = nullptr;
        return;
    }
    ZySyslog::logMsg(0, ZySyslog::INFO, " start SomeIPReceive");
}

SomeIPBase::~SomeIPBase()
{
    stop();
    // The loop has ended: the adapter leaves the dispatcher first, so its
    // transports take their descriptors down in this thread.
    delete d->adapter;
    d->adapter = nullptr;
    delete d;
}

void SomeIPBase::stop()
{
    TLockGuard<CRecursiveMutex> g(d->mutex);
    if (d->contextId == CZyThread::INVALID_CONTEXT_ID)
        return;
    // The worker's stop wakes the waiting step; the loop then stops the
    // dispatcher in its own thread and ends.
    CZyThread::join(d->contextId);
    d->contextId = CZyThread::INVALID_CONTEXT_ID;
}

bool SomeIPBase::isStarted()
{
    ZySyslog::logMsg(0, ZySyslog::INFO, " SomeIP started %d", d->activated ? 1 : 0);
    return d->activated;
}

SomeIP::CSomeIPProtocolAdapter* SomeIPBase::getProtocolAdapter()
{
    return d->adapter;
}

SomeIP::CDispatcher* SomeIPBase::getCommEngine()
{
    return d->activated ? &d->dispatcher : nullptr;
}
