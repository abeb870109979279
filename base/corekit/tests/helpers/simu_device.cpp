// Device servers for the I/O device tests. Prints "ready" once its path is
// served and runs until "quit" arrives on stdin (or stdin ends).
//   serve <path>:  a CZySimuIODeviceServer: a read returns "echo:" and the
//                  last text written; a devctl reverses its data in place
//                  and answers the data size as its return value.
//   silent <path>: a resource manager that never answers reads or devctls.
#include <corekit/ZySimuIODeviceServer.hpp>

#include <plat/iofunc.h>
#include <plat/resmgr.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace
{
class CEchoDevice : public CZySimuIODeviceServer
{
public:
    explicit CEchoDevice(const char* path) : CZySimuIODeviceServer(CZyString(path)) {}
    ~CEchoDevice() override { stop(); }

    tZyUInt32 onGetLastError() override { return 0; }
    bool onOpen(const char*, CZyIODevice::AccessMode) override
    {
        ++mOpens;
        return true;
    }
    bool onIsOpened() override { return mOpens > 0; }
    bool onClose() override { return true; }
    int onRead(void* buffer, int length, int) override
    {
        const std::string text = "echo:" + mLast;
        const int n = std::min(length, static_cast<int>(text.size()));
        std::memcpy(buffer, text.data(), static_cast<std::size_t>(n));
        return n;
    }
    int onWrite(const void* buffer, int length, int) override
    {
        mLast.assign(static_cast<const char*>(buffer), static_cast<std::size_t>(length));
        return length;
    }
    bool onDevctl(int, void* data, int size, int* info, int) override
    {
        char* bytes = static_cast<char*>(data);
        std::reverse(bytes, bytes + size);
        if (info != nullptr)
        {
            *info = size;
        }
        return true;
    }

private:
    int mOpens = 0;
    std::string mLast;
};

int neverAnswer(plat_resmgr_context_t*, void*, plat_iofunc_ocb_t*)
{
    return PLAT_RESMGR_NOREPLY;
}

void waitForQuit()
{
    char line[64];
    while (std::fgets(line, sizeof line, stdin) != nullptr && std::strncmp(line, "quit", 4) != 0)
    {
    }
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: %s serve|silent <path>\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "serve")
    {
        CEchoDevice device(argv[2]);
        if (!device.start())
        {
            std::printf("error %s\n", std::strerror(errno));
            return 1;
        }
        std::printf("ready\n");
        std::fflush(stdout);
        waitForQuit();
        return 0;
    }
    if (mode != "silent")
    {
        std::fprintf(stderr, "%s: unknown mode '%s'\n", argv[0], argv[1]);
        return 2;
    }
    plat_dispatch_t* dpp = plat_dispatch_create();
    static plat_resmgr_connect_funcs_t cf;
    static plat_resmgr_io_funcs_t io;
    static plat_iofunc_attr_t attr;
    plat_iofunc_func_init(PLAT_RESMGR_CONNECT_NFUNCS, &cf, PLAT_RESMGR_IO_NFUNCS, &io);
    io.read = [](plat_resmgr_context_t* c, plat_io_read_t*, plat_iofunc_ocb_t* o)
    { return neverAnswer(c, nullptr, o); };
    io.devctl = [](plat_resmgr_context_t* c, plat_io_devctl_t*, plat_iofunc_ocb_t* o)
    { return neverAnswer(c, nullptr, o); };
    plat_iofunc_attr_init(&attr, S_IFCHR | 0666, nullptr, nullptr);
    plat_resmgr_attr_t ra;
    std::memset(&ra, 0, sizeof ra);
    ra.nparts_max = 1;
    ra.msg_max_size = 2048;
    if (dpp == nullptr || plat_resmgr_attach(dpp, &ra, argv[2], PLAT_FTYPE_ANY, 0, &cf, &io, &attr) < 0)
    {
        std::printf("error %s\n", std::strerror(errno));
        return 1;
    }
    std::thread loop(
        [dpp]
        {
            plat_dispatch_context_t* ctp = plat_dispatch_context_alloc(dpp);
            for (;;)
            {
                if (plat_dispatch_block(ctp) != nullptr)
                {
                    plat_dispatch_handler(ctp);
                }
            }
        });
    loop.detach();
    std::printf("ready\n");
    std::fflush(stdout);
    waitForQuit();
    return 0;
}
