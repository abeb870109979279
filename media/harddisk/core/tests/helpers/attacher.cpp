// Attaches the path given as its argument, says "ready", and detaches it when
// a line arrives on its standard input.
#include <plat/iofunc.h>
#include <plat/resmgr.h>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf(stderr, "usage: attacher <path>\n");
        return 2;
    }
    plat_dispatch_t* dpp = plat_dispatch_create();
    plat_resmgr_connect_funcs_t cf;
    plat_resmgr_io_funcs_t io;
    plat_iofunc_attr_t attr;
    plat_iofunc_func_init(PLAT_RESMGR_CONNECT_NFUNCS, &cf, PLAT_RESMGR_IO_NFUNCS, &io);
    plat_iofunc_attr_init(&attr, S_IFCHR | 0644, nullptr, nullptr);
    if (!dpp || plat_resmgr_attach(dpp, nullptr, argv[1], 0, 0, &cf, &io, &attr) < 0)
    {
        printf("failed\n");
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    plat_dispatch_destroy(dpp);
    printf("detached\n");
    fflush(stdout);
    return 0;
}
