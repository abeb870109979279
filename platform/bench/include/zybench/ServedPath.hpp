#pragma once

// A child process serving a fresh path with the least a resource manager
// does: a write takes the caller's bytes, a read answers the last write's
// bytes, a devctl echoes them. The baseline of the served-path benchmarks
// (the platform's, the trace device's and the device models').

#include <plat/dispatch.h>
#include <plat/iofunc.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zybench
{

// The last write's bytes (the server has one thread).
inline std::vector<char>& benchStore()
{
    static thread_local std::vector<char> buf(65536);
    return buf;
}
inline size_t& benchStored()
{
    static thread_local size_t n = 0;
    return n;
}

inline int benchWrite(plat_resmgr_context_t* ctp, plat_io_write_t* msg, plat_iofunc_ocb_t*)
{
    std::vector<char>& buf = benchStore();
    size_t n = std::min<size_t>((size_t)std::max(0, msg->nbytes), buf.size());
    long got = plat_resmgr_msgread(ctp, buf.data(), n, PLAT_IO_WRITE_HDR);
    if (got < 0)
        return errno;
    benchStored() = (size_t)got;
    PLAT_IO_SET_WRITE_NBYTES(ctp, got);
    return 0;
}

inline int benchRead(plat_resmgr_context_t* ctp, plat_io_read_t* msg, plat_iofunc_ocb_t*)
{
    size_t n = std::min<size_t>((size_t)std::max(0, msg->nbytes), benchStored());
    benchStored() = 0;
    PLAT_IO_SET_READ_NBYTES(ctp, n);
    PLAT_SETIOV(ctp->iov, benchStore().data(), n);
    return PLAT_RESMGR_NPARTS(1);
}

inline int benchDevctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, plat_iofunc_ocb_t* ocb)
{
    int r = plat_iofunc_devctl_default(ctp, msg, ocb);
    if (r != PLAT_RESMGR_DEFAULT)
        return r;
    // Echo the caller's bytes, as a registry answers a record of the same size.
    plat_io_devctl_reply_t* rep = (plat_io_devctl_reply_t*)msg;
    size_t n = std::min<size_t>(msg->nbytes, ctp->size - PLAT_IO_DEVCTL_HDR);
    memset(rep, 0, sizeof *rep);
    rep->nbytes = (uint32_t)n;
    PLAT_SETIOV(ctp->iov, rep, PLAT_IO_DEVCTL_HDR + n);
    return PLAT_RESMGR_NPARTS(1);
}

// A child process that serves until the benchmark ends: serve(ready) runs
// in the child, writes one byte to ready (1 serving, 0 failed) and serves
// without returning.
struct CServedChild
{
    pid_t pid = -1;

    template <class Serve> bool startChild(Serve serve)
    {
        int p[2];
        if (pipe(p) != 0)
            return false;
        pid = fork();
        if (pid == 0)
        {
            close(p[0]);
            serve(p[1]);
            _exit(1);
        }
        close(p[1]);
        char ok = 0;
        bool started = pid > 0 && read(p[0], &ok, 1) == 1 && ok;
        close(p[0]);
        return started;
    }
    ~CServedChild()
    {
        if (pid > 0)
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// A child process serving a fresh path; ends with the benchmark.
struct CServedPath : CServedChild
{
    std::string path;

    bool start()
    {
        path = "/srv/plat-bench-" + std::to_string(getpid());
        return startChild(
            [this](int ready)
            {
                plat_dispatch_t* dpp = plat_dispatch_create();
                static plat_resmgr_connect_funcs_t cf;
                static plat_resmgr_io_funcs_t io;
                static plat_iofunc_attr_t attr;
                plat_iofunc_func_init(PLAT_RESMGR_CONNECT_NFUNCS, &cf, PLAT_RESMGR_IO_NFUNCS, &io);
                io.write = benchWrite;
                io.read = benchRead;
                io.devctl = benchDevctl;
                plat_iofunc_attr_init(&attr, S_IFCHR | 0600, nullptr, nullptr);
                plat_resmgr_attr_t ra;
                memset(&ra, 0, sizeof ra);
                ra.nparts_max = 1;
                ra.msg_max_size = 8192;
                char ok = dpp && plat_resmgr_attach(dpp, &ra, path.c_str(), 0, 0, &cf, &io, &attr) >= 0 ? 1 : 0;
                if (write(ready, &ok, 1) != 1 || !ok)
                    _exit(1);
                plat_dispatch_context_t* ctp = plat_dispatch_context_alloc(dpp);
                for (;;)
                    if (plat_dispatch_block(ctp))
                        plat_dispatch_handler(ctp);
            });
    }
};
} // namespace zybench
