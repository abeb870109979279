#include <sqlstored/DmsExtendedTraceInfoWriter.hpp>

#include <tapclient/ZyTraceScope.hpp>

#include <sqlite3.h>

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace
{
char const* const kScope = "imp_sys_data_pf_dms_src_server_trc_CDmsExtendedTraceInfoWriter";
CZyTraceScopeDef sTraceDoTrace(kScope, "doTrace");
CZyTraceScopeDef sTraceGetFreeSpace(kScope, "getFreeSpace");

struct SState
{
    std::mutex lock;
    CZyString role;
    CZyString root;
    sqlite3* handle = nullptr;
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

void CDmsExtendedTraceInfoWriter::setConnection(sqlite3* handle)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().handle = handle;
}

std::int64_t CDmsExtendedTraceInfoWriter::getFreeSpace(char const* path)
{
    CZyTraceScope const trace(sTraceGetFreeSpace);
    if (path == nullptr)
    {
        trace.sendFormattedError("CDmsExtendedTraceInfoWriter::%s path is NULL", "getFreeSpace");
        return -1;
    }
    struct statvfs info;
    if (::statvfs(path, &info) != 0)
    {
        trace.sendFormattedError("CDmsExtendedTraceInfoWriter::%s statvfs() failed, path: <%s>, errno: <%d>",
                                 "getFreeSpace", path, errno);
        return -1;
    }
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(info.f_bfree) *
                                     static_cast<std::uint64_t>(info.f_frsize) / 1024u);
}

void CDmsExtendedTraceInfoWriter::doTrace(char const* className, char const* methodName)
{
    int const savedErrno = errno;
    char const* const tmpDir = std::getenv("TMPDIR");
    CZyTraceScope const trace(sTraceDoTrace);
    char const* const cls = className != nullptr ? className : "?";
    char const* const method = methodName != nullptr ? methodName : "?";
    CZyString role;
    CZyString root;
    {
        // The connection's codes are read under the lock: a close clears it.
        std::lock_guard<std::mutex> guard(state().lock);
        SState& s = state();
        role = s.role;
        root = s.root;
        int const extended = s.handle != nullptr ? sqlite3_extended_errcode(s.handle) : -1;
        trace.sendFormattedError("%s::%s role<%s> 1) DB connection: 0x%p, Extended result code: %d, errno: %d", cls,
                                 method, role.getBuffer(), static_cast<void*>(s.handle), extended, savedErrno);
    }
    // The free space is asked only when the warnings are wanted.
    if (sTraceDoTrace.isFlagSet(ZyTraceLevel::WARNING))
    {
        trace.sendFormattedWarning("%s::%s role<%s> 2) DBROOT: '%s', free space: %lld Kb", cls, method,
                                   role.getBuffer(), root.getBuffer(),
                                   static_cast<long long>(getFreeSpace(root.getBuffer())));
        trace.sendFormattedWarning("%s::%s role<%s> 3) TMPDIR: '%s', free space: %lld Kb", cls, method,
                                   role.getBuffer(), tmpDir != nullptr ? tmpDir : "NULL",
                                   static_cast<long long>(getFreeSpace(tmpDir)));
    }
    errno = savedErrno;
}
