#include <mountables/getFSLabel.hpp>

#include <mediacommon/CTimeoutHandler.hpp>

#include <plat/dcmd_fsys.h>
#include <plat/fd.h>
#include <plat/syspath.h>

#include <corekit/ZyAssert.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>

namespace
{
CZyTraceScopeDef sTrace("sys_media_mountables_getFSLabel", "getFSLabel");
}

namespace mountables
{
int openUnitPath(char const* path)
{
    return plat_open(plat_native_path(path).c_str(), O_RDONLY);
}

int fsysDevctl(int fd, int code, char* buffer, std::size_t size, unsigned timeoutMs)
{
    std::memset(buffer, 0, size);
    CTimeoutHandler timeouts;
    timeouts.armTimeout(timeoutMs);
    int const rc = plat_devctl(fd, code, buffer, size, nullptr);
    timeouts.clearTimeout();
    return rc;
}

bool getFSLabel(char const* path, char* buffer, std::size_t size)
{
    ZY_ASSERT_MSG(path != nullptr && buffer != nullptr && size > 0, "getFSLabel");
    if (path == nullptr || buffer == nullptr || size == 0)
    {
        return false;
    }
    CZyTraceScope const trace(sTrace);
    // the node's file behind the unit path
    int const fd = openUnitPath(path);
    if (fd == -1)
    {
        int const err = errno;
        trace.sendFormattedWarning("getFSLabel : <%s> : open() failed with <%i|%s>", path, err, std::strerror(err));
        return false;
    }
    int const rc = fsysDevctl(fd, PLAT_DCMD_FSYS_LABEL, buffer, size, 1000);
    plat_close(fd);
    if (rc != 0)
    {
        trace.sendFormattedMessage("getFSLabel : <%s> : DCMD_FSYS_LABEL failed with <%i|%s>", path, rc,
                                   std::strerror(rc));
        return false;
    }
    return true;
}
} // namespace mountables
