/*
 * Serves a device path through the platform's resource manager and hands client requests to the
 * server's own callbacks. start() attaches the path and starts one thread; run() blocks for
 * messages there and dispatches them to the handlers, which call the server and build the reply. A
 * handler finds its server through the attribute structure registered with the path. stop() ends
 * the thread before it releases what the handlers use.
 */
#include <corekit/ZySimuIODeviceServer.hpp>

#include <plat/iofunc.h>
#include <plat/resmgr.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

// The resource manager's handle, with the way back to its server.
struct SSimuAttr
{
    // Must stay the first member: privateOf() casts a pointer to it back to the whole SSimuAttr.
    plat_iofunc_attr_t attr;
    CZySimuIODeviceServer::SPrivate* owner;
};

struct CZySimuIODeviceServer::SPrivate
{
    SSimuAttr handle;
    CZySimuIODeviceServer* server = nullptr;
    plat_dispatch_t* dispatch = nullptr;
    plat_dispatch_context_t* context = nullptr;
    int attachId = -1;
    plat_resmgr_connect_funcs_t connectFuncs;
    plat_resmgr_io_funcs_t ioFuncs;
    // Shared by read, write and devctl, which works because one thread runs the handlers. It lives
    // here and not on a handler's stack because the reply vector still points into it after the
    // handler has returned.
    std::vector<char> buffer;
};

namespace
{
typedef CZySimuIODeviceServer::SPrivate SPrivate;

SPrivate* privateOf(plat_iofunc_attr_t* attr)
{
    return reinterpret_cast<SSimuAttr*>(attr)->owner;
}

CZyIODevice::AccessMode modeOf(uint32_t ioflag)
{
    // The mask drops the other open flags, so O_RDWR with O_NONBLOCK still counts as O_RDWR.
    switch (ioflag & O_ACCMODE)
    {
    case O_WRONLY:
        return CZyIODevice::ACCESS_WRITE;
    case O_RDWR:
        return CZyIODevice::ACCESS_READ_WRITE;
    default:
        return CZyIODevice::ACCESS_READ;
    }
}

int ioOpen(plat_resmgr_context_t* ctp, plat_io_open_t* msg, plat_iofunc_attr_t* attr, void* extra)
{
    SPrivate* p = privateOf(attr);
    std::string path(p->server->getPath().getBuffer());
    // A part of the path below the attach point is added back: for a server at /dev/x and an open
    // of /dev/x/a, the callback gets /dev/x/a.
    if (msg->connect.path[0] != '\0')
    {
        path += "/";
        path += msg->connect.path;
    }
    if (!p->server->onOpen(path.c_str(), modeOf(msg->connect.ioflag)))
    {
        return EIO;
    }
    return plat_iofunc_open_default(ctp, msg, attr, extra);
}

int ioRead(plat_resmgr_context_t* ctp, plat_io_read_t* msg, plat_iofunc_ocb_t* ocb)
{
    const int err = plat_iofunc_read_verify(ctp, msg, ocb, nullptr);
    if (err != 0)
    {
        return err;
    }
    SPrivate* p = privateOf(ocb->attr);
    const int want =
        msg->nbytes < 0
            ? 0
            : (msg->nbytes > CZySimuIODeviceServer::sMaxTransfer ? CZySimuIODeviceServer::sMaxTransfer : msg->nbytes);
    // The extra byte keeps the buffer non-empty, so data() points at storage even for a request of
    // 0 bytes.
    p->buffer.resize(static_cast<std::size_t>(want) + 1);
    const int n = p->server->onRead(p->buffer.data(), want, -1);
    if (n < 0)
    {
        return EIO;
    }
    // A callback that reports more than was asked for is cut back to want, so the reply doesn't
    // reach past the buffer.
    const int count = n > want ? want : n;
    PLAT_IO_SET_READ_NBYTES(ctp, count);
    PLAT_SETIOV(ctp->iov, p->buffer.data(), count);
    return PLAT_RESMGR_NPARTS(1);
}

int ioWrite(plat_resmgr_context_t* ctp, plat_io_write_t* msg, plat_iofunc_ocb_t* ocb)
{
    const int err = plat_iofunc_write_verify(ctp, msg, ocb, nullptr);
    if (err != 0)
    {
        return err;
    }
    SPrivate* p = privateOf(ocb->attr);
    const std::size_t n = msg->nbytes < 0 ? 0 : static_cast<std::size_t>(msg->nbytes);
    p->buffer.resize(n + 1);
    const long got = n == 0 ? 0 : plat_resmgr_msgread(ctp, p->buffer.data(), n, PLAT_IO_WRITE_HDR);
    if (got < 0)
    {
        return errno;
    }
    const int taken = p->server->onWrite(p->buffer.data(), static_cast<int>(got), -1);
    if (taken < 0)
    {
        return EIO;
    }
    PLAT_IO_SET_WRITE_NBYTES(ctp, taken);
    return 0;
}

int ioDevctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, plat_iofunc_ocb_t* ocb)
{
    // The default handler goes first; only commands it leaves open, marked by PLAT_RESMGR_DEFAULT,
    // reach the server.
    const int r = plat_iofunc_devctl_default(ctp, msg, ocb);
    if (r != PLAT_RESMGR_DEFAULT)
    {
        return r;
    }
    SPrivate* p = privateOf(ocb->attr);
    const uint32_t dcmd = static_cast<uint32_t>(msg->dcmd);
    std::size_t n = msg->nbytes;
    if (n > static_cast<std::size_t>(CZySimuIODeviceServer::sMaxTransfer))
    {
        return E2BIG;
    }
    // Room for the reply header in front of the data.
    p->buffer.assign(sizeof(plat_io_devctl_reply_t) + n, 0);
    char* data = p->buffer.data() + sizeof(plat_io_devctl_reply_t);
    if ((dcmd & PLAT_DEVDIR_TO) != 0 && n > 0)
    {
        const long got = plat_resmgr_msgread(ctp, data, n, PLAT_IO_DEVCTL_HDR);
        if (got < 0)
        {
            return errno;
        }
        n = static_cast<std::size_t>(got);
    }
    int info = 0;
    if (!p->server->onDevctl(static_cast<int>(dcmd), data, static_cast<int>(n), &info, -1))
    {
        return EIO;
    }
    plat_io_devctl_reply_t* reply = reinterpret_cast<plat_io_devctl_reply_t*>(p->buffer.data());
    reply->ret_val = info;
    // Data goes back only for commands with the FROM direction: for n of 16 the reply is the
    // header plus 16 bytes, otherwise the header alone. The buffer was zero-filled, so bytes the
    // callback didn't write don't carry an earlier request's data.
    reply->nbytes = (dcmd & PLAT_DEVDIR_FROM) != 0 ? static_cast<uint32_t>(n) : 0u;
    PLAT_SETIOV(&ctp->iov[0], reply, sizeof *reply + reply->nbytes);
    return PLAT_RESMGR_NPARTS(1);
}

