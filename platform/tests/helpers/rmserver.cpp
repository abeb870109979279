// Test resource manager: serves one path with scripted behaviour.
//   plat_rmserver <path> [-e eventfile] [-t threads] [-l] [-c close-ms]
// read: "hello <node>\n"; after "hold" was written, reads are held and
// answered by another thread 100 ms later; after "block", held forever and an
// unblock is answered ETIMEDOUT; after "blocknotify", notify requests are
// held ("notify-held <pid>") and an unblock is answered EINTR, as for a
// signal. write: kept, and input is signalled to armed notifies; after
// "slow", each write's handler takes 600 ms first; after "gap", each write
// waits 600 ms between its receive and its handler. devctl: class 5 commands
// below. "<path>.raw" hands the opener a native pipe holding "raw data\n";
// "<path>.kept" hands it one and keeps the connection, whose writes and
// output notifies stay messages. open/close_ocb are appended to the event
// file as "open <pid>" / "close <pid>", a read held after "block" as
// "held <pid>". With -l (one thread) a disconnect pulse is handled only after
// the next open ("disconnect-held 0", "disconnect-handled 0"), as a busy pool
// thread would. With -c an OCB's close work takes that long before its event.
// Prints "ready\n" once attached.
#include <plat/iofunc.h>
#include <plat/neutrino.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace
{

struct Ocb
{
    plat_iofunc_ocb_t base;
    pid_t pid;
};

std::mutex gMu;
std::string gData = "";
std::string gMode = "";
std::vector<char> gStore(8, 0);
plat_iofunc_notify_t gNotify[3];
const char* gEventFile = nullptr;
plat_iofunc_attr_t gAttr;
plat_iofunc_mount_t gMount;
plat_iofunc_funcs_t gOcbFuncs;

void event(const char* what, pid_t pid)
{
    if (!gEventFile)
        return;
    FILE* f = fopen(gEventFile, "a");
    if (!f)
        return;
    fprintf(f, "%s %d\n", what, (int)pid);
    fclose(f);
}

plat_iofunc_ocb_t* ocbCalloc(plat_resmgr_context_t* ctp, plat_iofunc_attr_t*)
{
    Ocb* o = (Ocb*)calloc(1, sizeof(Ocb));
    struct plat_client_info ci;
    o->pid = plat_connect_client_info(ctp->info.scoid, &ci, 0) == 0 ? ci.pid : -1;
    event("open", o->pid);
    return &o->base;
}

int gCloseMs = 0;

void ocbFree(plat_iofunc_ocb_t* ocb)
{
    Ocb* o = (Ocb*)ocb;
    if (gCloseMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(gCloseMs));
    event("close", o->pid);
    free(o);
}

int ioClose(plat_resmgr_context_t* ctp, void* reserved, plat_iofunc_ocb_t* ocb)
{
    {
        std::lock_guard<std::mutex> g(gMu);
        plat_iofunc_notify_remove(ctp, gNotify);
    }
    return plat_iofunc_close_ocb_default(ctp, reserved, ocb);
}

int ioRead(plat_resmgr_context_t* ctp, plat_io_read_t* msg, plat_iofunc_ocb_t* ocb)
{
    int err = plat_iofunc_read_verify(ctp, msg, ocb, nullptr);
    if (err)
        return err;
    std::string mode;
    {
        std::lock_guard<std::mutex> g(gMu);
        mode = gMode;
    }
    if (mode == "block")
    {
        event("held", ((Ocb*)ocb)->pid);
        return PLAT_RESMGR_NOREPLY;
    }
    std::string text = std::string("hello ") + plat_node_name() + "\n";
    if (mode == "hold")
    {
        int rcvid = ctp->rcvid;
        int n = msg->nbytes;
        std::thread(
            [rcvid, n, text]
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                std::string t = "late " + text;
                size_t len = std::min((size_t)n, t.size());
                plat_msg_reply(rcvid, (long)len, t.data(), len);
            })
            .detach();
        return PLAT_RESMGR_NOREPLY;
    }
    // One text per open: a second read gives the end of file.
    if (ocb->offset >= (int64_t)text.size())
    {
        PLAT_IO_SET_READ_NBYTES(ctp, 0);
        return 0;
    }
    size_t len = std::min((size_t)msg->nbytes, text.size() - (size_t)ocb->offset);
    static thread_local std::string out;
    out = text.substr((size_t)ocb->offset, len);
    ocb->offset += (int64_t)len;
    PLAT_IO_SET_READ_NBYTES(ctp, len);
    PLAT_SETIOV(ctp->iov, out.data(), len);
    return PLAT_RESMGR_NPARTS(1);
}

