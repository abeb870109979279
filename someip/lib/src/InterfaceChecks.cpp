#include <someip/InterfaceChecks.hpp>
#include <someip/Logger.hpp>
#include <someip/Socket.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <ifaddrs.h>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace SomeIP
{

SharedlibraryManager* SharedlibraryManager::single = nullptr;

SharedlibraryManager::SharedlibraryManager() : mLibHandle(nullptr), mCheckLinkStatus(nullptr)
{
    // glibc refuses RTLD_GLOBAL without a binding-time flag.
    mLibHandle = dlopen("liblinkstate.so", RTLD_NOW | RTLD_GLOBAL);
    if (!mLibHandle)
    {
        logError() << "Error Loading Libray" << CLogger::_ENDLOG;
        return;
    }
    mCheckLinkStatus = reinterpret_cast<CheckLinkStatusFn>(dlsym(mLibHandle, "CheckLinkStatus"));
    if (!mCheckLinkStatus)
        logError() << "Error dlsym.." << CLogger::_ENDLOG;
}

SharedlibraryManager* SharedlibraryManager::getSharedlibraryManager()
{
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       logDebug() << "SharedlibraryManager::getSharedlibraryManager: creating at " << __FILE__ << ":"
                                  << __LINE__ << CLogger::_ENDLOG;
                       single = new SharedlibraryManager();
                   });
    return single;
}

namespace
{

uint16_t icmpChecksum(const unsigned char* p, size_t n)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2)
        sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
    if (n & 1)
        sum += static_cast<uint32_t>(p[n - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// One echo request; only the echo reply from ip carrying our identifier
// and sequence counts, however many other ICMP datagrams arrive meanwhile.
bool pingOnce(unsigned int ip, unsigned short port)
{
    const int fd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (fd < 0)
        return false;
    static std::atomic<uint16_t> sequence{0};
    const uint16_t ident = static_cast<uint16_t>(getpid());
    const uint16_t seq = sequence.fetch_add(1);
    unsigned char req[8] = {8,
                            0,
                            0,
                            0,
                            static_cast<unsigned char>(ident >> 8),
                            static_cast<unsigned char>(ident),
                            static_cast<unsigned char>(seq >> 8),
                            static_cast<unsigned char>(seq)};
    const uint16_t sum = icmpChecksum(req, sizeof req);
    req[2] = static_cast<unsigned char>(sum >> 8);
    req[3] = static_cast<unsigned char>(sum);
    sockaddr_in to;
    init(to, ip, port);
    bool ok = false;
    if (sendto(fd, req, sizeof req, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == sizeof req)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        for (;;)
        {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            pollfd p{fd, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
                break;
            unsigned char buf[192] = {};
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            const ssize_t n = recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
            if (n < 0)
                continue;
            const size_t ihl = static_cast<size_t>(buf[0] & 0x0F) * 4;
            if (from.sin_addr.s_addr != ip || ihl < 20 || static_cast<size_t>(n) < ihl + 8)
                continue;
            const unsigned char* icmp = buf + ihl;
            if (icmp[0] == 0 && icmp[4] == req[4] && icmp[5] == req[5] && icmp[6] == req[6] && icmp[7] == req[7])
            {
                ok = true;
                break;
            }
        }
    }
    ::close(fd);
    return ok;
}

} // namespace

bool ping(unsigned int ip, unsigned short port)
{
    return pingOnce(ip, port);
}

bool isInterfaceUp(unsigned int ip)
{
    bool fallback = false;
    if (auto fn = SharedlibraryManager::getSharedlibraryManager()->mCheckLinkStatus)
    {
        switch (fn(ip))
        {
        case 2:
            return true;
        case 1:
        case 3:
            return ping(ip, 0);
        case 0:
        case -1:
            fallback = ping(ip, 0);
            break;
        default:
            return false;
        }
    }
    // The interface that holds ip decides by its IFF_UP flag.
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return fallback;
    bool result = fallback;
    for (ifaddrs* i = list; i; i = i->ifa_next)
    {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        if (reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr != ip)
            continue;
        result = (i->ifa_flags & IFF_UP) != 0 ? true : fallback;
        break;
    }
    freeifaddrs(list);
    return result;
}

bool ipAddressExists(unsigned int ip)
{
    auto fn = SharedlibraryManager::getSharedlibraryManager()->mCheckLinkStatus;
    if (!fn)
        return ping(ip, 0);
    switch (fn(ip))
    {
    case 2:
        return true;
    case -1:
    case 0:
    case 1:
    case 3:
        return ping(ip, 0);
    default:
        return false;
    }
}

} // namespace SomeIP
