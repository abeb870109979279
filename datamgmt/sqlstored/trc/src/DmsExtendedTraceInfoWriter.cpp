#include <sqlstored/DmsExtendedTraceInfoWriter.hpp>

#include <corekit/ZySyslog.hpp>

#include <sqlite3.h>

#include <cerrno>
#include <mutex>

namespace
{
// System-log major code of the data-management service.
int const sLogMajor = 17;

struct SState
{
    std::mutex lock;
    CZyString role;
    CZyString root;
    sqlite3* handle = nullptr;
    CZyString last;
};

SState& state()
{
    static SState s;
    return s;
}
} // namespace

void CDmsExtendedTraceInfoWriter::setRole(CZyString const& role)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().role = role;
}

CZyString CDmsExtendedTraceInfoWriter::getRole()
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().role;
}

void CDmsExtendedTraceInfoWriter::setDatabaseRoot(CZyString const& directory)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().root = directory;
}

void CDmsExtendedTraceInfoWriter::setDatabaseHandle(sqlite3* handle)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().handle = handle;
}

void CDmsExtendedTraceInfoWriter::doTrace(char const* className, char const* methodName)
{
    int const savedErrno = errno;
    std::lock_guard<std::mutex> guard(state().lock);
    SState& s = state();
    int const code = s.handle != nullptr ? sqlite3_errcode(s.handle) : -1;
    int const extended = s.handle != nullptr ? sqlite3_extended_errcode(s.handle) : -1;
    char const* const message = s.handle != nullptr ? sqlite3_errmsg(s.handle) : "no connection";
    s.last.format("%s::%s failed: sqlite %d (extended %d) '%s', errno %d, database root '%s'",
                  className != nullptr ? className : "?", methodName != nullptr ? methodName : "?", code, extended,
                  message, savedErrno, s.root.getBuffer());
    ZySyslog::logMsg(sLogMajor, ZySyslog::ERROR, "%s", s.last.getBuffer());
    errno = savedErrno;
}

CZyString CDmsExtendedTraceInfoWriter::getLastRecord()
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().last;
}
