#include "ResMgr.hpp"
#include "MasterLink.hpp"

struct NrOcb;
#define PLAT_IOFUNC_OCB_T struct NrOcb
#include <plat/iofunc.h>

#include "ConnectionContext.hpp"
#include "Log.hpp"
#include "MessageContext.hpp"
#include "Nameregistry.hpp"
#include "RuntimeCommands.hpp"
#include "Wire.hpp"

#include <plat/neutrino.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <unistd.h>

namespace
{
// A client of the path: node, process and the connection the open came on.
class ResMgrConnectionInfo : public ConnectionInfo
{
public:
    ResMgrConnectionInfo(std::shared_ptr<ConnectionContext> cc, std::uint32_t nd, std::int32_t pid, int scoid)
        : ConnectionInfo(std::move(cc)), mNd(nd), mPid(pid), mScoid(scoid)
    {
    }
    bool isLocalPeer() const override { return mNd == 0; }
    std::uint32_t peer() const override { return mNd; }
    Kind kind() const override { return RESMGR; }
    std::int32_t processId() const override { return mPid; }
    std::int32_t userId() override
    {
        if (!mUidKnown)
        {
            plat_client_info ci;
            if (plat_connect_client_info(mScoid, &ci, 0) != 0)
            {
                Log::err(" ConnectClientInfo() failed");
                return -1;
            }
            mUid = static_cast<std::int32_t>(ci.uid);
            mUidKnown = true;
        }
        return mUid;
    }

private:
    std::uint32_t mNd;
    std::int32_t mPid;
    int mScoid;
    std::int32_t mUid = -1;
    bool mUidKnown = false;
};

// Client-side I/O of the message being handled, and replies by receive id
// for answers that come later.
class PlatPort : public ResMgrPort
{
public:
    plat_resmgr_context_t* ctp = nullptr;

    long msgRead(int rcvid, void* buffer, std::size_t bytes, std::size_t offset) override
    {
        if (ctp && ctp->rcvid == rcvid)
            return plat_resmgr_msgread(ctp, buffer, bytes, offset);
        return plat_msg_read(rcvid, buffer, bytes, offset);
    }
    long msgWrite(int rcvid, const void* data, std::size_t bytes, std::size_t offset) override
    {
        return plat_msg_write(rcvid, data, bytes, offset);
    }
    int msgReply(int rcvid, long status, const void* header, std::size_t headerBytes, const void* data,
                 std::size_t dataBytes) override
    {
        plat_iov_t iov[2];
        PLAT_SETIOV(&iov[0], header, headerBytes);
        PLAT_SETIOV(&iov[1], data, dataBytes);
        return plat_msg_replyv(rcvid, status, iov, dataBytes > 0 ? 2 : 1);
    }
    int msgError(int rcvid, int error) override { return plat_msg_error(rcvid, error); }
};

PlatPort gPort;
plat_iofunc_attr_t gAttr;
plat_iofunc_mount_t gMount;
plat_iofunc_funcs_t gOcbFuncs;
plat_resmgr_connect_funcs_t gConnectFuncs;
plat_resmgr_io_funcs_t gIoFuncs;
} // namespace

struct NrOcb
{
    plat_iofunc_ocb_t base; // must come first: the iofunc layer sees only this
    std::shared_ptr<ConnectionContext> context;
    std::shared_ptr<ConnectionInfo> info;
    CZyOTextStream status;
    std::size_t offset = 0;
};

