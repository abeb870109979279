// Brings the loopback interface of a private network namespace up and
// checks that a network monitor, served by a reactor, reports 127.0.0.1.
// Exit: 0 reported, 1 wrong, 2 no report in time, 77 no namespace allowed.
#include <corekit_net/NetworkMonitor.hpp>
#include <corekit_net/ZyIODispatcher.hpp>

#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
int gMarker = 42;
unsigned int gReported = 0;
void* gData = nullptr;
ZyIO::Dispatcher* gDispatcher = nullptr;

void onAddress(void* context, unsigned int address, void* data)
{
    // main registers the address of gDispatcher, not its value, so a mismatch means the context
    // did not come through unchanged.
    if (context != &gDispatcher)
    {
        std::fprintf(stderr, "wrong context\n");
        _exit(1);
    }
    // Both values are stored before stop(0), because main reads them once run() has returned.
    gReported = address;
    gData = data;
    gDispatcher->stop(0);
}

// The reactor handler that serves the monitor's descriptor.
class Notification : public ZyIO::HandlerBase
{
public:
    typedef ZyIO::ReadEventTraits EventTraits;
    explicit Notification(NetworkMonitor& monitor) : mMonitor(monitor) {}
    bool eval(int, short revents) override
    {
        if ((revents & POLLIN) == 0)
        {
            return false;
        }
        // A failure is only printed; if no report follows, the guard timer ends the run with 2.
        if (!mMonitor.handleDataAvailable())
        {
            std::perror("handleDataAvailable");
        }
        return true;
    }

private:
    NetworkMonitor& mMonitor;
};

bool loopbackUp()
{
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr = {};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    // The flags are read first so that IFF_UP is added to those already set. If socket() failed,
    // fd is -1, this call fails too and the second ioctl is skipped.
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    ::close(fd);
    return ok;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))
    {
        std::printf("usage: %s\n  checks network-monitor reports inside a private network namespace\n", argv[0]);
        return 0;
    }
    if (argc > 1)
    {
        std::fprintf(stderr, "%s: unknown option '%s'\n", argv[0], argv[1]);
        return 64;
    }
    // Only a private namespace is ever touched, never the host's network.
    if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
    {
        // Reached only when both tries failed: a network namespace alone needs privilege, while
        // one made together with a user namespace may be open to an ordinary user.
        std::perror("unshare");
        return 77;
    }
    ZyIO::Dispatcher dispatcher;
    gDispatcher = &dispatcher;
    NetworkMonitor monitor(onAddress, &gDispatcher);
    if (!monitor.isValid())
    {
        return 1;
    }
    monitor.addAwaitedAddress(0x0A090807u); // never appears
    // The first octet is the highest byte: 0x7F is 127, so 0x7F000001 is 127.0.0.1.
    monitor.addAwaitedAddress(0x7F000001u, &gMarker);
    monitor.checkNow(); // nothing is configured yet
    if (gReported != 0)
    {
        std::fprintf(stderr, "reported before the interface came up\n");
        return 1;
    }
    // Queued before loopbackUp(), so that a handler is in place when the address appears.
    dispatcher.enqueueEvent(monitor.getDescriptor(), new Notification(monitor));
    ZyIO::NativeTimer guard(dispatcher);
    guard.start(5000,
                [&](ZyIO::error_code)
                {
                    dispatcher.stop(2);
                    return false;
                });
    if (!loopbackUp())
    {
        std::perror("SIOCSIFFLAGS");
        return 77;
    }
    int const rc = dispatcher.run();
    // The handler refers to monitor, which is destroyed before dispatcher, so it is taken off
    // while both still exist.
    dispatcher.doRemoveAll(monitor.getDescriptor());
    if (rc != 0)
    {
        return rc == 2 ? 2 : 1;
    }
    // The address and its data pointer must match, the reported address must no longer be awaited,
    // and the one that never appears still must be.
    if (gReported != 0x7F000001u || gData != &gMarker || monitor.isAwaited(0x7F000001u) ||
        !monitor.isAwaited(0x0A090807u))
    {
        std::fprintf(stderr, "wrong report %08x\n", gReported);
        return 1;
    }
    std::printf("reported 127.0.0.1\n");
    return 0;
}
