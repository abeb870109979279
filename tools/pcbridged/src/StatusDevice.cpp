// /dev/pcbridge: the live connections as text, rebuilt for each pass.
#include "Daemon.hpp"

struct StatusOcb;
#define PLAT_IOFUNC_OCB_T struct StatusOcb
#include <plat/dispatch.h>
#include <plat/iofunc.h>
#include <plat/resmgr.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <future>

struct StatusOcb
{
    plat_iofunc_ocb_t base; // first: the iofunc layer sees only this
    std::string text;
    std::size_t offset = 0;
    bool built = false;
};

namespace pcbridge
{
namespace
{
plat_iofunc_attr_t gAttr;
plat_iofunc_mount_t gMount;
plat_iofunc_funcs_t gOcbFuncs;
plat_resmgr_connect_funcs_t gConnectFuncs;
plat_resmgr_io_funcs_t gIoFuncs;

StatusOcb* ocbCalloc(plat_resmgr_context_t*, plat_iofunc_attr_t*)
{
    StatusOcb* ocb = new StatusOcb();
    std::memset(&ocb->base, 0, sizeof ocb->base);
    return ocb;
}

void ocbFree(StatusOcb* ocb)
{
    delete ocb;
}

int ioRead(plat_resmgr_context_t* ctp, plat_io_read_t* msg, StatusOcb* ocb)
{
    int const verify = plat_iofunc_read_verify(ctp, msg, ocb, nullptr);
    if (verify != 0)
    {
        return verify;
    }
    if ((msg->xtype & PLAT_IO_XTYPE_MASK) != PLAT_IO_XTYPE_NONE)
    {
        return ENOSYS;
    }
    if (!ocb->built)
    {
        ocb->text = ConnectionList::instance().status();
        ocb->offset = 0;
        ocb->built = true;
    }
    if (ocb->offset >= ocb->text.size())
    {
        ocb->built = false; // the next read starts a new pass
        PLAT_IO_SET_READ_NBYTES(ctp, 0);
        return 0;
    }
    std::size_t n = ocb->text.size() - ocb->offset;
    if (msg->nbytes >= 0 && static_cast<std::size_t>(msg->nbytes) < n)
    {
        n = static_cast<std::size_t>(msg->nbytes);
    }
    PLAT_SETIOV(ctp->iov, ocb->text.data() + ocb->offset, n);
    ocb->offset += n;
    PLAT_IO_SET_READ_NBYTES(ctp, n);
    return PLAT_RESMGR_NPARTS(1);
}

int ioWrite(plat_resmgr_context_t*, plat_io_write_t*, StatusOcb*)
{
    return ENOSYS;
}

void* serve(void* arg)
{
    std::promise<void>* const attached = static_cast<std::promise<void>*>(arg);
    plat_iofunc_func_init(PLAT_RESMGR_CONNECT_NFUNCS, &gConnectFuncs, PLAT_RESMGR_IO_NFUNCS, &gIoFuncs);
    gIoFuncs.read = ioRead;
    gIoFuncs.write = ioWrite;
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
    attr.nparts_max = 1;
    attr.msg_max_size = 2048;
    plat_dispatch_t* dpp = plat_dispatch_create();
    if (dpp == nullptr ||
        plat_resmgr_attach(dpp, &attr, "/dev/pcbridge", PLAT_FTYPE_ANY, 0, &gConnectFuncs, &gIoFuncs, &gAttr) < 0)
    {
        logErr("cannot attach /dev/pcbridge (errno %d)", errno);
        attached->set_value();
        return nullptr;
    }
    plat_resmgr_context_t* ctp = plat_dispatch_context_alloc(dpp);
    attached->set_value();
    if (ctp == nullptr)
    {
        logErr("cannot serve /dev/pcbridge (errno %d)", errno);
        return nullptr;
    }
    for (;;)
    {
        if (plat_dispatch_block(ctp) != nullptr)
        {
            plat_dispatch_handler(ctp);
        }
    }
}
} // namespace

void startStatusDevice()
{
    // Served before the daemon says it is ready.
    std::promise<void> attached;
    std::future<void> done = attached.get_future();
    if (startServiceThread(serve, &attached))
    {
        done.wait();
    }
}
} // namespace pcbridge