int ioClose(plat_resmgr_context_t* ctp, void* reserved, plat_iofunc_ocb_t* ocb)
{
    // Comes first because the default handler on the next line releases ocb, which is needed here
    // to find the server.
    privateOf(ocb->attr)->server->onClose();
    return plat_iofunc_close_ocb_default(ctp, reserved, ocb);
}
} // namespace

CZySimuIODeviceServer::CZySimuIODeviceServer(const CZyString& path)
    : IZyIODeviceServer(USAGE_UNREGISTERED, path), mPath(path), mPrivate(nullptr), mThread(), mThreadRunning(false),
      mStopRequested(false)
{
}

CZySimuIODeviceServer::~CZySimuIODeviceServer()
{
    stop();
}

bool CZySimuIODeviceServer::start()
{
    if (mThreadRunning)
    {
        return true;
    }
    SPrivate* p = new SPrivate;
    p->server = this;
    p->handle.owner = p;
    p->dispatch = plat_dispatch_create();
    if (p->dispatch == nullptr)
    {
        const int saved = errno;
        delete p;
        errno = saved;
        return false;
    }
    // Fills both tables with defaults, so it must come before the five entries below are replaced.
    plat_iofunc_func_init(PLAT_RESMGR_CONNECT_NFUNCS, &p->connectFuncs, PLAT_RESMGR_IO_NFUNCS, &p->ioFuncs);
    p->connectFuncs.open = ioOpen;
    p->ioFuncs.read = ioRead;
    p->ioFuncs.write = ioWrite;
    p->ioFuncs.devctl = ioDevctl;
    p->ioFuncs.close_ocb = ioClose;
    plat_iofunc_attr_init(&p->handle.attr, S_IFCHR | 0660, nullptr, nullptr);
    plat_resmgr_attr_t resmgrAttr;
    std::memset(&resmgrAttr, 0, sizeof resmgrAttr);
    resmgrAttr.nparts_max = 2;
    resmgrAttr.msg_max_size = 2048;
    p->attachId = plat_resmgr_attach(p->dispatch, &resmgrAttr, mPath.getBuffer(), PLAT_FTYPE_ANY, 0, &p->connectFuncs,
                                     &p->ioFuncs, &p->handle.attr);
    if (p->attachId < 0)
    {
        const int saved = errno;
        plat_dispatch_destroy(p->dispatch);
        delete p;
        errno = saved;
        return false;
    }
    p->context = plat_dispatch_context_alloc(p->dispatch);
    // A periodic wake-up lets the thread see a stop request.
    const struct timespec tick = {0, 50 * 1000 * 1000};
    plat_dispatch_timeout(p->dispatch, &tick);
    // Set before the thread starts, because run() reads it at once.
    mPrivate = p;
    mStopRequested = false;
    if (pthread_create(&mThread, nullptr, &CZySimuIODeviceServer::run, this) != 0)
    {
        plat_dispatch_context_free(p->context);
        plat_dispatch_destroy(p->dispatch);
        delete p;
        mPrivate = nullptr;
        errno = EAGAIN;
        return false;
    }
    mThreadRunning = true;
    return true;
}

void* CZySimuIODeviceServer::run(void* self)
{
    CZySimuIODeviceServer* server = static_cast<CZySimuIODeviceServer*>(self);
    SPrivate* p = server->mPrivate;
    while (!server->mStopRequested.load())
    {
        // A null result means there is no message to handle, as after a tick, and the loop goes
        // back to the flag.
        if (plat_dispatch_block(p->context) != nullptr)
        {
            plat_dispatch_handler(p->context);
        }
    }
    return nullptr;
}

// Must be called from another thread than the one in run(), which it joins. The flag is set before
// the unblock so that the woken thread sees it, and the join comes before the release because a
// handler may still be using the context and buffer. start() can be called again afterwards.
void CZySimuIODeviceServer::stop()
{
    if (!mThreadRunning)
    {
        return;
    }
    mStopRequested = true;
    plat_dispatch_unblock(mPrivate->context);
    pthread_join(mThread, nullptr);
    mThreadRunning = false;
    plat_resmgr_detach(mPrivate->dispatch, mPrivate->attachId, PLAT_RESMGR_DETACH_ALL);
    plat_dispatch_context_free(mPrivate->context);
    plat_dispatch_destroy(mPrivate->dispatch);
    delete mPrivate;
    mPrivate = nullptr;
}
