// Host of the trace server library: loads libtapserver.so, lends it the
// dispatch handle, runs the dispatch loop that serves /dev/rq5trace, and
// carries the library's frames to a PC tool on a TCP port or into a file.
#include <tapserver/libtapserver.h>

#include <corekit_net/ZyIODispatcher.hpp>
#include <corekit_net/ZyIOStallWatch.hpp>

#include <plat/dispatch.h>
#include <plat/resmgr.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
typedef int (*tInit)(const void*, int);
typedef int (*tCmd)(const char*, void*, int);
typedef int (*tReceiver)(void*, const void*, int);
typedef void (*tVoid)(void);

void* sLib = nullptr;
plat_dispatch_t* sDpp = nullptr;
plat_resmgr_attr_t sAttr;
std::atomic<tReceiver> sReceiver{nullptr};

// A connected PC tool. Its socket closes when the last user lets go, so the
// writer sends on it outside the lock without a descriptor of its own.
struct SClient
{
    explicit SClient(int socket) : fd(socket) {}
    ~SClient() { close(fd); }
    SClient(const SClient&) = delete;
    SClient& operator=(const SClient&) = delete;
    const int fd;
};

std::mutex sOutMutex;
std::shared_ptr<SClient> sClient; // the connected PC tool
int sFile = -1;                   // or the output file
// Set from the signal handler, read by the tool thread and the main loop.
std::atomic<int> sStop{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag is set in a signal handler");
static_assert(sizeof(std::atomic<int>) == sizeof(int), "the stop flag is a futex word");

// The right to wait in the receive: one pool thread at a time holds it, so
// a message wakes one thread only. The thread that got a message passes it
// on to one idle thread (a futex wake) before it handles the message, and
// takes it back without a system call when nobody took it meanwhile.
class CReceiveTurn
{
public:
    void acquire()
    {
        for (;;)
        {
            const uint32_t seen = mSequence.load();
            uint32_t free = 0;
            if (mHeld.compare_exchange_strong(free, 1))
            {
                return;
            }
            mWaiting.fetch_add(1);
            // A release after the first look has moved the sequence on.
            if (mSequence.load() == seen)
            {
                syscall(SYS_futex, &mSequence, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
            }
            mWaiting.fetch_sub(1);
        }
    }

    void release()
    {
        mHeld.store(0);
        mSequence.fetch_add(1);
        if (mWaiting.load() > 0)
        {
            syscall(SYS_futex, &mSequence, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
        }
    }

private:
    std::atomic<uint32_t> mHeld{0};
    std::atomic<uint32_t> mSequence{0};
    std::atomic<int> mWaiting{0};
};
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the sequence is a futex word");

int sendCb(int code, const void* data, int length)
{
    if (code == LIBTAPSERVER_SEND_NOTICE)
    {
        fprintf(stderr, "tapserverd: %.*s", length, static_cast<const char*>(data));
        return length;
    }
    if (code != LIBTAPSERVER_SEND_DATA || data == nullptr || length < 0)
    {
        return -1;
    }
    // Only the writer thread sends; the lock is not held while a slow tool
    // takes its bytes, so that its commands are still read meanwhile.
    std::shared_ptr<SClient> client;
    if (sFile < 0)
    {
        std::lock_guard<std::mutex> guard(sOutMutex);
        client = sClient;
        if (!client)
        {
            return -1; // no tool connected: the frame is dropped
        }
    }
    const int fd = sFile >= 0 ? sFile : client->fd;
    const char* p = static_cast<const char*>(data);
    int done = 0;
    bool failed = false;
    while (done < length)
    {
        const ssize_t n = sFile >= 0 ? write(fd, p + done, static_cast<size_t>(length - done))
                                     : send(fd, p + done, static_cast<size_t>(length - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            failed = true;
            break;
        }
        done += static_cast<int>(n);
    }
    if (failed && client)
    {
        std::lock_guard<std::mutex> guard(sOutMutex);
        if (sClient == client)
        {
            shutdown(fd, SHUT_RDWR); // the tool thread sees it go and lets it go
        }
    }
    return failed && done == 0 ? -1 : done;
}

int cmdCb(int code, const void* data, int length)
{
    if (code != LIBTAPSERVER_CMD_RECEIVER || data == nullptr || length <= 0)
    {
        return -1;
    }
    // "<library>/<function>": the function of the loaded library.
    const std::string name(static_cast<const char*>(data), static_cast<size_t>(length));
    const size_t slash = name.rfind('/');
    const std::string symbol = slash == std::string::npos ? name : name.substr(slash + 1);
    void* f = dlsym(sLib, symbol.c_str());
    if (f == nullptr)
    {
        fprintf(stderr, "tapserverd: no receiver '%s'\n", symbol.c_str());
        return -1;
    }
    sReceiver = reinterpret_cast<tReceiver>(f);
    return 0;
}

int getsymCb(int index, void* out, int size)
{
    void* value = index == 0 ? static_cast<void*>(sDpp) : index == 1 ? static_cast<void*>(&sAttr) : nullptr;
    if (out == nullptr || value == nullptr || size < static_cast<int>(sizeof value))
    {
        return -1;
    }
    memcpy(out, &value, sizeof value);
    return 0;
}

// The library's answer: negative when it will not take the tool's bytes.
int deliver(const void* data, size_t n)
{
    tReceiver r = sReceiver.load();
    return r != nullptr ? r(nullptr, data, static_cast<int>(n)) : 0;
}

// The tool port's thread: accepts the tool, carries its bytes to the
// library, and keeps the stall rule and the accept pause of every TCP
// listener of the unit.
class CToolPort
{
public:
    explicit CToolPort(int listener) : mListener(listener) {}

    void run()
    {
        if (!mDispatcher.isValid() || !mAcceptPause.isValid())
        {
            fprintf(stderr, "tapserverd: cannot serve the tool port: no dispatcher\n");
            return;
        }
        mStopTick.start(200u,
                        [this](ZyIO::error_code)
                        {
                            if (sStop)
                            {
                                mDispatcher.stop();
                            }
                            return !sStop;
                        });
        // Through the path a pause takes, so that it has run once while
        // descriptors were there.
        if (!mAcceptPause.armSoon([this] { armListener(); }))
        {
            armListener();
        }
        mDispatcher.run();
        drop(nullptr);
    }

private:
    // A tool connection on this thread's side. The socket is shared with
    // the writer; the frame scan is only for the stall rule (the library
    // reads the frames).
    class CLink final : public ZyIO::StallWatch::Entry
    {
    public:
        CLink(CToolPort& port, std::shared_ptr<SClient> client) : mPort(port), mClient(std::move(client)) {}
        ~CLink() override = default;

        const std::shared_ptr<SClient>& client() const { return mClient; }

        // True when a frame was completed in these bytes; *partial tells
        // whether bytes of a frame not yet complete follow.
        bool scan(const unsigned char* p, size_t n, bool* partial)
        {
            bool completed = false;
            for (size_t i = 0; i < n;)
            {
                if (mRest > 0)
                {
                    const size_t take = std::min(mRest, n - i);
                    mRest -= take;
                    i += take;
                    if (mRest == 0)
                    {
                        completed = true;
                        mBegun = false;
                    }
                    continue;
                }
                const unsigned char byte = p[i++];
                mBegun = true; // a frame start or bytes before one
                if (mHeader == 0)
                {
                    mHeader = byte == kStartByte ? 1 : 0;
                }
                else if (mHeader == 1)
                {
                    mLengthHi = byte;
                    mHeader = 2;
                }
                else
                {
                    // The payload and its two CRC bytes.
                    mRest = static_cast<size_t>(mLengthHi) * 256u + byte + 2u;
                    mHeader = 0;
                }
            }
            *partial = mBegun;
            return completed;
        }

    private:
        void handleStalled() override { mPort.stalled(this); }

        static const unsigned char kStartByte = 0x80;
        CToolPort& mPort;
        std::shared_ptr<SClient> mClient;
        size_t mRest = 0;
        int mHeader = 0;
        unsigned char mLengthHi = 0;
        bool mBegun = false;
    };

    template <class F> class CReader final : public ZyIO::HandlerBase
    {
    public:
        typedef ZyIO::ReadEventTraits EventTraits;
        explicit CReader(F f) : mF(f) {}
        bool eval(int fd, short revents) override { return mF(fd, revents); }

    private:
        F mF;
    };
    template <class F> static CReader<F>* reader(F f) { return new CReader<F>(f); }

    void armListener()
    {
        mDispatcher.enqueueEvent(mListener, reader([this](int, short) { return onAccept(); }));
    }

    bool onAccept()
    {
        const int c = accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
        {
            const int err = errno;
            if (err == EAGAIN || err == EINTR || err == ECONNABORTED)
            {
                return true;
            }
            // The backlog stays readable while descriptors are exhausted:
            // the port rests and is armed again, it never spins.
            if (mAcceptPause.pause(err, "the tool port", [this] { armListener(); }))
            {
                return false;
            }
            fprintf(stderr, "tapserverd: the tool port stopped accepting: %s\n", strerror(err));
            return false;
        }
        std::unique_ptr<CLink> link(new CLink(*this, std::make_shared<SClient>(c)));
        // A tool has the stall bound to send its first frame.
        if (!mStalls.watch(*link, ZyIO::stallTimeoutMs()))
        {
            fprintf(stderr, "tapserverd: tool refused: no timer for its stall bound\n");
            return true;
        }
        // The newest tool takes over at once.
        drop(nullptr, link->client());
        mLink = std::move(link);
        const int fd = mLink->client()->fd;
        CLink* const current = mLink.get();
        mDispatcher.enqueueEvent(fd, reader([this, current](int, short) { return onReadable(current); }));
        // Outside the output lock: the library may be sending. The new
        // tool's bytes are read by this thread, after it.
        tReceiver r = sReceiver.load();
        if (r != nullptr)
        {
            r(nullptr, nullptr, 0);
        }
        fprintf(stderr, "tapserverd: tool connected\n");
        return true;
    }

    bool onReadable(CLink* link)
    {
        const ssize_t n = recv(link->client()->fd, mBuffer, sizeof mBuffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
        {
            return true;
        }
        if (n <= 0)
        {
            drop(nullptr);
            return false;
        }
        bool partial = false;
        if (link->scan(mBuffer, static_cast<size_t>(n), &partial) || !partial)
        {
            mStalls.unwatch(*link);
        }
        if (partial && !link->isWatched() && !mStalls.watch(*link, ZyIO::stallTimeoutMs()))
        {
            drop("no timer for its stall bound");
            return false;
        }
        if (deliver(mBuffer, static_cast<size_t>(n)) < 0)
        {
            // More unread requests than the library keeps for one tool.
            drop("it sent more than the server takes");
            return false;
        }
        return true;
    }

    void stalled(CLink* link)
    {
        if (link == mLink.get())
        {
            fprintf(stderr, "tapserverd: tool closed: no complete frame within %u ms\n", ZyIO::stallTimeoutMs());
            drop(nullptr);
        }
    }

    // Lets the current tool go (a reason is logged) for next, if any; its
    // socket closes once the writer is done with it.
    void drop(const char* why, std::shared_ptr<SClient> next = nullptr)
    {
        std::shared_ptr<SClient> client = mLink ? mLink->client() : nullptr;
        if (why != nullptr && client)
        {
            fprintf(stderr, "tapserverd: tool closed: %s\n", why);
        }
        if (client)
        {
            mDispatcher.doRemoveAll(client->fd);
        }
        {
            std::lock_guard<std::mutex> guard(sOutMutex);
            if (client)
            {
                shutdown(client->fd, SHUT_RDWR); // a send blocked on it returns
            }
            if (sClient == client)
            {
                sClient = std::move(next);
            }
        }
        mLink.reset();
    }

    const int mListener;
    ZyIO::Dispatcher mDispatcher{8};
    ZyIO::NativeTimer mStopTick{mDispatcher};
    ZyIO::AcceptPause mAcceptPause{mDispatcher};
    // Outlives the link that it watches.
    ZyIO::StallWatch mStalls{mDispatcher};
    std::unique_ptr<CLink> mLink;
    unsigned char mBuffer[4096];
};

void serveTool(int listener)
{
    CToolPort port(listener);
    port.run();
}

void usage(FILE* out, const char* argv0)
{
    fprintf(out,
            "usage: %s [-p port] [-a address] [-o file] [-l library] [-t threads]\n"
            "  -p port     TCP port for the PC tool (default 65200, 0 picks a free one)\n"
            "  -a address  address to listen on (default 127.0.0.1)\n"
            "  -o file     write the frames into file instead of serving a tool\n"
            "  -l library  the trace server library (default libtapserver.so)\n"
            "  -t threads  dispatch threads (default 4)\n"
            "Prints \"port <n>\" (or \"file <path>\") and \"ready\" once serving.\n"
            "LIBTAPSERVER_CONFIG holds the library's options.\n",
            argv0);
}
} // namespace

int main(int argc, char** argv)
{
    int port = 65200;
    std::string address = "127.0.0.1";
    std::string file;
    std::string library = "libtapserver.so";
    int threads = 4;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        auto value = [&](const char* what) -> const char*
        {
            if (i + 1 >= argc)
            {
                fprintf(stderr, "%s: %s needs a value\n", argv[0], what);
                exit(2);
            }
            return argv[++i];
        };
        if (a == "-h" || a == "--help")
        {
            usage(stdout, argv[0]);
            return 0;
        }
        else if (a == "-p")
        {
            char* end = nullptr;
            const long v = strtol(value("-p"), &end, 10);
            if (end == nullptr || *end != 0 || v < 0 || v > 65535)
            {
                fprintf(stderr, "%s: bad port '%s'\n", argv[0], argv[i]);
                return 2;
            }
            port = static_cast<int>(v);
        }
        else if (a == "-a")
        {
            address = value("-a");
        }
        else if (a == "-o")
        {
            file = value("-o");
        }
        else if (a == "-l")
        {
            library = value("-l");
        }
        else if (a == "-t")
        {
            threads = atoi(value("-t"));
            if (threads < 1 || threads > 64)
            {
                fprintf(stderr, "%s: bad thread count '%s'\n", argv[0], argv[i]);
                return 2;
            }
        }
        else
        {
            fprintf(stderr, "%s: bad option '%s'\n", argv[0], argv[i]);
            usage(stderr, argv[0]);
            return 2;
        }
    }
    if (getenv("ZY_TEST_PDEATHSIG") != nullptr)
    {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = [](int)
    {
        // The main thread sleeps on the flag until it is set.
        const int saved = errno;
        sStop = 1;
        syscall(SYS_futex, &sStop, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
        errno = saved;
    };
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGUSR1, &sa, nullptr); // the library's command loop ended

    int listener = -1;
    if (!file.empty())
    {
        sFile = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (sFile < 0)
        {
            fprintf(stderr, "%s: cannot open '%s': %s\n", argv[0], file.c_str(), strerror(errno));
            return 1;
        }
    }
    else
    {
        sockaddr_in sin;
        memset(&sin, 0, sizeof sin);
        sin.sin_family = AF_INET;
        sin.sin_port = htons(static_cast<uint16_t>(port));
        if (inet_pton(AF_INET, address.c_str(), &sin.sin_addr) != 1)
        {
            fprintf(stderr, "%s: bad address '%s'\n", argv[0], address.c_str());
            return 2;
        }
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 ||
            listen(listener, 4) != 0)
        {
            fprintf(stderr, "%s: cannot listen on %s:%d: %s\n", argv[0], address.c_str(), port, strerror(errno));
            return 1;
        }
        socklen_t len = sizeof sin;
        getsockname(listener, reinterpret_cast<sockaddr*>(&sin), &len);
        port = ntohs(sin.sin_port);
    }

    sDpp = plat_dispatch_create();
    if (sDpp == nullptr)
    {
        fprintf(stderr, "%s: cannot create the dispatch handle: %s\n", argv[0], strerror(errno));
        return 1;
    }
    memset(&sAttr, 0, sizeof sAttr);
    sAttr.nparts_max = 2;
    sAttr.msg_max_size = 4096;

    // A bare name is looked for beside this program first (lib/ next to
    // bin/), then by the loader's search.
    std::vector<std::string> candidates;
    if (library.find('/') == std::string::npos)
    {
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0)
        {
            self[n] = 0;
            std::string dir(self);
            dir = dir.substr(0, dir.rfind('/'));
            candidates.push_back(dir + "/../lib/" + library);
            candidates.push_back(dir + "/" + library);
        }
    }
    candidates.push_back(library);
    std::string error;
    for (const std::string& c : candidates)
    {
        if (c != library && access(c.c_str(), R_OK) != 0)
        {
            continue;
        }
        sLib = dlopen(c.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (sLib != nullptr)
        {
            break;
        }
        error = dlerror();
    }
    if (sLib == nullptr)
    {
        fprintf(stderr, "%s: cannot load %s: %s\n", argv[0], library.c_str(), error.c_str());
        return 1;
    }
    tInit init = reinterpret_cast<tInit>(dlsym(sLib, "libtapserver_init"));
    tCmd cmd = reinterpret_cast<tCmd>(dlsym(sLib, "libtapserver_cmd"));
    tVoid shutdown = reinterpret_cast<tVoid>(dlsym(sLib, "ts_shutdown"));
    if (init == nullptr || cmd == nullptr || shutdown == nullptr)
    {
        fprintf(stderr, "%s: %s lacks the trace server entry points\n", argv[0], library.c_str());
        return 1;
    }
    static libtapserver_fn_t table[4] = {reinterpret_cast<libtapserver_fn_t>(sendCb),
                                         reinterpret_cast<libtapserver_fn_t>(cmdCb),
                                         reinterpret_cast<libtapserver_fn_t>(getsymCb), nullptr};
    if (init(table, 4) != 0)
    {
        fprintf(stderr, "%s: the trace server library did not start\n", argv[0]);
        return 1;
    }
    if (sFile >= 0)
    {
        // No tool says hello to a file: say it here (code 1, no reply).
        const unsigned char hello[] = {0x80, 0x00, 0x05, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
        unsigned crc = 0xFFFF;
        for (int i = 3; i < 8; ++i)
        {
            crc ^= static_cast<unsigned>(hello[i]) << 8;
            for (int b = 0; b < 8; ++b)
            {
                crc = crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1;
            }
        }
        unsigned char frame[sizeof hello];
        memcpy(frame, hello, sizeof hello);
        frame[8] = static_cast<unsigned char>((crc >> 8) & 0xFF);
        frame[9] = static_cast<unsigned char>(crc & 0xFF);
        deliver(frame, sizeof frame);
    }

    // The receive waits without a time-out (a timed wait arms a kernel timer
    // each time it sleeps, and an idle server would wake five times a
    // second): the stop unblocks every context instead.
    std::vector<std::thread> pool;
    std::atomic<bool> stopping{false};
    std::mutex contextsMutex;
    std::vector<plat_dispatch_context_t*> contexts;
    CReceiveTurn turn;
    for (int i = 0; i < threads; ++i)
    {
        pool.emplace_back(
            [&]
            {
                plat_dispatch_context_t* ctp = plat_dispatch_context_alloc(sDpp);
                {
                    // A context listed after the stop's unblocks sees the flag.
                    std::lock_guard<std::mutex> guard(contextsMutex);
                    contexts.push_back(ctp);
                }
                turn.acquire();
                for (;;)
                {
                    if (stopping.load())
                    {
                        turn.release(); // the next idle thread sees the flag too
                        break;
                    }
                    const bool got = plat_dispatch_block(ctp) != nullptr;
                    // A write waits for nothing (records go to the writer's
                    // queue, node commands attach or detach a path): it is
                    // handled with the turn kept, so the record path costs no
                    // hand-off between pool threads, and records answered
                    // before they are queued are queued before the next
                    // message (a process's next write) is taken.
                    if (got && ctp->rcvid > 0 && ctp->msg->type == PLAT_IO_WRITE)
                    {
                        plat_dispatch_handler(ctp);
                        continue;
                    }
                    turn.release();
                    if (got)
                    {
                        plat_dispatch_handler(ctp);
                    }
                    turn.acquire();
                }
                {
                    // Not while the stop unblocks it.
                    std::lock_guard<std::mutex> guard(contextsMutex);
                    contexts.erase(std::find(contexts.begin(), contexts.end(), ctp));
                }
                plat_dispatch_context_free(ctp);
            });
    }
    if (sFile >= 0)
    {
        printf("file %s\n", file.c_str());
    }
    else
    {
        printf("port %d\n", port);
    }
    printf("ready\n");
    fflush(stdout);

    std::thread tool;
    if (listener >= 0)
    {
        tool = std::thread(serveTool, listener);
    }
    // Asleep until a stop signal; a signal before the wait makes it return.
    while (!sStop)
    {
        syscall(SYS_futex, &sStop, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
    }
    static int status = 0;
    cmd("stop", &status, 4);
    for (int i = 0; i < 20 && __atomic_load_n(&status, __ATOMIC_SEQ_CST) == 0; ++i)
    {
        usleep(50 * 1000);
    }
    shutdown();
    stopping = true;
    {
        // The one in the receive returns at once; the others see the flag
        // before they block, or at once in their block.
        std::lock_guard<std::mutex> guard(contextsMutex);
        for (plat_dispatch_context_t* ctp : contexts)
        {
            plat_dispatch_unblock(ctp);
        }
    }
    for (auto& t : pool)
    {
        t.join();
    }
    if (tool.joinable())
    {
        tool.join();
    }
    fflush(stdout);
    // The library's threads and objects live until the process ends.
    _exit(0);
}
