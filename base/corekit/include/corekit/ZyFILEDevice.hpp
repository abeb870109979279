#ifndef COREKIT_ZYFILEDEVICE_HPP
#define COREKIT_ZYFILEDEVICE_HPP

// A buffered device over a C stream. The time-out arguments are accepted for
// interface compatibility with the other devices and ignored.
#include <corekit/ZyPath.hpp>

#include <cstdio>

class CZyFILEDevice
{
public:
    CZyFILEDevice() : mStream(nullptr), mOwnStream(false) {}
    // Adopts a stream opened elsewhere; it is not closed by open().
    explicit CZyFILEDevice(std::FILE* stream) : mStream(stream), mOwnStream(false) {}
    ~CZyFILEDevice();

    // Opens with the open flags; O_CREAT never truncates without O_TRUNC.
    bool open(CZyPath const& path, unsigned int flags);
    int read(void* buffer, unsigned int n, int timeoutMs = -1);
    // n on success, -1 when fewer were written.
    int write(void const* buffer, unsigned int n, int timeoutMs = -1);
    bool sync();
    bool close();
    std::FILE* getStream() const { return mStream; }

    // The fdopen mode for open flags, or null for flags that ask to create,
    // truncate or append without write access.
    static const char* modeFor(unsigned int flags);

private:
    CZyFILEDevice(const CZyFILEDevice&);
    CZyFILEDevice& operator=(const CZyFILEDevice&);

    std::FILE* mStream;
    bool mOwnStream;
};

#endif
