#include "HMSys.hpp"

#include <hddmgr_common/HMCommon.hpp>

#include <cerrno>
#include <cstring>

namespace HMSys
{

void lock(pthread_mutex_t* mutex)
{
    const int rc = pthread_mutex_lock(mutex);
    if (rc != 0)
        HM_FATAL("pthread_mutex_lock() failed with <%i|%s>", rc, strerror(rc));
}

void unlock(pthread_mutex_t* mutex)
{
    const int rc = pthread_mutex_unlock(mutex);
    if (rc != 0)
        HM_FATAL("pthread_mutex_unlock() failed with <%i|%s>", rc, strerror(rc));
}

int receive(int chid, void* buf, size_t size, struct plat_msg_info* info)
{
    for (;;)
    {
        const int rcvid = plat_msg_receive(chid, buf, size, info);
        if (rcvid >= 0)
            return rcvid;
        if (errno != EINTR)
            HM_FATAL("MsgReceive() failed with <%i|%s>", errno, strerror(errno));
    }
}

} // namespace HMSys
