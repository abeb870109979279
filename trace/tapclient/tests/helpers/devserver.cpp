// Stand-in trace device for the client's multi-process tests: serves
// /dev/rq5trace with the registration node and one node per registered
// process.
//   tapclient_devserver -o <dir> [-v major.minor.patch] [-d ms]
// Records written to a process node are appended to <dir>/<name>.rec and
// announced as "write <name> <bytes>". Registrations print "registered
// <name>". Commands come from stdin: "cmd <name> <hex bytes>" queues bytes
// for the node's reader, "fail <name>" makes its later writes fail (EIO)
// until "heal <name>", "quit" ends. Prints "ready" once attached. -d delays the answer to
// each version query (announced as "version query") by ms.
#include <plat/iofunc.h>
#include <plat/neutrino.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <sys/prctl.h>
#include <vector>

namespace
{
// Serves a directory of trace nodes under /dev/rq5trace and lets a test steer it from stdin.
// Writing "mk:<name>" to the register node creates a map entry, after which that name can be
// opened. Two dispatch threads answer the clients while main() handles the commands. A read that
// finds no bytes parks its receive id in the node for feed() to answer; bytes fed earlier wait in
// pending. gMu guards both the map and stdout, so say(), which locks it, has to be called with the
// lock released.
struct Node
{
    std::string pending; // command bytes not yet read
    int reader = -1;     // rcvid of a read waiting for commands
    // The open file behind the parked read. ocbFree() compares it, so closing another handle on
    // the same node leaves the wait alone.
    const void* readerOcb = nullptr;
    // Size the parked read asked for, which caps the reply of feed().
    size_t readerMax = 0;
    bool fail = false;
};

// base has to stay the first member: the handlers cast between plat_iofunc_ocb_t* and Ocb*, which
// works only while both share one address.
struct Ocb
{
    plat_iofunc_ocb_t base;
    char name[256];
};

std::mutex gMu;
std::map<std::string, Node> gNodes;
// The directory, version and delay are set while main() parses its options, before the dispatch
// threads exist, so those threads read them without a lock.
std::string gDir;
uint16_t gVersion[3] = {1, 9, 2};
int gVersionDelayMs = 0;
plat_iofunc_attr_t gAttr;
plat_iofunc_mount_t gMount;
plat_iofunc_funcs_t gOcbFuncs;
// Carries the path from ioOpen() to ocbCalloc(), whose parameters have no room for it. It is per
// thread because both dispatch threads may be inside an open at once.
thread_local std::string tOpenPath;

void say(const std::string& line)
{
    std::lock_guard<std::mutex> g(gMu);
    printf("%s\n", line.c_str());
    fflush(stdout);
}

plat_iofunc_ocb_t* ocbCalloc(plat_resmgr_context_t*, plat_iofunc_attr_t*)
{
    Ocb* o = static_cast<Ocb*>(calloc(1, sizeof(Ocb)));
    snprintf(o->name, sizeof o->name, "%s", tOpenPath.c_str());
    return &o->base;
}

void ocbFree(plat_iofunc_ocb_t* ocb)
{
    {
        // A read held for a client that is gone must not take the next
        // command: its receive id is dead, or soon another message's.
        std::lock_guard<std::mutex> g(gMu);
        // find() rather than a subscript, so that closing the register node doesn't add an entry
        // of that name.
        auto it = gNodes.find(reinterpret_cast<Ocb*>(ocb)->name);
        if (it != gNodes.end() && it->second.readerOcb == ocb)
        {
            it->second.reader = -1;
            it->second.readerOcb = nullptr;
        }
    }
    free(ocb);
}

int ioOpen(plat_resmgr_context_t* ctp, plat_io_open_t* msg, plat_iofunc_attr_t* attr, void* extra)
{
    std::string path(msg->connect.path);
    // The register node needs no map entry; other names give ENOENT until one exists.
    if (path != "register")
    {
        std::lock_guard<std::mutex> g(gMu);
        if (gNodes.find(path) == gNodes.end())
            return ENOENT;
    }
    tOpenPath = path;
    return plat_iofunc_open_default(ctp, msg, attr, extra);
}

int ioWrite(plat_resmgr_context_t* ctp, plat_io_write_t* msg, plat_iofunc_ocb_t* ocb)
{
    int err = plat_iofunc_write_verify(ctp, msg, ocb, nullptr);
    if (err)
        return err;
    // The client's count sizes the buffer below, so it is bounded first: 1048576 bytes pass, one
    // more gives EINVAL.
    if (msg->nbytes < 0 || msg->nbytes > (1 << 20))
        return EINVAL;
    std::vector<char> buf(static_cast<size_t>(msg->nbytes));
    long got = plat_resmgr_msgread(ctp, buf.data(), buf.size(), PLAT_IO_WRITE_HDR);
    if (got < 0)
        return errno;
    std::string name = reinterpret_cast<Ocb*>(ocb)->name;
    if (name == "register")
    {
        std::string text(buf.data(), static_cast<size_t>(got));
        // The terminating NUL is part of the message. "mk:app" arrives as 7 bytes, and substr(3,
        // 3) leaves "app".
        if (text.size() < 4 || text.compare(0, 3, "mk:") != 0 || text.back() != '\0')
            return EINVAL;
        std::string node = text.substr(3, text.size() - 4);
        {
            std::lock_guard<std::mutex> g(gMu);
            // The subscript creates a missing entry. Registering a name again keeps its pending
            // bytes, parked read and fail flag.
            gNodes[node];
        }
        say("registered " + node + " " + std::to_string(got));
    }
    else
    {
        {
            std::lock_guard<std::mutex> g(gMu);
            // Checked before the file is opened, so a failed write adds nothing to the record file
            // and announces nothing.
            if (gNodes[name].fail)
                return EIO;
            // The lock keeps appends of the two dispatch threads apart. Closing the file for each
            // write flushes it before the "write" line is printed, so a test may read the file
            // once it sees that line.
            FILE* f = fopen((gDir + "/" + name + ".rec").c_str(), "ab");
            if (f)
            {
                fwrite(buf.data(), 1, static_cast<size_t>(got), f);
                fclose(f);
            }
        }
        say("write " + name + " " + std::to_string(got));
    }
    PLAT_IO_SET_WRITE_NBYTES(ctp, got);
    return 0;
}

int ioRead(plat_resmgr_context_t* ctp, plat_io_read_t* msg, plat_iofunc_ocb_t* ocb)
{
    int err = plat_iofunc_read_verify(ctp, msg, ocb, nullptr);
    if (err)
        return err;
    std::string name = reinterpret_cast<Ocb*>(ocb)->name;
    std::lock_guard<std::mutex> g(gMu);
    Node& node = gNodes[name];
    // Nothing to deliver: the client stays blocked, and feed(), ioUnblock() or ocbFree() later
    // clears the parked read.
    if (node.pending.empty())
    {
        node.reader = ctp->rcvid;
        node.readerOcb = ocb;
        node.readerMax = static_cast<size_t>(msg->nbytes);
        return PLAT_RESMGR_NOREPLY;
    }
    // The reply vector points into this string and is sent after the handler has returned, so a
    // plain local would be gone by then. One copy per thread keeps parallel reads apart.
    static thread_local std::string out;
    // A short read takes the front and leaves the rest: 10 pending bytes and a read of 4 leave 6
    // for the next one.
    const size_t n = std::min(node.pending.size(), static_cast<size_t>(msg->nbytes));
    out = node.pending.substr(0, n);
    node.pending.erase(0, n);
    PLAT_IO_SET_READ_NBYTES(ctp, n);
    PLAT_SETIOV(ctp->iov, out.data(), n);
    return PLAT_RESMGR_NPARTS(1);
}

int ioUnblock(plat_resmgr_context_t* ctp, plat_io_pulse_t*, plat_iofunc_ocb_t* ocb)
{
    std::lock_guard<std::mutex> g(gMu);
    Node& node = gNodes[reinterpret_cast<Ocb*>(ocb)->name];
    // Under the lock either this handler or feed() takes the parked read, not both. If feed() was
    // first, reader is already -1 and the default handling applies.
    if (node.reader == ctp->rcvid)
    {
        node.reader = -1;
        node.readerOcb = nullptr;
        return ETIMEDOUT;
    }
    return PLAT_RESMGR_DEFAULT;
}

int ioDevctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, plat_iofunc_ocb_t* ocb)
{
    int r = plat_iofunc_devctl_default(ctp, msg, ocb);
    if (r != PLAT_RESMGR_DEFAULT)
        return r;
    if (static_cast<uint32_t>(msg->dcmd) != 0x40060502u)
        return ENOSYS;
    say("version query");
    // Slept without holding gMu, so the other dispatch thread can go on serving nodes during the
    // delay.
    if (gVersionDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(gVersionDelayMs));
    // The reply is built over the request in the same buffer, so dcmd has to be checked before the
    // memset wipes it.
    plat_io_devctl_reply_t* rep = reinterpret_cast<plat_io_devctl_reply_t*>(msg);
    // Outlives the handler for the same reason as the string in ioRead(): the second reply part
    // points at it.
    static thread_local uint16_t v[3];
    memcpy(v, gVersion, sizeof v);
    memset(rep, 0, sizeof *rep);
    rep->nbytes = sizeof v;
    PLAT_SETIOV(&ctp->iov[0], rep, sizeof *rep);
    PLAT_SETIOV(&ctp->iov[1], v, sizeof v);
    return PLAT_RESMGR_NPARTS(2);
}

