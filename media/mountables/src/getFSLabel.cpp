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
bool getFSLabel(char const* path, char* buffer, std::size_t size)
{
    ZY_ASSERT_MSG(path != nullptr && buffer != nullptr && size > 0, "getFSLabel");
    if (path == nullptr || buffer == nullptr || size == 0)
    {
        return false;
    }
    CZyTraceScope const trace(sTrace);
    // the node's file behind the unit path
    int const fd = plat_open(plat_native_path(path).c_str(), O_RDONLY);
    if (fd == -1)
    {
        int const err = errno;
        trace.sendFormattedWarning("getFSLabel : <%s> : open() failed with <%i|%s>", path, err, std::strerror(err));
        return false;
    }
    CTimeoutHandler timeouts;
    timeouts.armTimeout(1000);
    int const rc = plat_devctl(fd, PLAT_DCMD_FSYS_LABEL, buffer, size, nullptr);
    timeouts.clearTimeout();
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