int ioWrite(plat_resmgr_context_t* ctp, plat_io_write_t* msg, plat_iofunc_ocb_t* ocb)
{
    int err = plat_iofunc_write_verify(ctp, msg, ocb, nullptr);
    if (err)
        return err;
    if (msg->nbytes < 0 || msg->nbytes > 65536)
        return EINVAL;
    std::vector<char> buf((size_t)msg->nbytes);
    long got = plat_resmgr_msgread(ctp, buf.data(), buf.size(), PLAT_IO_WRITE_HDR);
    if (got < 0)
        return errno;
    bool slow;
    {
        std::lock_guard<std::mutex> g(gMu);
        slow = gMode == "slow";
    }
    // Slower than the client's time-out, without the lock an unblock takes.
    if (slow)
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
    std::lock_guard<std::mutex> g(gMu);
    gData.assign(buf.data(), (size_t)got);
    if (gData == "hold" || gData == "block" || gData == "blocknotify" || gData == "slow" || gData == "gap" ||
        gData == "plain")
        gMode = gData == "plain" ? "" : gData;
    plat_iofunc_notify_trigger(gNotify, 1, PLAT_IOFUNC_NOTIFY_INPUT);
    PLAT_IO_SET_WRITE_NBYTES(ctp, got);
    return 0;
}

// As a pool thread that makes more threads before it handles its message.
void gapBeforeHandler(plat_dispatch_context_t* ctp)
{
    if (ctp->rcvid <= 0 || ctp->size < 2 || ctp->msg->type != PLAT_IO_WRITE)
        return;
    {
        std::lock_guard<std::mutex> g(gMu);
        if (gMode != "gap")
            return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
}

int ioUnblock(plat_resmgr_context_t* ctp, plat_io_pulse_t* msg, plat_iofunc_ocb_t* ocb)
{
    int r = plat_iofunc_unblock_default(ctp, msg, ocb);
    if (r != PLAT_RESMGR_DEFAULT)
        return r;
    std::lock_guard<std::mutex> g(gMu);
    return gMode == "blocknotify" ? EINTR : ETIMEDOUT;
}

int ioNotify(plat_resmgr_context_t* ctp, plat_io_notify_t* msg, plat_iofunc_ocb_t* ocb)
{
    std::lock_guard<std::mutex> g(gMu);
    if (gMode == "blocknotify")
    {
        event("notify-held", ((Ocb*)ocb)->pid);
        return PLAT_RESMGR_NOREPLY;
    }
    int trig = PLAT_NOTIFY_COND_OUTPUT | (gData.empty() ? 0 : PLAT_NOTIFY_COND_INPUT);
    return plat_iofunc_notify(ctp, msg, gNotify, trig, nullptr, 3);
}

int replyDevctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, int ret, const void* data, size_t n)
{
    plat_io_devctl_reply_t* rep = (plat_io_devctl_reply_t*)msg;
    static thread_local std::vector<char> out;
    out.assign((const char*)data, (const char*)data + n);
    memset(rep, 0, sizeof *rep);
    rep->ret_val = ret;
    rep->nbytes = (uint32_t)n;
    PLAT_SETIOV(&ctp->iov[0], rep, sizeof *rep);
    PLAT_SETIOV(&ctp->iov[1], out.data(), n);
    return PLAT_RESMGR_NPARTS(2);
}

int ioDevctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, plat_iofunc_ocb_t* ocb)
{
    int r = plat_iofunc_devctl_default(ctp, msg, ocb);
    if (r != PLAT_RESMGR_DEFAULT)
        return r;
    uint32_t dcmd = (uint32_t)msg->dcmd;
    int cmd = PLAT_DEVCTL_CMD(dcmd) & 0xff;
    if (PLAT_DEVCTL_CLASS(dcmd) != 5)
        return ENOSYS;
    std::vector<char> in(std::min<size_t>(msg->nbytes, 4096));
    if ((dcmd & PLAT_DEVDIR_TO) && !in.empty())
    {
        long got = plat_resmgr_msgread(ctp, in.data(), in.size(), PLAT_IO_DEVCTL_HDR);
        if (got < 0)
            return errno;
        in.resize((size_t)got);
    }
    std::lock_guard<std::mutex> g(gMu);
    switch (cmd)
    {
    case 1: // to: store, ret_val = byte sum
    {
        int sum = 0;
        for (char c : in)
            sum += (unsigned char)c;
        gStore = in;
        return replyDevctl(ctp, msg, sum, nullptr, 0);
    }
    case 2: // from: the stored bytes
        return replyDevctl(ctp, msg, 7, gStore.data(), std::min(gStore.size(), (size_t)msg->nbytes));
    case 3: // to and from: the bytes reversed
    {
        std::vector<char> rev(in.rbegin(), in.rend());
        return replyDevctl(ctp, msg, (int)rev.size(), rev.data(), rev.size());
    }
    case 4: // none
        return replyDevctl(ctp, msg, 42, nullptr, 0);
    case 6: // from: the opener as the server sees it {nd, pid, uid, gid}
    {
        struct plat_client_info ci;
        if (plat_connect_client_info(ctp->info.scoid, &ci, 0) != 0)
            return errno;
        int32_t v[4] = {(int32_t)ctp->info.nd, (int32_t)ci.pid, (int32_t)ci.uid, (int32_t)ci.gid};
        return replyDevctl(ctp, msg, (int32_t)ci.nd, v, std::min(sizeof v, (size_t)msg->nbytes));
    }
    default:
        return ENOSYS;
    }
}

int openRaw(plat_resmgr_context_t* ctp, plat_io_open_t*, plat_iofunc_attr_t*, void*)
{
    int p[2];
    if (pipe(p) != 0)
        return errno;
    bool ok = write(p[1], "raw data\n", 9) == 9;
    close(p[1]);
    if (!ok || plat_resmgr_reply_fd(ctp, p[0], 0) != 0)
    {
        close(p[0]);
        return EIO;
    }
    close(p[0]);
    return PLAT_RESMGR_NOREPLY;
}

int openKept(plat_resmgr_context_t* ctp, plat_io_open_t* msg, plat_iofunc_attr_t* attr, void* extra)
{
    int r = plat_iofunc_open_default(ctp, msg, attr, extra);
    if (r != 0)
        return r;
    int p[2];
    if (pipe(p) != 0)
        return errno;
    close(p[1]);
    r = plat_resmgr_reply_fd(ctp, p[0], PLAT_RESMGR_FD_WRITE_MSG) == 0 ? PLAT_RESMGR_NOREPLY : EIO;
    close(p[0]);
    return r;
}

volatile sig_atomic_t gStop = 0;

} // namespace

