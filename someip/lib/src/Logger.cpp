#include <someip/Logger.hpp>

#include <plat/slog.h>

#include <initializer_list>
#include <map>
#include <sstream>
#include <unistd.h>

namespace SomeIP
{

thread_local CBaseLogger* CBaseLogger::_baseLog = nullptr;
CRecursiveMutex CBaseLogger::mMutex;

CLogger* CLogger::_errorLog = nullptr;
CLogger* CLogger::_warningLog = nullptr;
CLogger* CLogger::_debugLog = nullptr;
CLogger* CLogger::_infoLog = nullptr;
CLogger* CLogger::_silentLog = nullptr;
CDelegateLogger CLogger::_delegateLogger;
std::atomic<int> CLogger::mLogLevel{0};
thread_local bool CLogger::mNewLog = true;
EndLog CLogger::_ENDLOG;

CMsgLogger* CMsgLogger::_msgLog = nullptr;
std::atomic<int> CMsgLogger::mLogLevel{0};

namespace
{
const int kSlogOpcode = 10000;
const char kTag[] = "SomeIP:";

// The level of the calling thread's statement.
thread_local int tlLevel = 0;
// Open CQuietLogs of the calling thread.
thread_local int tlQuiet = 0;

// The calling thread's lines, one per logger: the text and the format state
// (base, fill) that survives from line to line of that logger.
std::map<const CBaseLogger*, std::ostringstream>& threadLines()
{
    thread_local std::map<const CBaseLogger*, std::ostringstream> lines;
    return lines;
}

std::ostringstream& threadLine(const CBaseLogger* logger)
{
    return threadLines()[logger];
}

// Level loggers are created once and read by every thread afterwards.
CLogger* levelLogger(int level)
{
    TLockGuard<CRecursiveMutex> g(CBaseLogger::mMutex);
    switch (level)
    {
    case 0:
        return CLogger::_silentLog;
    case 1:
        return CLogger::_errorLog;
    case 2:
        return CLogger::_warningLog;
    case 3:
        return CLogger::_debugLog;
    case 4:
        return CLogger::_infoLog;
    default:
        return nullptr;
    }
}

// Statement ended: the next insertion of this thread opens a new one.
void endStatement()
{
    CLogger::mNewLog = true;
    CBaseLogger::_baseLog = levelLogger(0);
}
} // namespace

CBaseLogger::CBaseLogger(std::ostream&, bool enabled) : mEnabled(enabled) {}

std::ostream& CBaseLogger::line()
{
    return threadLine(this);
}

#define SOMEIP_LOGGER_INSERT(T)                                                                                        \
    CBaseLogger& CBaseLogger::operator<<(T v)                                                                          \
    {                                                                                                                  \
        if (mEnabled)                                                                                                  \
            line() << v;                                                                                               \
        return *this;                                                                                                  \
    }
SOMEIP_LOGGER_INSERT(const char*)
SOMEIP_LOGGER_INSERT(int)
SOMEIP_LOGGER_INSERT(long)
SOMEIP_LOGGER_INSERT(unsigned int)
SOMEIP_LOGGER_INSERT(unsigned long)
SOMEIP_LOGGER_INSERT(unsigned short)
SOMEIP_LOGGER_INSERT(const void*)
SOMEIP_LOGGER_INSERT(Width)
SOMEIP_LOGGER_INSERT(Manip)
#undef SOMEIP_LOGGER_INSERT

CBaseLogger& CBaseLogger::operator<<(unsigned char v)
{
    if (mEnabled)
        line() << static_cast<char>(v);
    return *this;
}

CBaseLogger& CBaseLogger::operator<<(bool v)
{
    if (mEnabled)
        line() << (v ? '1' : '0');
    return *this;
}

void CBaseLogger::writeBase()
{
    std::ostringstream& l = threadLine(this);
    const std::string text = l.str();
    {
        TLockGuard<CRecursiveMutex> g(mMutex);
        plat_slogf(kSlogOpcode, mSeverity, "%06d %d : %s %s", static_cast<int>(getpid()), static_cast<int>(gettid()),
                   kTag, text.c_str());
    }
    l.str(std::string());
}

void CBaseLogger::writeNamed(const char* name)
{
    std::ostringstream& l = threadLine(this);
    const std::string text = l.str();
    {
        TLockGuard<CRecursiveMutex> g(mMutex);
        plat_slogf(kSlogOpcode, mSeverity, "%06d %d %s : %s %s", static_cast<int>(getpid()), static_cast<int>(gettid()),
                   name, kTag, text.c_str());
    }
    l.str(std::string());
}

CBaseLogger& CBaseLogger::operator<<(EndLog)
{
    if (!mEnabled)
        return *this;
    writeBase();
    endStatement();
    return *this;
}

CLogger::CLogger(std::ostream& os, int level, int slogSeverity) : CLogger(os, level)
{
    mSeverity = slogSeverity;
}

CLogger::CLogger(std::ostream& os, int level) : CBaseLogger(os, true)
{
    static const char* const names[] = {"UNKNOWN", "ERROR", "WARNING", "DEBUG", "INFO"};
    mName = (level >= 0 && level <= 4) ? names[level] : names[0];
}

CLogger& CLogger::operator<<(EndLog)
{
    if (!enabled())
        return *this;
    writeNamed(mName);
    endStatement();
    return *this;
}

CLogger* CLogger::forLevel(int level)
{
    return levelLogger(level);
}

void CLogger::init(std::ostream& os, int verbosity)
{
    TLockGuard<CRecursiveMutex> g(mMutex);
    mLogLevel.store(verbosity);
    mNewLog = true;
    if (!_errorLog || !_infoLog || !_debugLog || !_warningLog || !_silentLog)
    {
        _errorLog = new CLogger(os, 1);
        _infoLog = new CLogger(os, 4);
        _debugLog = new CLogger(os, 3);
        _warningLog = new CLogger(os, 2);
        _silentLog = new CLogger(os, 0);
        _baseLog = _silentLog;
    }
}

void CLogger::resetForTest()
{
    TLockGuard<CRecursiveMutex> g(mMutex);
    for (CLogger** logger : {&_errorLog, &_infoLog, &_debugLog, &_warningLog, &_silentLog})
    {
        // A later logger at the same address starts with a line of its own.
        threadLines().erase(*logger);
        delete *logger;
        *logger = nullptr;
    }
    _baseLog = nullptr;
    mNewLog = true;
    mLogLevel.store(0);
}

void CLogger::setBaseLog(CBaseLogger* logger)
{
    TLockGuard<CRecursiveMutex> g(mMutex);
    _baseLog = logger;
    mNewLog = false;
}

CDelegateLogger& CDelegateLogger::setLevel(int level)
{
    tlLevel = tlQuiet > 0 && (level == 1 || level == 2) ? 3 : level;
    return *this;
}

CQuietLogs::CQuietLogs()
{
    ++tlQuiet;
}

CQuietLogs::~CQuietLogs()
{
    --tlQuiet;
}

int CDelegateLogger::level() const
{
    return tlLevel;
}

CBaseLogger* CDelegateLogger::route()
{
    if (!CLogger::mNewLog)
        return CBaseLogger::_baseLog;
    if (CLogger::mLogLevel.load(std::memory_order_relaxed) < tlLevel)
        return nullptr;
    CLogger* l = levelLogger(tlLevel);
    if (l)
        CLogger::setBaseLog(l);
    return l;
}

CDelegateLogger& CDelegateLogger::operator<<(EndLog e)
{
    if (!CLogger::mNewLog)
    {
        if (CBaseLogger::_baseLog)
            *CBaseLogger::_baseLog << e;
        endStatement();
    }
    else if (CLogger::mLogLevel.load(std::memory_order_relaxed) >= tlLevel)
    {
        if (CLogger* l = levelLogger(tlLevel))
        {
            *l << e;
            endStatement();
        }
    }
    return *this;
}

CMsgLogger::CMsgLogger(std::ostream& os, bool enabled) : CBaseLogger(os, enabled) {}

CMsgLogger& CMsgLogger::operator<<(char c)
{
    if (!active())
        return *this;
    if (c == '\n')
        writeBase();
    else
        line() << c;
    return *this;
}

CMsgLogger& CMsgLogger::operator<<(int v)
{
    if (active())
        line() << v;
    return *this;
}

CMsgLogger& CMsgLogger::operator<<(unsigned int v)
{
    if (active())
        line() << v;
    return *this;
}

CMsgLogger& CMsgLogger::operator<<(Width w)
{
    if (active())
        line() << w;
    return *this;
}

CMsgLogger& CMsgLogger::operator<<(Manip m)
{
    if (enabled())
        line() << m;
    return *this;
}

CMsgLogger& CMsgLogger::operator<<(EndLog)
{
    if (active())
        writeBase();
    return *this;
}

void CMsgLogger::init(std::ostream& os, bool enabled, int verbosity)
{
    TLockGuard<CRecursiveMutex> g(mMutex);
    mLogLevel.store(verbosity);
    if (!_msgLog)
        _msgLog = new CMsgLogger(os, enabled);
}

} // namespace SomeIP
