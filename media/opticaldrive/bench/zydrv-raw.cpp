// The drive handler benchmark's baseline: a bare resource manager on the
// path given, whose dispatch thread answers every devctl at once, with a
// fixed loader information record where the client takes data back.
//   zydrv-raw PATH      prints "ready" once it serves
#include <zydrv/ZyDrv.h>

#include <plat/dispatch.h>
#include <plat/iofunc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{
ZyDrvLoaderInfo sRecord;

int devctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, plat_iofunc_ocb_t* ocb)
{
    int const r = plat_iofunc_devctl_default(ctp, msg, ocb);
    if (r != PLAT_RESMGR_DEFAULT)
        return r;
    uint32_t const dcmd = uint32_t(msg->dcmd);
    size_t const n = (dcmd & 0x40000000u) ? std::min<size_t>(msg->nbytes, sizeof sRecord) : 0;
    plat_io_devctl_reply_t* const rep = reinterpret_cast<plat_io_devctl_reply_t*>(msg);
    std::memset(rep, 0, sizeof *rep);
    rep->nbytes = uint32_t(n);
    PLAT_SETIOV(&ctp->iov[0], rep, PLAT_IO_DEVCTL_HDR);
    PLAT_SETIOV(&ctp->iov[1], &sRecord, n);
    return PLAT_RESMGR_NPARTS(n ? 2 : 1);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: zydrv-raw PATH\n");
        return 2;
    }
    sRecord.mechanicalStatus = ZYDRV_MECHANICAL_STATUS_STEADY;
    sRecord.changeMask = ZYDRV_CURRENT_INFO;
    plat_dispatch_t* const dpp = plat_dispatch_create();
    static plat_resmgr_connect_funcs_t cf;
    static plat_resmgr_io_funcs_t io;
    static plat_iofunc_attr_t attr;
    plat_iofunc_func_init(PLAT_RESMGR_CONNECT_NFUNCS, &cf, PLAT_RESMGR_IO_NFUNCS, &io);
    io.devctl = devctl;
    plat_iofunc_attr_init(&attr, S_IFCHR | 0666, nullptr, nullptr);
    plat_resmgr_attr_t ra;
    std::memset(&ra, 0, sizeof ra);
    ra.nparts_max = 2;
    ra.msg_max_size = 2048;
    if (!dpp || plat_resmgr_attach(dpp, &ra, argv[1], 0, 0, &cf, &io, &attr) < 0)
    {
        std::perror(argv[1]);
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    plat_dispatch_context_t* const ctp = plat_dispatch_context_alloc(dpp);
    for (;;)
        if (plat_dispatch_block(ctp))
            plat_dispatch_handler(ctp);
}
