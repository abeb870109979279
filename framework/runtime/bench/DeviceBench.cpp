// Reads of a served path, N bytes each, by a client thread of this process:
//
// BM_DeviceRead: answered by a component through CZyPOSIXDevice, one
//   hand-off from the device's server thread into the component's thread
//   and the component's readReply back to the client;
// BM_DirectRead: the baseline, answered in the platform's resource-manager
//   read callback itself.
// Both run five times, in separate phases. DeviceReadInTurns reads both,
// served at the same time, in blocks taken in turns (/plain: the direct
// reads): the median of the blocks' ratios.
#include <runtime/ZyPOSIXDevice.hpp>
#include <runtime/ZyThread.hpp>
#include <testkit/FrameworkTest.hpp>

#include "InTurns.hpp"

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

// The component's device, served from its own event thread.
class CServedDevice
{
public:
    static constexpr char const* kPath = "/dev/fwbench-device";

    CServedDevice()
    {
        CZyThread* const self = CZyThread::getCurrentThread();
        mOwner =
            self != nullptr ? CZyThread::start(&deviceOwnerThread, self->getTimerServer(), "DevBenchOwner") : 32767;
        if (mOwner != 32767)
        {
            fwtest::runInThread(mOwner,
                                [this] { mDevice.reset(new CZyPOSIXDevice(kPath, 0600, mHandler, "DevBenchServer")); });
        }
    }
    ~CServedDevice()
    {
        if (mOwner != 32767)
        {
            fwtest::runInThread(mOwner, [this] { mDevice.reset(); });
            CZyThread::join(mOwner);
        }
    }
    // Why the path is not served, or null.
    char const* failure() const
    {
        return mOwner == 32767 ? "no component thread" : !mDevice->isReady() ? "device not attached" : nullptr;
    }

private:
    unsigned short mOwner;
    CBenchDeviceHandler mHandler;
    std::unique_ptr<CZyPOSIXDevice> mDevice;
};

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

// The same path answered in the resource-manager callback, by a thread of its own.
class CDirectPath
{
public:
    static constexpr char const* kPath = "/dev/fwbench-direct";

    CDirectPath() : mDispatch(plat_dispatch_create()), mId(-1), mContext(nullptr), mRunning(true)
    {
        plat_iofunc_func_init(PLAT_RESMGR_CONNECT_NFUNCS, &mConnect, PLAT_RESMGR_IO_NFUNCS, &mIo);
        mIo.read = &directRead;
        plat_iofunc_attr_init(&mAttr, PLAT_S_IFNAM | 0600, nullptr, nullptr);
        mId = mDispatch != nullptr ? plat_resmgr_attach(mDispatch, nullptr, kPath, PLAT_FTYPE_ANY,
                                                        PLAT_RESMGR_FLAG_SELF, &mConnect, &mIo, &mAttr)
                                   : -1;
        mContext = mId >= 0 ? plat_dispatch_context_alloc(mDispatch) : nullptr;
        if (mContext != nullptr)
        {
            mServer = std::thread(
                [this]
                {
                    while (mRunning.load())
                    {
                        if (plat_dispatch_block(mContext) != nullptr)
                        {
                            plat_dispatch_handler(mContext);
                        }
                    }
                });
        }
    }
    ~CDirectPath()
    {
        if (mContext != nullptr)
        {
            mRunning.store(false);
            plat_dispatch_unblock(mContext);
            mServer.join();
            plat_dispatch_context_free(mContext);
        }
        if (mId >= 0)
        {
            plat_resmgr_detach(mDispatch, mId, PLAT_RESMGR_DETACH_ALL);
        }
        if (mDispatch != nullptr)
        {
            plat_dispatch_destroy(mDispatch);
        }
    }
    char const* failure() const { return mContext == nullptr ? "path not attached" : nullptr; }

private:
    plat_dispatch_t* mDispatch;
    plat_resmgr_connect_funcs_t mConnect;
    plat_resmgr_io_funcs_t mIo;
    plat_iofunc_attr_t mAttr;
    int mId;
    plat_dispatch_context_t* mContext;
    std::atomic<bool> mRunning;
    std::thread mServer;
};

// A client's descriptor of a served path.
class CClient
{
public:
    explicit CClient(char const* path, std::size_t size) : mFd(plat_open(path, O_RDONLY)), mBuffer(size) {}
    ~CClient()
    {
        if (mFd >= 0)
        {
            plat_close(mFd);
        }
    }
    bool isOpen() const { return mFd >= 0; }
    bool read() { return plat_read(mFd, mBuffer.data(), mBuffer.size()) == static_cast<ssize_t>(mBuffer.size()); }

private:
    int mFd;
    std::vector<char> mBuffer;
};

void readLoop(benchmark::State& state, char const* path)
{
    CClient client(path, static_cast<std::size_t>(state.range(0)));
    if (!client.isOpen())
    {
        state.SkipWithError("cannot open the served path");
        return;
    }
    for (auto _ : state)
    {
        if (!client.read())
        {
            state.SkipWithError("short read");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Reads of the path that a Server serves while it lives.
template <class Server> void servedReads(benchmark::State& state)
{
    Server server;
    if (char const* const failure = server.failure())
    {
        state.SkipWithError(failure);
        return;
    }
    readLoop(state, Server::kPath);
}

void BM_DeviceRead(benchmark::State& state)
{
    servedReads<CServedDevice>(state);
}

void BM_DirectRead(benchmark::State& state)
{
    servedReads<CDirectPath>(state);
}

// Both paths served at once and read in blocks taken in turns; before each
// block one untimed read wakes the servers of the path that comes next, so
// that neither block starts by waking sleeping threads.
void DeviceReadInTurns(benchmark::State& state)
{
    constexpr int kBlock = 128;
    CServedDevice device;
    CDirectPath direct;
    char const* failure = device.failure() != nullptr ? device.failure() : direct.failure();
    if (failure != nullptr)
    {
        state.SkipWithError(failure);
        return;
    }
    std::size_t const n = static_cast<std::size_t>(state.range(0));
    CClient viaDevice(CServedDevice::kPath, n);
    CClient viaDirect(CDirectPath::kPath, n);
    if (!viaDevice.isOpen() || !viaDirect.isOpen())
    {
        state.SkipWithError("cannot open the served paths");
        return;
    }
    bool failed = false;
    fwbench::timeInTurns(
        state, kBlock,
        [&](bool measured)
        {
            CClient& client = measured ? viaDevice : viaDirect;
            for (int i = 0; i < kBlock; ++i)
            {
                failed = !client.read() || failed;
            }
        },
        [&](bool measured) { failed = !(measured ? viaDevice : viaDirect).read() || failed; });
    if (failed)
    {
        state.SkipWithError("short read");
    }
}
} // namespace

BENCHMARK(BM_DeviceRead)->Arg(16)->Arg(4096)->Arg(65536)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_DirectRead)->Arg(16)->Arg(4096)->Arg(65536)->Repetitions(5)->UseRealTime();
BENCHMARK(DeviceReadInTurns)->Arg(16)->Arg(4096)->Arg(65536)->UseManualTime();
