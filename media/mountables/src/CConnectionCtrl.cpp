#include <mountables/CConnectionCtrl.hpp>

#include <plat/fd.h>

#include <corekit/ZyAssert.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace
{
CZyTraceScopeDef sTrace("sys_media_mountables_CConnectionCtrl", "connection");
}

CConnectionCtrl::CConnectionCtrl(char const* path0, char const* path1)
{
    ZY_ASSERT_MSG(path0 != nullptr && path1 != nullptr, "CConnectionCtrl");
    mConnections[0].path = path0 != nullptr ? path0 : "";
    mConnections[1].path = path1 != nullptr ? path1 : "";
}

CConnectionCtrl::~CConnectionCtrl()
{
    for (SConnection& c : mConnections)
    {
        if (c.fd != -1)
        {
            plat_close(c.fd);
        }
    }
}

int CConnectionCtrl::open(int index, char const* user)
{
    ZY_ASSERT_MSG(user != nullptr && (index == 0 || index == 1), "CConnectionCtrl");
    if (user == nullptr || (index != 0 && index != 1))
    {
        return -1;
    }
    CZyTraceScope const trace(sTrace);
    SConnection& c = mConnections[index];
    c.mutex.lock();
    if (c.fd == -1)
    {
        trace.sendFormattedMessage("[%s | %s] : open()", c.path.c_str(), user);
        c.fd = plat_open(c.path.c_str(), O_RDWR);
        if (c.fd != -1)
        {
            trace.sendFormattedMessage("[%s | %s] : open() : OK (fd=%i)", c.path.c_str(), user, c.fd);
        }
        else
        {
            int const err = errno;
            trace.sendFormattedWarning("[%s | %s] : open() : failed with <%i|%s>", c.path.c_str(), user, err,
                                       std::strerror(err));
            errno = err;
        }
    }
    else
    {
        trace.sendFormattedMessage("[%s | %s] : open() not required, provide with existing fd (fd=%i)", c.path.c_str(),
                                   user, c.fd);
    }
    int const fd = c.fd;
    c.mutex.unlock();
    return fd;
}

void CConnectionCtrl::close(int index, char const* user)
{
    ZY_ASSERT_MSG(user != nullptr && (index == 0 || index == 1), "CConnectionCtrl");
    if (user == nullptr || (index != 0 && index != 1))
    {
        return;
    }
    CZyTraceScope const trace(sTrace);
    SConnection& c = mConnections[index];
    c.mutex.lock();
    if (c.fd != -1)
    {
        trace.sendFormattedMessage("[%s | %s] : close() (fd=%i)", c.path.c_str(), user, c.fd);
        plat_close(c.fd);
        trace.sendFormattedMessage("[%s | %s] : close() done (fd=%i)", c.path.c_str(), user, c.fd);
        c.fd = -1;
    }
    c.mutex.unlock();
}