int main(int argc, char** argv)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive the test
    if (argc < 2 || !strcmp(argv[1], "-h") || !strcmp(argv[1], "--help"))
    {
        fprintf(stderr, "usage: %s <path> [-e eventfile] [-t threads] [-l] [-c close-ms]\n", argv[0]);
        return argc < 2 ? 2 : 0;
    }
    int threads = 1;
    bool late = false;
    for (int i = 2; i < argc; ++i)
    {
        if (!strcmp(argv[i], "-e") && i + 1 < argc)
            gEventFile = argv[++i];
        else if (!strcmp(argv[i], "-t") && i + 1 < argc)
            threads = atoi(argv[++i]);
        else if (!strcmp(argv[i], "-l"))
            late = true;
        else if (!strcmp(argv[i], "-c") && i + 1 < argc)
            gCloseMs = atoi(argv[++i]);
        else
        {
            fprintf(stderr, "%s: bad option '%s'\n", argv[0], argv[i]);
            return 2;
        }
    }
    signal(SIGTERM, [](int) { gStop = 1; });
    plat_dispatch_t* dpp = plat_dispatch_create();
    if (!dpp)
    {
        perror("dispatch_create");
        return 1;
    }
    static plat_resmgr_connect_funcs_t cf;
    static plat_resmgr_io_funcs_t io;
    plat_iofunc_func_init(PLAT_RESMGR_CONNECT_NFUNCS, &cf, PLAT_RESMGR_IO_NFUNCS, &io);
    io.read = ioRead;
    io.write = ioWrite;
    io.devctl = ioDevctl;
    io.unblock = ioUnblock;
    io.notify = ioNotify;
    io.close_ocb = ioClose;
    plat_iofunc_attr_init(&gAttr, S_IFCHR | 0666, nullptr, nullptr);
    gOcbFuncs.nfuncs = PLAT_IOFUNC_NFUNCS;
    gOcbFuncs.ocb_calloc = ocbCalloc;
    gOcbFuncs.ocb_free = ocbFree;
    gMount.funcs = &gOcbFuncs;
    gAttr.mount = &gMount;
    plat_resmgr_attr_t ra;
    memset(&ra, 0, sizeof ra);
    ra.nparts_max = 2;
    ra.msg_max_size = 2048;
    if (plat_resmgr_attach(dpp, &ra, argv[1], PLAT_FTYPE_ANY, 0, &cf, &io, &gAttr) < 0)
    {
        printf("attach %s\n", strerror(errno));
        fflush(stdout);
        return 1;
    }
    static plat_resmgr_connect_funcs_t rawCf;
    rawCf = cf;
    rawCf.open = openRaw;
    std::string raw = std::string(argv[1]) + ".raw";
    if (plat_resmgr_attach(dpp, &ra, raw.c_str(), PLAT_FTYPE_ANY, 0, &rawCf, &io, &gAttr) < 0)
    {
        printf("attach %s\n", strerror(errno));
        fflush(stdout);
        return 1;
    }
    static plat_resmgr_connect_funcs_t keptCf;
    keptCf = cf;
    keptCf.open = openKept;
    std::string kept = std::string(argv[1]) + ".kept";
    if (plat_resmgr_attach(dpp, &ra, kept.c_str(), PLAT_FTYPE_ANY, 0, &keptCf, &io, &gAttr) < 0)
    {
        printf("attach %s\n", strerror(errno));
        fflush(stdout);
        return 1;
    }
    std::atomic<bool> stop{false};
    auto loop = [&]
    {
        plat_dispatch_context_t* ctp = plat_dispatch_context_alloc(dpp);
        while (!stop.load())
        {
            if (plat_dispatch_block(ctp))
            {
                gapBeforeHandler(ctp);
                plat_dispatch_handler(ctp);
            }
        }
        plat_dispatch_context_free(ctp);
    };
    std::vector<std::thread> pool;
    for (int i = 1; i < threads; ++i)
        pool.emplace_back(loop);
    printf("ready\n");
    fflush(stdout);
    plat_dispatch_context_t* ctp = plat_dispatch_context_alloc(dpp);
    plat_dispatch_context_t* spare = late ? plat_dispatch_context_alloc(dpp) : nullptr;
    plat_dispatch_context_t* held = nullptr;
    struct timespec tick = {0, 100 * 1000 * 1000};
    plat_dispatch_timeout(dpp, &tick);
    while (!gStop)
    {
        if (!plat_dispatch_block(ctp))
            continue;
        if (late && !held && ctp->rcvid == 0 && ctp->msg->pulse.code == PLAT_PULSE_CODE_DISCONNECT)
        {
            held = ctp;
            std::swap(ctp, spare);
            event("disconnect-held", 0);
            continue;
        }
        const bool open = ctp->rcvid > 0 && ctp->msg->type == PLAT_IO_CONNECT;
        gapBeforeHandler(ctp);
        plat_dispatch_handler(ctp);
        if (held && open)
        {
            plat_dispatch_handler(held);
            spare = held;
            held = nullptr;
            event("disconnect-handled", 0);
        }
    }
    stop.store(true);
    for (auto& t : pool)
        t.join();
    plat_dispatch_context_free(ctp);
    if (held)
        plat_dispatch_handler(held);
    if (spare)
        plat_dispatch_context_free(spare);
    if (held)
        plat_dispatch_context_free(held);
    plat_dispatch_destroy(dpp);
    return 0;
}
