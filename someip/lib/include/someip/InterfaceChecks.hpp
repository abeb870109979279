// Interface and address checks, with the optional link-status library
// "liblinkstate.so" where it is installed. Addresses in network byte order.
#pragma once

namespace SomeIP
{

// true when one ICMP echo request to ip is answered by ip with our
// identifier within 100 ms; false without a raw socket (no CAP_NET_RAW).
bool ping(unsigned int ip, unsigned short port);
// Whether the local interface that holds ip is up.
bool isInterfaceUp(unsigned int ip);
bool ipAddressExists(unsigned int ip);

// The one binding of the link-status library: loaded once per process, on
// first use, and never unloaded.
class SharedlibraryManager
{
public:
    using CheckLinkStatusFn = int (*)(unsigned int);

    // Never null.
    static SharedlibraryManager* getSharedlibraryManager();

    void* mLibHandle;
    // Null: no link-status information.
    CheckLinkStatusFn mCheckLinkStatus;

    static SharedlibraryManager* single;

private:
    SharedlibraryManager();
};

} // namespace SomeIP
