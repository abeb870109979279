// Test resource manager with the transient faults of flash and remote
// devices on its writes:
//   swdl_common_faultdev <path> split|busy2|eio
// split: the first write takes half of its bytes, later ones all; busy2: the
// first two writes fail with EBUSY; eio: every write fails with EIO. Each
// write prints "write <asked> <answer>" (answer: bytes taken or -errno).
// Prints "ready" once attached.
#include <plat/iofunc.h>
#include <plat/neutrino.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <vector>

namespace
{
std::string gMode;
int gWrites = 0;
plat_iofunc_attr_t gAttr;

int answer(int asked)
{
    ++gWrites;
    if (gMode == "split")
    {
        return gWrites == 1 ? asked / 2 : asked;
    }
    if (gMode == "busy2")
    {
        return gWrites <= 2 ? -EBUSY : asked;
    }
    return -EIO;
}

int ioWrite(plat_resmgr_context_t* ctp, plat_io_write_t* msg, plat_iofunc_ocb_t* ocb)
{
    int err = plat_iofunc_write_verify(ctp, msg, ocb, nullptr);
    if (err)
        return err;
    if (msg->nbytes < 0 || msg->nbytes > 65536)
        return EINVAL;
    std::vector<char> buf(static_cast<size_t>(msg->nbytes));
    long got = plat_resmgr_msgread(ctp, buf.data(), buf.size(), PLAT_IO_WRITE_HDR);
    if (got < 0)
        return errno;
    int const a = answer(static_cast<int>(got));
    printf("write %ld %d\n", got, a);
    fflush(stdout);
    if (a < 0)
        return -a;
    PLAT_IO_SET_WRITE_NBYTES(ctp, a);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc != 3)
    {
        fprintf(stderr, "usage: %s <path> split|busy2|eio\n", argv[0]);
        return 2;
    }
    gMode = argv[2];
    plat_dispatch_t* dpp = plat_dispatch_create();
    if (!dpp)
        return 1;
    static plat_resmgr_connect_funcs_t cf;
    static plat_resmgr_io_funcs_t io;
    plat_iofunc_func_init(PLAT_RESMGR_CONNECT_NFUNCS, &cf, PLAT_RESMGR_IO_NFUNCS, &io);
    io.write = ioWrite;
    plat_iofunc_attr_init(&gAttr, S_IFCHR | 0666, nullptr, nullptr);
    plat_resmgr_attr_t ra;
    memset(&ra, 0, sizeof ra);
    ra.nparts_max = 2;
    ra.msg_max_size = 2048;
    if (plat_resmgr_attach(dpp, &ra, argv[1], PLAT_FTYPE_ANY, 0, &cf, &io, &gAttr) < 0)
    {
        printf("attach %s\n", strerror(errno));
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    plat_dispatch_context_t* ctp = plat_dispatch_context_alloc(dpp);
    for (;;)
    {
        if (plat_dispatch_block(ctp))
            plat_dispatch_handler(ctp);
    }
}
