#ifndef COREKIT_NET_ZYIODESCRIPTORDEVICE_HPP
#define COREKIT_NET_ZYIODESCRIPTORDEVICE_HPP

// A descriptor served by a reactor, with blocking read and write loops over
// plain read(2)/write(2), so it serves sockets and pipes alike.
#include <corekit_net/ZyIOErrorCode.hpp>

namespace ZyIO
{
class Dispatcher;

class DescriptorDevice
{
public:
    DescriptorDevice() {}
    DescriptorDevice(Dispatcher* dispatcher, int fd) : mDispatcher(dispatcher), mFd(fd) {}

    unsigned int read_some(void* buffer, unsigned int size, error_code& ec);
    void read_all(void* buffer, unsigned int size, error_code& ec);
    unsigned int write_some(void const* data, unsigned int size, error_code& ec);
    void write_all(void const* data, unsigned int size, error_code& ec);

    // Drops every pending operation of the descriptor at its dispatcher
    // (no callbacks), then closes it. The device is closed afterwards in
    // every case; the result is 0 or the mapped errno of close(2).
    error_code close();

    int getDescriptor() const { return mFd; }
    bool isOpen() const { return mFd != -1; }
    Dispatcher* getDispatcher() const { return mDispatcher; }
    void setDispatcher(Dispatcher* dispatcher) { mDispatcher = dispatcher; }

    // Takes a descriptor that nobody else closes; an open one is closed first.
    void assign(int fd);
    // Gives the descriptor up without closing it; the device is closed after.
    int release();

protected:
    Dispatcher* mDispatcher = nullptr;
    int mFd = -1;
};
} // namespace ZyIO

#endif