namespace
{
// Blocks still open when the loop ends are freed by the front end.
std::set<NrOcb*> gLiveOcbs;

NrOcb* ocbCalloc(plat_resmgr_context_t* ctp, plat_iofunc_attr_t*)
{
    NrOcb* ocb = new NrOcb();
    std::memset(&ocb->base, 0, sizeof ocb->base);
    ocb->context = std::make_shared<ConnectionContext>();
    ocb->info = std::make_shared<ResMgrConnectionInfo>(ocb->context, ctp->info.nd, ctp->info.pid, ctp->info.scoid);
    Log::msg(3, ">NEW CONNECTION [%d]", static_cast<int>(ocb->info->number()));
    gLiveOcbs.insert(ocb);
    return ocb;
}

void ocbFree(NrOcb* ocb)
{
    Log::msg(3, ">CLOSE CONNECTION [%d]", static_cast<int>(ocb->info->number()));
    gLiveOcbs.erase(ocb);
    delete ocb;
}

int ioCloseOcb(plat_resmgr_context_t* ctp, void* reserved, NrOcb* ocb)
{
    if (!ocb)
        return ENOSYS;
    Log::msg(3, ">IOCLOSE OCB [%d]", static_cast<int>(ocb->info->number()));
    ocb->context->handleClosed(*ocb->info, ocb->info->registryLink);
    return plat_iofunc_close_ocb_default(ctp, reserved, ocb);
}

int ioDevctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, NrOcb* ocb)
{
    const int status = plat_iofunc_devctl_default(ctp, msg, ocb);
    if (status != PLAT_RESMGR_DEFAULT)
        return status;
    const std::uint32_t code = static_cast<std::uint32_t>(msg->dcmd);
    ResMgrMessageContext::Info info;
    info.nd = ctp->info.nd;
    info.pid = ctp->info.pid;
    info.tid = ctp->info.tid;
    info.coid = ctp->info.coid;
    info.msglen = static_cast<std::int32_t>(ctp->size);
    info.srcmsglen = ctp->info.srcmsglen;
    gPort.ctp = ctp;
    ResMgrMessageContext mc(ocb->info, gPort, ctp->rcvid, reinterpret_cast<const std::uint8_t*>(msg), info);
    const bool handled = Nameregistry::instance().handleDevctl(code, mc, *ocb->context);
    gPort.ctp = nullptr;
    if (!handled)
    {
        Log::err("DEVCTL %s (0x%08X) returns ERROR %d", Wire::commandName(code), code, ENOSYS);
        return ENOSYS;
    }
    if (mc.state() == MessageContext::DEFERRED)
        return PLAT_RESMGR_NOREPLY;
    if (mc.devctlStatus() != 0)
    {
        Log::err("DEVCTL %s (0x%08X) returns ERROR %d", Wire::commandName(code), code, mc.devctlStatus());
        return mc.devctlStatus();
    }
    ctp->status = 0;
    return 0;
}

int ioRead(plat_resmgr_context_t* ctp, plat_io_read_t* msg, NrOcb* ocb)
{
    const int verify = plat_iofunc_read_verify(ctp, msg, ocb, nullptr);
    if (verify != 0)
        return verify;
    if ((msg->xtype & PLAT_IO_XTYPE_MASK) != PLAT_IO_XTYPE_NONE)
        return ENOSYS;
    if (ocb->status.length() == 0)
    {
        ocb->offset = 0;
        Nameregistry::instance().printStatus(ocb->status);
    }
    if (ocb->offset >= ocb->status.length())
    {
        ocb->status.reset();
        PLAT_IO_SET_READ_NBYTES(ctp, 0);
        return 0;
    }
    std::size_t n = ocb->status.length() - ocb->offset;
    if (msg->nbytes >= 0 && static_cast<std::size_t>(msg->nbytes) < n)
        n = static_cast<std::size_t>(msg->nbytes);
    PLAT_SETIOV(ctp->iov, ocb->status.data() + ocb->offset, n);
    ocb->offset += n;
    PLAT_IO_SET_READ_NBYTES(ctp, n);
    return PLAT_RESMGR_NPARTS(1);
}

// Runtime commands change the daemon for everyone: only root and the
// daemon's own user may give them.
bool mayCommand(plat_resmgr_context_t* ctp)
{
    plat_client_info ci;
    if (plat_connect_client_info(ctp->info.scoid, &ci, 0) != 0)
        return false;
    return ci.uid == 0 || ci.uid == geteuid();
}

int ioWrite(plat_resmgr_context_t* ctp, plat_io_write_t* msg, NrOcb* ocb)
{
    const int verify = plat_iofunc_write_verify(ctp, msg, ocb, nullptr);
    if (verify != 0)
        return verify;
    if ((msg->xtype & PLAT_IO_XTYPE_MASK) != PLAT_IO_XTYPE_NONE)
        return ENOSYS;
    if (msg->nbytes < 0 || msg->nbytes > 62)
        return EINVAL;
    if (!mayCommand(ctp))
    {
        Log::err("runtime command refused for pid %d", static_cast<int>(ctp->info.pid));
        return EPERM;
    }
    char text[64] = {0};
    const long n = plat_resmgr_msgread(ctp, text, static_cast<std::size_t>(msg->nbytes), PLAT_IO_WRITE_HDR);
    if (n < 0)
        return errno ? errno : EIO;
    text[n] = '\0';
    if (!RuntimeCommands::runCommand(text))
        return ENOSYS;
    PLAT_IO_SET_WRITE_NBYTES(ctp, msg->nbytes);
    return 0;
}

