#include <corekit_net/NetworkMonitor.hpp>

#include "ZyNetPrivate.hpp"

#include <corekit/ZyAssert.hpp>

#include <arpa/inet.h>
#include <cerrno>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <vector>

NetworkMonitor::NetworkMonitor(Callback callback, void* context) : mCallback(callback), mContext(context)
{
    ZY_ASSERT_MSG(callback != nullptr, "cb");
    mFd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (mFd != -1)
    {
        sockaddr_nl local = {};
        local.nl_family = AF_NETLINK;
        local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
        if (::bind(mFd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0)
        {
            ZyNetPrivate::closeDescriptor(mFd);
            mFd = -1;
        }
    }
    ZY_ASSERT_MSG(mFd >= 0, "mSock >= 0");
}

NetworkMonitor::~NetworkMonitor()
{
    while (AwaitedAddress* node = mAwaitedAddresses)
    {
        mAwaitedAddresses = node->next;
        delete node;
    }
    if (mFd != -1)
    {
        ZyNetPrivate::closeDescriptor(mFd);
    }
}

void NetworkMonitor::addAwaitedAddress(unsigned int address, void* data)
{
    if (address != 0)
    {
        mAwaitedAddresses = new AwaitedAddress{mAwaitedAddresses, address, data};
    }
}

void NetworkMonitor::removeAwaitedAddress(unsigned int address)
{
    AwaitedAddress** link = &mAwaitedAddresses;
    while (AwaitedAddress* node = *link)
    {
        if (node->address == address)
        {
            *link = node->next;
            delete node;
        }
        else
        {
            link = &node->next;
        }
    }
}

bool NetworkMonitor::isAwaited(unsigned int address) const
{
    for (AwaitedAddress const* node = mAwaitedAddresses; node != nullptr; node = node->next)
    {
        if (node->address == address)
        {
            return true;
        }
    }
    return false;
}

bool NetworkMonitor::handleDataAvailable()
{
    if (mFd == -1)
    {
        errno = EBADF;
        return false;
    }
    // Drain everything queued; any address or link change triggers one scan.
    bool changed = false;
    alignas(nlmsghdr) char buffer[8192];
    for (;;)
    {
        ssize_t n;
        do
        {
            n = ::recv(mFd, buffer, sizeof(buffer), 0);
        } while (n < 0 && errno == EINTR);
        if (n < 0)
        {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
            {
                break;
            }
            if (errno == ENOBUFS)
            {
                // Notifications were lost: the scan below covers them.
                changed = true;
                continue;
            }
            return false;
        }
        if (n == 0)
        {
            errno = ECONNRESET;
            return false;
        }
        int remaining = static_cast<int>(n);
        // NLMSG_OK bounds every message by the bytes actually received.
        for (nlmsghdr const* msg = reinterpret_cast<nlmsghdr const*>(buffer); NLMSG_OK(msg, remaining);
             msg = NLMSG_NEXT(msg, remaining))
        {
            if (msg->nlmsg_type == RTM_NEWADDR || msg->nlmsg_type == RTM_NEWLINK)
            {
                changed = true;
            }
        }
    }
    if (changed)
    {
        checkNow();
    }
    return true;
}

void NetworkMonitor::checkNow()
{
    if (mAwaitedAddresses == nullptr)
    {
        return;
    }
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
    {
        return;
    }
    std::vector<unsigned int> present;
    for (ifaddrs const* ifa = list; ifa != nullptr; ifa = ifa->ifa_next)
    {
        if (ifa->ifa_addr != nullptr && ifa->ifa_addr->sa_family == AF_INET)
        {
            present.push_back(ntohl(reinterpret_cast<sockaddr_in const*>(ifa->ifa_addr)->sin_addr.s_addr));
        }
    }
    ::freeifaddrs(list);
    // The callback may change the list: look each address up afresh.
    for (unsigned int address : present)
    {
        void* data = nullptr;
        bool found = false;
        for (AwaitedAddress const* node = mAwaitedAddresses; node != nullptr; node = node->next)
        {
            if (node->address == address)
            {
                data = node->data;
                found = true;
                break;
            }
        }
        if (found)
        {
            removeAwaitedAddress(address);
            mCallback(mContext, address, data);
        }
    }
}
