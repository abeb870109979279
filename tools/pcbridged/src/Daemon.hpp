// The daemon's shared pieces: logging, the handle pool, the connection list,
// the proxy-channel table, the connect rewriting and the stall guard that the
// connection threads use.
#pragma once

#include <pcbridged/PcBridgeProto.hpp>

#include <netinet/in.h>

#include <array>
#include <memory>
#include <sys/types.h>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace pcbridge
{
// Little-endian words of the wire, at any alignment.
inline std::uint32_t get32(std::uint8_t const* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void put32(std::uint8_t* p, std::uint32_t v)
{
    std::memcpy(p, &v, 4);
}

// ---- logging ----
extern std::atomic<int> gVerbosity;
void logMsg(int level, char const* fmt, ...) __attribute__((format(printf, 2, 3)));
void logWarn(int level, char const* fmt, ...) __attribute__((format(printf, 2, 3)));
void logErr(char const* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- stall rule ----
// The listeners' thread keeps every connection's frame deadline; a
// connection thread starts one when a frame begins and ends it when the
// frame is complete. A passed deadline shuts the socket down, which ends the
// thread's blocking read.
class StallGuard
{
public:
    virtual ~StallGuard() = default;
    virtual void watch(void* entry, unsigned int ms) = 0;
    virtual void unwatch(void* entry) = 0;
    // Returns once the entry is gone: the socket may then be closed.
    virtual void detach(void* entry) = 0;
};
StallGuard& stallGuard();

// ---- handle pool ----
std::size_t const kPoolSlots = 4096;

struct Handle
{
    int sock = -1;
    std::mutex lock;          // one send-and-wait at a time
    std::uint32_t unread = 0; // payload bytes of the current frame not read
    void* stall = nullptr;
    bool watching = false;            // a frame's deadline runs
    std::atomic<bool> stalled{false}; // the deadline passed
    sockaddr_in peer{};
    std::string peerText() const;
};

class HandlePool
{
public:
    // The first free slot round-robin from the last taken; nullptr when full.
    Handle* take(int sock, sockaddr_in const& peer);
    void release(Handle* h);
    static HandlePool& instance();

private:
    std::mutex mLock;
    std::array<Handle, kPoolSlots> mSlots;
    std::size_t mLast = kPoolSlots - 1;
};

// Plain bytes (the command service's text), whole or false.
bool sendBytes(Handle& h, void const* p, std::size_t n);
// Frame I/O on a handle. Every frame write is under one process-wide lock.
bool sendFrame(Handle& h, void const* a, std::size_t na, void const* b = nullptr, std::size_t nb = 0);
enum class ReadResult
{
    OK,
    CLOSED, // the peer closed, the header was short or the stall rule hit
    BAD     // bad magic or above the cap (logged)
};
// Reads the next frame's header (the rest of the last frame skipped first);
// the frame's stall deadline runs from its first byte.
ReadResult readFrameHeader(Handle& h);
// Reads up to n payload bytes of the current frame; the count read, -1 on
// failure.
long readPayload(Handle& h, void* out, std::size_t n);
// Ends the current frame: discards what is left of it.
bool skipPayload(Handle& h);
// The frame is complete: its deadline ends.
void frameDone(Handle& h);

// ---- connection list ----
class Bridge
{
public:
    explicit Bridge(Handle* h) : mHandle(h) {}
    virtual ~Bridge();
    Bridge(Bridge const&) = delete;
    Bridge& operator=(Bridge const&) = delete;
    virtual void describe(std::string& out) const = 0;
    virtual void run() = 0;
    Handle& handle() { return *mHandle; }

protected:
    // Reads and checks the opening frame; text gets its text.
    bool readOpening(std::uint16_t kind, Opening* o, std::string* text, std::size_t textMax = kOpeningTextMax);
    Handle* mHandle;
};

class ConnectionList
{
public:
    void add(Bridge* b);
    void remove(Bridge* b);
    std::string status() const;
    static ConnectionList& instance();

private:
    mutable std::mutex mLock;
    std::vector<Bridge*> mList;
};

// ---- proxy-channel table ----
struct ProxyEntry
{
    std::uint32_t localNode = 0;
    std::int32_t localPid = 0;
    std::int32_t localChid = 0;
    std::uint32_t pcNodeWord = 0;
    std::int32_t pcPid = 0;
    std::int32_t pcChid = 0;
};

class ProxyTable
{
public:
    void add(ProxyEntry const& e);
    void removeLocal(std::int32_t pid, std::int32_t chid);
    bool pcToUnit(std::int32_t pcPid, std::int32_t pcChid, ProxyEntry* out) const;
    bool unitToPc(std::int32_t localPid, std::int32_t localChid, ProxyEntry* out) const;
    static ProxyTable& instance();

private:
    mutable std::mutex mLock;
    std::vector<ProxyEntry> mEntries;
};

// ---- connect rewriting ----
// The forwarded service-interface message's offsets.
std::size_t const kDsiCommand = 24;
std::uint32_t const kDsiConnectRequest = 9;
std::size_t const kDsiReqMaster = 40, kDsiReqSub = 44, kDsiReqPid = 48, kDsiReqNd = 52;
std::size_t const kDsiRepMaster = 0, kDsiRepSub = 4, kDsiRepPid = 8, kDsiRepNd = 12;

struct ConnectRewrite
{
    bool on = false;
    std::uint32_t state = 0;
    void callFromHost(std::uint8_t* msg, std::size_t n, int targetNd);
    void returnToHost(std::uint8_t* reply, std::size_t n, std::uint32_t headerNd);
    void callToHost(std::uint8_t* msg, std::size_t n, std::uint32_t pcNodeWord);
    void returnFromHost(std::uint8_t* reply, std::size_t n, int clientNd);
};

// ---- threads ----
// Starts fn(arg) detached at the service threads' priority and stack size;
// false when no thread could be made.
bool startServiceThread(void* (*fn)(void*), void* arg);

template <class T> void* runBridge(void* h)
{
    std::unique_ptr<T> b(new T(static_cast<Handle*>(h)));
    b->run();
    // Off the list while whole: the status never describes a bridge that
    // is being destroyed.
    ConnectionList::instance().remove(b.get());
    return nullptr;
}

// Runs a bridge of type T for the accepted handle in a thread of its own.
template <class T> void startBridge(Handle* h)
{
    if (!startServiceThread(runBridge<T>, h))
    {
        HandlePool::instance().release(h);
    }
}

// ---- transfer root ----
// Opens (making it 0700 when missing) the directory every PC path lies in.
bool openTransferRoot(std::string const& dir);
// Opens path as a path beneath the root: "..", absolute symlinks and
// symlinks that lead out of it fail. -1 with errno on failure.
int openBeneathRoot(std::string const& path, int flags, mode_t mode);

// ---- device access ----
// A devctl code of the registry that passes without a trace.
std::uint32_t const kQuietDcmd = 0x0000051Fu;
// The wire's open flags as native ones; false for an access mode or a bit
// that has none.
bool translateOpenFlags(std::uint32_t wire, int* native);
// The registry's devctl data of n bytes: the PC's (pid, chid) pairs to the
// proxy channels' before the devctl; after a successful one the server
// triples back to the PC's (or the node named by nodeWord).
void rewriteRegistryRequest(std::uint32_t dcmd, std::uint8_t* data, std::size_t n);
void rewriteRegistryReply(std::uint32_t dcmd, std::uint8_t* data, std::size_t n, std::uint32_t nodeWord);

// ---- services ----
// Runs the connection of one accepted peer in its own thread.
void startConnectionBridge(Handle* h);
void startChannelBridge(Handle* h);
void startCommandBridge(Handle* h);
void startDeviceBridge(Handle* h);
// Serves /dev/pcbridge in its own thread.
void startStatusDevice();
} // namespace pcbridge