int onPulse(plat_message_context_t* ctp, int code, unsigned, void*)
{
    Nameregistry::instance().handlePulse(code, reinterpret_cast<std::intptr_t>(ctp->msg->pulse.value.sival_ptr));
    return 0;
}
} // namespace

namespace
{
std::atomic<int> gOwnChannel{-1};
}

int ResMgr::ownChannel()
{
    return gOwnChannel.load();
}

ResMgr::ResMgr() = default;

ResMgr::~ResMgr() = default;

int ResMgr::start(const char* path, MasterLink* masterLink)
{
    mRunning = true;
    plat_iofunc_func_init(PLAT_RESMGR_CONNECT_NFUNCS, &gConnectFuncs, PLAT_RESMGR_IO_NFUNCS, &gIoFuncs);
    gIoFuncs.devctl = ioDevctl;
    gIoFuncs.read = ioRead;
    gIoFuncs.write = ioWrite;
    gIoFuncs.close_ocb = ioCloseOcb;
    std::memset(&gOcbFuncs, 0, sizeof gOcbFuncs);
    gOcbFuncs.nfuncs = PLAT_IOFUNC_NFUNCS;
    gOcbFuncs.ocb_calloc = ocbCalloc;
    gOcbFuncs.ocb_free = ocbFree;
    std::memset(&gMount, 0, sizeof gMount);
    gMount.funcs = &gOcbFuncs;
    plat_iofunc_attr_init(&gAttr, PLAT_S_IFNAM | 0666, nullptr, nullptr);
    gAttr.mount = &gMount;

    plat_resmgr_attr_t attr;
    std::memset(&attr, 0, sizeof attr);
    attr.nparts_max = 2;
    attr.msg_max_size = 10240;

    mDispatch = plat_dispatch_create();
    if (!mDispatch)
    {
        mRunning = false;
        return errno ? errno : ENOMEM;
    }
    int result = 0;
    const int id = plat_resmgr_attach(mDispatch, &attr, path, PLAT_FTYPE_ANY, 0, &gConnectFuncs, &gIoFuncs, &gAttr);
    if (id < 0)
        result = errno ? errno : EINVAL;
    else
    {
        mChid = plat_dispatch_chid(mDispatch);
        gOwnChannel = mChid;
        for (int code = 10; code <= 12; ++code)
            plat_pulse_attach(mDispatch, 0, code, onPulse, nullptr);
        for (int code = 20; code <= 24; ++code)
            plat_pulse_attach(mDispatch, 0, code, onPulse, nullptr);
        if (masterLink)
        {
            // The master's notifications come to this channel.
            if (masterLink->pulsesByChannel())
                Nameregistry::instance().setNotifyAddress(static_cast<std::uint32_t>(mChid),
                                                          static_cast<std::uint32_t>(getpid()));
            masterLink->setChannel(mChid);
        }
        plat_resmgr_context_t* ctp = plat_dispatch_context_alloc(mDispatch);
        if (!ctp)
            result = errno ? errno : ENOMEM;
        else
        {
            {
                std::lock_guard<std::mutex> lock(mContextMutex);
                mContext = ctp;
            }
            // A stop that lands between the flag test and the block is
            // seen at the next time-out at the latest.
            const struct timespec tick = {1, 0};
            plat_dispatch_timeout(mDispatch, &tick);
            while (mRunning)
            {
                if (!plat_dispatch_block(ctp))
                {
                    if (errno == EINTR || errno == ETIMEDOUT)
                        continue;
                    result = errno;
                    break;
                }
                plat_dispatch_handler(ctp);
            }
            mRunning = false;
            if (masterLink)
                masterLink->stopWorker();
            {
                std::lock_guard<std::mutex> lock(mContextMutex);
                mContext = nullptr;
            }
            plat_dispatch_context_free(ctp);
        }
        plat_resmgr_detach(mDispatch, id, PLAT_RESMGR_DETACH_ALL);
    }
    plat_dispatch_destroy(mDispatch);
    mDispatch = nullptr;
    for (NrOcb* ocb : gLiveOcbs)
        delete ocb;
    gLiveOcbs.clear();
    mRunning = false;
    return result;
}

void ResMgr::stop()
{
    if (!mRunning.exchange(false))
        return;
    std::lock_guard<std::mutex> lock(mContextMutex);
    if (mContext)
        plat_dispatch_unblock(mContext);
}