void feed(const std::string& name, const std::string& bytes)
{
    std::lock_guard<std::mutex> g(gMu);
    Node& node = gNodes[name];
    node.pending += bytes;
    if (node.reader > 0)
    {
        // With 300 bytes pending and a reader asking for 256, 256 go out and 44 stay queued.
        const size_t n = std::min(node.pending.size(), node.readerMax);
        // Bytes that reach no reader wait for the next read.
        if (plat_msg_reply(node.reader, static_cast<long>(n), node.pending.data(), n) == 0)
            node.pending.erase(0, n);
        // Cleared even if the reply failed, since a receive id can't be answered a second time.
        node.reader = -1;
        node.readerOcb = nullptr;
    }
}
} // namespace

int main(int argc, char** argv)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (int i = 1; i < argc; ++i)
    {
        if (!strcmp(argv[i], "-h") || !strcmp(argv[i], "--help"))
        {
            printf("usage: %s -o <dir> [-v major.minor.patch] [-d ms]\n", argv[0]);
            return 0;
        }
        if (!strcmp(argv[i], "-o") && i + 1 < argc)
            gDir = argv[++i];
        else if (!strcmp(argv[i], "-d") && i + 1 < argc)
            gVersionDelayMs = atoi(argv[++i]);
        else if (!strcmp(argv[i], "-v") && i + 1 < argc)
        {
            unsigned a = 0, b = 0, c = 0;
            // All three numbers are needed: "1.9" converts only two and is refused.
            if (sscanf(argv[++i], "%u.%u.%u", &a, &b, &c) != 3)
            {
                fprintf(stderr, "%s: bad version '%s'\n", argv[0], argv[i]);
                return 2;
            }
            gVersion[0] = static_cast<uint16_t>(a);
            gVersion[1] = static_cast<uint16_t>(b);
            gVersion[2] = static_cast<uint16_t>(c);
        }
        else
        {
            fprintf(stderr, "%s: bad option '%s'\n", argv[0], argv[i]);
            return 2;
        }
    }
    if (gDir.empty())
    {
        fprintf(stderr, "%s: -o <dir> is required\n", argv[0]);
        return 2;
    }
    plat_dispatch_t* dpp = plat_dispatch_create();
    if (!dpp)
        return 1;
    static plat_resmgr_connect_funcs_t cf;
    static plat_resmgr_io_funcs_t io;
    // Fills both tables with the library's defaults, so our own handlers have to be set after it.
    plat_iofunc_func_init(PLAT_RESMGR_CONNECT_NFUNCS, &cf, PLAT_RESMGR_IO_NFUNCS, &io);
    cf.open = ioOpen;
    io.read = ioRead;
    io.write = ioWrite;
    io.devctl = ioDevctl;
    io.unblock = ioUnblock;
    plat_iofunc_attr_init(&gAttr, S_IFDIR | 0755, nullptr, nullptr);
    gOcbFuncs.nfuncs = PLAT_IOFUNC_NFUNCS;
    gOcbFuncs.ocb_calloc = ocbCalloc;
    gOcbFuncs.ocb_free = ocbFree;
    // The library reaches ocbCalloc() and ocbFree() through the attribute's mount. The chain has
    // to be complete before the attach, from which point clients can open nodes.
    gMount.funcs = &gOcbFuncs;
    gAttr.mount = &gMount;
    plat_resmgr_attr_t ra;
    memset(&ra, 0, sizeof ra);
    // ioDevctl() replies in two parts, the reply header and the version.
    ra.nparts_max = 2;
    ra.msg_max_size = 2048;
    if (plat_resmgr_attach(dpp, &ra, "/dev/rq5trace", PLAT_FTYPE_ANY, PLAT_RESMGR_FLAG_DIR, &cf, &io, &gAttr) < 0)
    {
        printf("attach %s\n", strerror(errno));
        return 1;
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
    {
        threads.emplace_back(
            [&]
            {
                plat_dispatch_context_t* ctp = plat_dispatch_context_alloc(dpp);
                while (!stop.load())
                {
                    if (plat_dispatch_block(ctp) != nullptr)
                        plat_dispatch_handler(ctp);
                }
            });
    }
    // Printed after the attach has succeeded, so a test that waits for it can open the path.
    say("ready");
    std::string line;
    while (std::getline(std::cin, line))
    {
        std::istringstream in(line);
        std::string word, name;
        in >> word >> name;
        if (word == "quit")
            break;
        if (word == "fail" || word == "heal")
        {
            {
                std::lock_guard<std::mutex> g(gMu);
                // Also creates the node if it isn't registered yet, in which case the flag holds
                // from its first write.
                gNodes[name].fail = word == "fail";
            }
            say((word == "fail" ? "failing " : "healed ") + name);
        }
        else if (word == "cmd")
        {
            std::string bytes, hex;
            // One byte per word: "cmd app 01 ff" queues two bytes. With no bytes given, a parked
            // read is answered with length 0.
            while (in >> hex)
                bytes.push_back(static_cast<char>(strtoul(hex.c_str(), nullptr, 16)));
            feed(name, bytes);
            say("fed " + name);
        }
    }
    // Leaves without running destructors. The dispatch threads are still joinable and may be
    // blocked, and destroying a joinable std::thread would call std::terminate().
    _exit(0);
}
