// Reads of a served path, N bytes each, by a client thread of this process:
//
// BM_DeviceRead: answered by a component through CZyPOSIXDevice, one
//   hand-off from the device's server thread into the component's thread
//   and the component's readReply back to the client;
// BM_DirectRead: the baseline, answered in the platform's resource-manager
//   read callback itself.
// Both run five times; on a loaded machine run them with
// --benchmark_enable_random_interleaving=true so that load changes fall on both.
#include <runtime/ZyPOSIXDevice.hpp>
#include <runtime/ZyThread.hpp>
#include <testkit/FrameworkTest.hpp>

#include <plat/fd.h>
#include <plat/iofunc.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::vector<char> const& payload()
{
    static std::vector<char> const sBytes(65536, 'r');
    return sBytes;
}

class CBenchDeviceHandler : public CZyPOSIXDeviceHandler
{
public:
    void read(CZyPOSIXDevice& device, ZyPOSIXDevice::SZyRequestID const& id,
              ZyPOSIXDevice::SZyReadRequestInfo const& info) override
    {
        device.readReply(id, payload().data(), std::min<std::uint32_t>(info.size, 65536u));
    }
};

void deviceOwnerThread(void* server, CZyThread&)
{
    fwtest::CEventThread loop(*static_cast<ZyTimer::SZyTimerServer*>(server));
    CZyThread::run(loop);
}

void readLoop(benchmark::State& state, char const* path)
{
    int const fd = plat_open(path, O_RDONLY);
    if (fd < 0)
    {
        state.SkipWithError("cannot open the served path");
        return;
    }
    std::size_t const n = static_cast<std::size_t>(state.range(0));
    std::vector<char> buffer(n);
    for (auto _ : state)
    {
        if (plat_read(fd, buffer.data(), n) != static_cast<ssize_t>(n))
        {
            state.SkipWithError("short read");
            break;
        }
    }
    plat_close(fd);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_DeviceRead(benchmark::State& state)
{
    CZyThread* const self = CZyThread::getCurrentThread();
    unsigned short const owner =
        self != nullptr ? CZyThread::start(&deviceOwnerThread, self->getTimerServer(), "DevBenchOwner") : 32767;
    if (owner == 32767)
    {
        state.SkipWithError("no component thread");
        return;
    }
    CBenchDeviceHandler handler;
    std::unique_ptr<CZyPOSIXDevice> device;
    fwtest::runInThread(owner, [&]
                        { device.reset(new CZyPOSIXDevice("/dev/fwbench-device", 0600, handler, "DevBenchServer")); });
    if (device->isReady())
    {
        readLoop(state, "/dev/fwbench-device");
    }
    else
    {
        state.SkipWithError("device not attached");
    }
    fwtest::runInThread(owner, [&] { device.reset(); });
    CZyThread::join(owner);
}

int directRead(plat_resmgr_context_t* ctp, plat_io_read_t* msg, plat_iofunc_ocb_t* ocb)
{
    int const verified = plat_iofunc_read_verify(ctp, msg, ocb, nullptr);
    if (verified != 0)
    {
        return verified;
    }
    std::size_t const n = std::min<std::size_t>(msg->nbytes > 0 ? static_cast<std::size_t>(msg->nbytes) : 0u, 65536u);
    PLAT_SETIOV(ctp->iov, payload().data(), n);
    PLAT_IO_SET_READ_NBYTES(ctp, n);
    return PLAT_RESMGR_NPARTS(1);
}

void BM_DirectRead(benchmark::State& state)
{
    plat_dispatch_t* const dpp = plat_dispatch_create();
    plat_resmgr_connect_funcs_t connect;
    plat_resmgr_io_funcs_t io;
    plat_iofunc_attr_t attr;
    plat_iofunc_func_init(PLAT_RESMGR_CONNECT_NFUNCS, &connect, PLAT_RESMGR_IO_NFUNCS, &io);
    io.read = &directRead;
    plat_iofunc_attr_init(&attr, PLAT_S_IFNAM | 0600, nullptr, nullptr);
    int const id = dpp != nullptr ? plat_resmgr_attach(dpp, nullptr, "/dev/fwbench-direct", PLAT_FTYPE_ANY,
                                                       PLAT_RESMGR_FLAG_SELF, &connect, &io, &attr)
                                  : -1;
    plat_dispatch_context_t* const ctp = id >= 0 ? plat_dispatch_context_alloc(dpp) : nullptr;
    if (ctp == nullptr)
    {
        state.SkipWithError("path not attached");
        if (dpp != nullptr)
        {
            plat_dispatch_destroy(dpp);
        }
        return;
    }
    std::atomic<bool> running(true);
    std::thread server(
        [&]
        {
            while (running.load())
            {
                if (plat_dispatch_block(ctp) != nullptr)
                {
                    plat_dispatch_handler(ctp);
                }
            }
        });
    readLoop(state, "/dev/fwbench-direct");
    running.store(false);
    plat_dispatch_unblock(ctp);
    server.join();
    plat_resmgr_detach(dpp, id, PLAT_RESMGR_DETACH_ALL);
    plat_dispatch_context_free(ctp);
    plat_dispatch_destroy(dpp);
}
} // namespace

BENCHMARK(BM_DeviceRead)->Arg(16)->Arg(4096)->Arg(65536)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_DirectRead)->Arg(16)->Arg(4096)->Arg(65536)->Repetitions(5)->UseRealTime();
