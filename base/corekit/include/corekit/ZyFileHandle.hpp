#ifndef COREKIT_ZYFILEHANDLE_HPP
#define COREKIT_ZYFILEHANDLE_HPP

// Files by descriptor, with reads and writes that can carry a time-out in
// milliseconds (it bounds the messages to a resource manager behind a served
// path), and read-only memory mappings of them. Every system call is repeated
// while it fails with EINTR; failures are reported by the result with errno
// as the failing call left it.
#include <corekit/ZyPath.hpp>

#include <cerrno>
#include <sys/stat.h>

// An absolute deadline on the monotonic clock (ns) for the next blocking
// kernel call of the calling thread; all ones means no time-out, 0 that the
// clock could not be read.
struct SZyKernelTimer
{
    static const tZyUInt64 sNoTimeout = ~static_cast<tZyUInt64>(0);

    // Negative time-outs wait without limit.
    explicit SZyKernelTimer(int timeoutMs);

    // Arms the thread's kernel time-out for the send and reply states (a
    // message to a resource manager). A zero expiry sets ETIMEDOUT, false.
    bool start() const;
    // The same for the given blocking states (PLAT_NTO_TIMEOUT_*).
    bool start(unsigned int states) const;
    // Whether the monotonic clock has reached the expiry; errno unchanged.
    bool timeoutOccurred() const;
    bool isInfinite() const { return expiry == sNoTimeout; }

    // The monotonic clock in ns, 0 when it cannot be read.
    static tZyUInt64 now();

    tZyUInt64 expiry;
};

// Failure test of the errno-safe wrappers: a result below 0.
struct CZyLtNullComp
{
    template <class R> bool operator()(R result) const { return result < 0; }
};

// Calls a system function with errno set to 0 before each attempt and
// repeats it while it fails with EINTR.
template <class F, class Fail = CZyLtNullComp> class TZyErrnoSafeFunction
{
    F mFunction;

public:
    explicit TZyErrnoSafeFunction(F function) : mFunction(function) {}

    template <class... A> auto operator()(A... args) const -> decltype(mFunction(args...))
    {
        for (;;)
        {
            errno = 0;
            auto result = mFunction(args...);
            if (!(Fail()(result) && errno == EINTR))
            {
                return result;
            }
        }
    }
};

template <class F> TZyErrnoSafeFunction<F> zyErrnoSafe(F function)
{
    return TZyErrnoSafeFunction<F>(function);
}

// The platform's 64-bit file status record, zeroed on construction.
class CZyFileStatus : public stat
{
public:
    CZyFileStatus();
    bool isDirectory() const { return S_ISDIR(st_mode); }
    bool isRegular() const { return S_ISREG(st_mode); }
    bool isSymlink() const { return S_ISLNK(st_mode); }
};

class CZyFileHandle
{
public:
    enum SeekDirection
    {
        SEEK_FROM_START = 0,
        SEEK_FROM_CURRENT = 1,
        SEEK_FROM_END = 2
    };

    // Files are created with 0666 less the umask unless a mode is given.
    static const unsigned int sDefaultMode = 0666;

    CZyFileHandle() : mFd(-1) {}
    CZyFileHandle(CZyPath const& path, unsigned int flags, unsigned int mode = sDefaultMode);
    ~CZyFileHandle();

    // Closes a previous descriptor, then opens with the flags unchanged.
    bool open(CZyPath const& path, unsigned int flags, unsigned int mode = sDefaultMode);
    // True when closed already; false keeps the descriptor.
    bool close();
    bool isOpen() const { return mFd != -1; }
    int getDescriptor() const { return mFd; }

    // Count read; 0 at end of file (errno 0) or on time-out (errno
    // ETIMEDOUT); -1 on error. timeoutMs < 0 waits without limit.
    int read(void* buffer, unsigned int n, int timeoutMs = -1);
    int write(void const* buffer, unsigned int n, int timeoutMs = -1);
    // All n bytes, looping over partial writes.
    bool writeN(void const* buffer, unsigned int n, int timeoutMs = -1);

    bool seek(long long offset, SeekDirection direction);
    long long tell();
    bool truncate(unsigned long long size);
    bool sync();

protected:
    int mFd;

private:
    CZyFileHandle(const CZyFileHandle&);
    CZyFileHandle& operator=(const CZyFileHandle&);
};

class CZyMemoryMappedFile : public CZyFileHandle
{
public:
    CZyMemoryMappedFile() : mAddress(nullptr), mSize(0) {}
    explicit CZyMemoryMappedFile(CZyPath const& path);
    ~CZyMemoryMappedFile();

    // Read-only.
    bool open(CZyPath const& path);
    // Maps size bytes at offset of the open file read-only and shared, or,
    // without an open file, size bytes of anonymous private memory.
    bool map(unsigned long long offset, unsigned int size, bool lazy);
    bool unmap();
    void* getAddress() { return mAddress; }
    const void* getAddress() const { return mAddress; }
    unsigned int getSize() const { return mSize; }
    bool close();

private:
    void* mAddress;
    tZyUInt32 mSize;
};

#endif
