// Test helper: serves a preload library's command device
// "/dev/dyne/toolhub/<library>/<pid>" and prints each command written there
// as "command <text>". For a library it registers the library with toolhub
// as a preload library does, where toolhub runs. An argument that begins
// with "/" is served as that path itself.
#include <plat/fd.h>
#include <plat/iofunc.h>
#include <toolhub/toolhub_commands.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{
int onWrite(plat_resmgr_context_t* ctp, plat_io_write_t* msg, plat_iofunc_ocb_t* ocb)
{
    int r = plat_iofunc_write_verify(ctp, msg, ocb, nullptr);
    if (r != 0)
        return r;
    char text[256] = {};
    size_t n = msg->nbytes < 255 ? size_t(msg->nbytes) : 255;
    long got = plat_resmgr_msgread(ctp, text, n, PLAT_IO_WRITE_HDR);
    if (got < 0)
        return EIO;
    printf("command %.*s\n", int(got), text);
    fflush(stdout);
    PLAT_IO_SET_WRITE_NBYTES(ctp, msg->nbytes);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf(stderr, "usage: preload_host <library>\n");
        return 2;
    }
    plat_dispatch_t* dpp = plat_dispatch_create();
    plat_resmgr_connect_funcs_t connect;
    plat_resmgr_io_funcs_t io;
    plat_iofunc_func_init(PLAT_RESMGR_CONNECT_NFUNCS, &connect, PLAT_RESMGR_IO_NFUNCS, &io);
    io.write = onWrite;
    static plat_iofunc_attr_t attr;
    plat_iofunc_attr_init(&attr, PLAT_S_IFNAM | 0666, nullptr, nullptr);
    const std::string path = argv[1][0] == '/' ? std::string(argv[1])
                                               : std::string(TOOLHUB_PRELOAD_DEVICE_DIR) + "/" + argv[1] + "/" +
                                                     std::to_string(int(getpid()));
    if (plat_resmgr_attach(dpp, nullptr, path.c_str(), PLAT_FTYPE_ANY, 0, &connect, &io, &attr) < 0)
    {
        perror("attach");
        return 1;
    }
    if (argv[1][0] != '/')
    {
        // Kept open: the registration lasts as long as the descriptor.
        const int cmd = plat_open(TOOLHUB_CMD_DEVICE, O_WRONLY);
        char name[TOOLHUB_NAME_SIZE] = {};
        snprintf(name, sizeof name, "%s", argv[1]);
        if (cmd >= 0)
            plat_devctl(cmd, PRELOAD_REGISTER, name, sizeof name, nullptr);
    }
    printf("ready %d\n", int(getpid()));
    fflush(stdout);
    plat_dispatch_context_t* ctp = plat_dispatch_context_alloc(dpp);
    while (plat_dispatch_block(ctp))
        plat_dispatch_handler(ctp);
    return 0;
}
