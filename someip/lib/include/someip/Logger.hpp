// The library's loggers. A statement is one chained expression on the
// delegate: logDebug() << "x " << x << CLogger::_ENDLOG. Lines go to the
// node's system log; nothing is written before CLogger::init.
//
// An open statement (its level, its receiver and its text) belongs to the
// thread that opened it, so statements of two threads never mix; the lock
// covers the writing of a whole line.
#pragma once

#include <someip/RecursiveMutex.hpp>

#include <atomic>
#include <iomanip>
#include <iosfwd>
#include <memory>

namespace SomeIP
{

struct EndLog
{
};

class CBaseLogger
{
public:
    using Manip = std::ios_base& (*)(std::ios_base&);
    using Width = decltype(std::setw(0));

    CBaseLogger(std::ostream& os, bool enabled);

    CBaseLogger& operator<<(const char* v);
    CBaseLogger& operator<<(char* v) { return *this << static_cast<const char*>(v); }
    CBaseLogger& operator<<(int v);
    CBaseLogger& operator<<(long v);
    CBaseLogger& operator<<(unsigned int v);
    CBaseLogger& operator<<(unsigned long v);
    CBaseLogger& operator<<(unsigned short v);
    CBaseLogger& operator<<(unsigned char v);
    CBaseLogger& operator<<(bool v);
    CBaseLogger& operator<<(const void* v);
    template <class T> CBaseLogger& operator<<(T* v) { return *this << static_cast<const void*>(v); }
    template <class T> CBaseLogger& operator<<(const std::shared_ptr<T>& v)
    {
        return *this << static_cast<const void*>(v.get());
    }
    CBaseLogger& operator<<(Width w);
    CBaseLogger& operator<<(Manip m);
    // Writes the line in the base form.
    CBaseLogger& operator<<(EndLog);

    bool enabled() const { return mEnabled; }

    // The receiver of the calling thread's open statement.
    static thread_local CBaseLogger* _baseLog;
    static CRecursiveMutex mMutex;

protected:
    // The calling thread's line of this logger.
    std::ostream& line();
    void writeBase();
    void writeNamed(const char* name);

    // The system-log severity of this logger's lines.
    int mSeverity = 3;

private:
    bool mEnabled;
};

class CLogger : public CBaseLogger
{
public:
    CLogger(std::ostream& os, int level);
    // Its lines at the given system-log severity instead of the library's.
    CLogger(std::ostream& os, int level, int slogSeverity);

    using CBaseLogger::operator<<;
    // Writes the line in the named form.
    CLogger& operator<<(EndLog);

    const char* name() const { return mName; }

    static void init(std::ostream& os, int verbosity);
    static void setBaseLog(CBaseLogger* logger);
    // Back to the state before init, as in a new process (a test's; no other
    // thread may be logging).
    static void resetForTest();

    static CLogger* _errorLog;
    static CLogger* _warningLog;
    static CLogger* _debugLog;
    static CLogger* _infoLog;
    static CLogger* _silentLog;
    static class CDelegateLogger _delegateLogger;
    static std::atomic<int> mLogLevel;
    // true: the calling thread's next insertion opens a statement.
    static thread_local bool mNewLog;
    static EndLog _ENDLOG;

    // The level logger of level, null for an unknown level or before init.
    static CLogger* forLevel(int level);

private:
    const char* mName;
};

class CDelegateLogger
{
public:
    // The level of the calling thread's next statement.
    CDelegateLogger& setLevel(int level);
    int level() const;

    template <class T> CDelegateLogger& operator<<(const T& v)
    {
        if (CBaseLogger* r = route())
            *r << v;
        return *this;
    }
    CDelegateLogger& operator<<(CBaseLogger::Manip m)
    {
        if (CBaseLogger* r = route())
            *r << m;
        return *this;
    }
    CDelegateLogger& operator<<(EndLog);

private:
    // The receiver of an insertion, or null when the statement is dropped.
    CBaseLogger* route();
};

// While one lives, the calling thread's error and warning statements go at
// debug level: a retried operation reports its outcome once, not each try.
class CQuietLogs
{
public:
    CQuietLogs();
    ~CQuietLogs();
    CQuietLogs(const CQuietLogs&) = delete;
    CQuietLogs& operator=(const CQuietLogs&) = delete;
};

class CMsgLogger : public CBaseLogger
{
public:
    CMsgLogger(std::ostream& os, bool enabled);

    // A newline ends the line (also an empty one); other characters are appended.
    CMsgLogger& operator<<(char c);
    CMsgLogger& operator<<(int v);
    CMsgLogger& operator<<(unsigned int v);
    CMsgLogger& operator<<(Width w);
    CMsgLogger& operator<<(Manip m);
    CMsgLogger& operator<<(EndLog);

    static void init(std::ostream& os, bool enabled, int verbosity);

    static CMsgLogger* _msgLog;
    static std::atomic<int> mLogLevel;

private:
    bool active() const { return enabled() && mLogLevel.load(std::memory_order_relaxed) >= 3; }
};

// The delegate with the level of one statement set.
inline CDelegateLogger& logError()
{
    return CLogger::_delegateLogger.setLevel(1);
}
inline CDelegateLogger& logWarning()
{
    return CLogger::_delegateLogger.setLevel(2);
}
inline CDelegateLogger& logDebug()
{
    return CLogger::_delegateLogger.setLevel(3);
}
inline CDelegateLogger& logInfo()
{
    return CLogger::_delegateLogger.setLevel(4);
}

} // namespace SomeIP
