#ifndef COREKIT_ZYIODEVICE_HPP
#define COREKIT_ZYIODEVICE_HPP

// A handle on a device or file path, typically a resource-manager node:
// open, read, write and devctl with time-outs in ms, close, and an error
// state that tells time-outs (1) from failures (3). A path claimed by an
// in-process device server (IZyIODeviceServer with usage 1) is served by that
// object instead of the kernel.
#include <corekit/ZyTypes.hpp>

#include <atomic>

class CZyIODevice
{
public:
    enum AccessMode
    {
        ACCESS_READ_INHERITABLE = 0, // read-only, no further flag
        ACCESS_READ = 1,             // the rest are closed on exec
        ACCESS_WRITE = 2,
        ACCESS_READ_WRITE = 3
    };
    enum ErrorState
    {
        ERROR_NONE = 0,
        ERROR_TIMEOUT = 1,
        ERROR_FAILURE = 3
    };
    typedef const char* (*tMountPointFunc)(const char* name);

    // Maps a name to the directory under which it is reached.
    static tMountPointFunc spDeviceIO2MountPointFunc;
    static const char* getMountPoint(const char* name);
    static const char* getMountPointNullImpl(const char* name);
    // The platform open flags of an access mode.
    static int openFlags(AccessMode mode);

    CZyIODevice();
    // Duplicates the descriptor, or asks the in-process server.
    CZyIODevice(const CZyIODevice& other);
    // Closes the descriptor; an in-process server is not told.
    ~CZyIODevice();

    bool open(const char* path, AccessMode mode);
    // "<mount point of name>/<path>"; false when that reaches 1024 characters.
    bool open(const char* name, const char* path, AccessMode mode);
    bool doOpen(const char* path, AccessMode mode);

    // Byte count, 0 after a time-out (error state 1, errno ETIMEDOUT), -1 on
    // failure. timeoutMs -1 waits without limit.
    int read(void* buffer, int length, int timeoutMs = -1);
    int write(const void* buffer, int length, int timeoutMs = -1);
    // Data goes to the device and comes back as the command's direction bits
    // say; info (may be null) gets the device's return value.
    bool devctl(int command, void* data, int size, int* info = nullptr, int timeoutMs = -1);
    bool close();
    bool isOpened() const;
    tZyUInt32 getLastError() const;
    int getDescriptor() const { return mFd; }

private:
    CZyIODevice& operator=(const CZyIODevice&);

    // A reader thread and a writer thread may share one device.
    std::atomic<tZyUInt32> mErrorState;
    int mFd;
    mutable int mServerHandle;
};

#endif
