#include <corekit/ZyFileHandle.hpp>
#include <corekit/ZyIODevice.hpp>
#include <corekit/ZyIODeviceServer.hpp>
#include <corekit/ZyOperatingSystem.hpp>
#include <corekit/ZySimuIODeviceServer.hpp>

#include <plat/devctl.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;

class CTestServer : public IZyIODeviceServer
{
public:
    CTestServer(eUsage usage, const char* path, const char* reply)
        : IZyIODeviceServer(usage, CZyString(path)), mReply(reply)
    {
    }
    tZyUInt32 onGetLastError() override { return mError; }
    bool onOpen(const char* path, CZyIODevice::AccessMode mode) override
    {
        ++calls;
        mOpenedPath = path;
        mMode = mode;
        mOpen = true;
        return true;
    }
    bool onIsOpened() override { return mOpen; }
    bool onClose() override
    {
        ++calls;
        mOpen = false;
        return true;
    }
    int onRead(void* buffer, int length, int timeoutMs) override
    {
        ++calls;
        lastTimeout = timeoutMs;
        const int n = std::min(length, static_cast<int>(std::strlen(mReply)));
        std::memcpy(buffer, mReply, static_cast<std::size_t>(n));
        return n;
    }
    int onWrite(const void*, int length, int) override
    {
        ++calls;
        return length;
    }
    bool onDevctl(int command, void* data, int size, int* info, int) override
    {
        ++calls;
        if (info != nullptr)
        {
            *info = command;
        }
        std::memset(data, 'd', static_cast<std::size_t>(size));
        return command != 0;
    }

    int calls = 0;
    int lastTimeout = 0;
    std::string mOpenedPath;
    CZyIODevice::AccessMode mMode = CZyIODevice::ACCESS_READ;
    tZyUInt32 mError = 0;

private:
    const char* mReply;
    bool mOpen = false;
};

const char* testMountPoints(const char* name)
{
    return std::strcmp(name, "logical") == 0 ? "/dev/zy_mounted" : name;
}

class IODeviceTest : public ::testing::Test
{
protected:
    void SetUp() override { mWorld.enter(); }
    std::unique_ptr<plat::test::Process> startDevice(const char* mode, const char* path)
    {
        auto p = mWorld.spawn("local", {"corekit_simu_device", mode, path});
        EXPECT_TRUE(p->expect("ready"));
        return p;
    }
    plat::test::World mWorld;
};
} // namespace

TEST_F(IODeviceTest, InProcessServerTakesItsPathUntilItIsGone)
{
    CZyIODevice device;
    {
        CTestServer older(IZyIODeviceServer::USAGE_REGISTERED, "/dev/zy_inproc", "old");
        CTestServer server(IZyIODeviceServer::USAGE_REGISTERED, "/dev/zy_inproc", "new");
        // Nothing serves this path in the world: only the registry can open it.
        ASSERT_TRUE(device.open("/dev/zy_inproc", CZyIODevice::ACCESS_READ_WRITE));
        EXPECT_EQ(0, older.calls);
        EXPECT_EQ("/dev/zy_inproc", server.mOpenedPath);
        EXPECT_EQ(CZyIODevice::ACCESS_READ_WRITE, server.mMode);
        EXPECT_TRUE(device.isOpened());
        char buf[8] = {};
        EXPECT_EQ(3, device.read(buf, sizeof buf, 250));
        EXPECT_STREQ("new", buf);
        EXPECT_EQ(250, server.lastTimeout);
        EXPECT_EQ(5, device.write("hello", 5));
        int info = 0;
        EXPECT_TRUE(device.devctl(77, buf, 2, &info));
        EXPECT_EQ(77, info);
        EXPECT_EQ('d', buf[0]);
        EXPECT_FALSE(device.devctl(0, buf, 2));
        server.mError = 1;
        EXPECT_EQ(1u, device.getLastError());
        EXPECT_FALSE(device.open("/dev/zy_inproc", CZyIODevice::ACCESS_READ)); // already open
        EXPECT_EQ(0, older.calls);
    }
    char buf[4];
    EXPECT_EQ(-1, device.read(buf, sizeof buf));
    EXPECT_EQ(3u, device.getLastError());
    EXPECT_FALSE(device.isOpened());
}

TEST_F(IODeviceTest, UnregisteredServersNeverReceiveCalls)
{
    CTestServer hidden(IZyIODeviceServer::USAGE_UNREGISTERED, "/dev/zy_hidden", "x");
    CZyIODevice device;
    EXPECT_FALSE(device.open("/dev/zy_hidden", CZyIODevice::ACCESS_READ));
    EXPECT_EQ(3u, device.getLastError());
    EXPECT_EQ(0, hidden.calls);
}

TEST_F(IODeviceTest, FilesOpenOnceAndOverlongNamesAreRefused)
{
    char name[] = "/tmp/zy_devXXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(4, ::write(fd, "data", 4));
    ::close(fd);
    CZyIODevice device;
    ASSERT_TRUE(device.open(name, CZyIODevice::ACCESS_READ));
    const int first = device.getDescriptor();
    EXPECT_FALSE(device.open(name, CZyIODevice::ACCESS_READ));
    EXPECT_EQ(3u, device.getLastError());
    EXPECT_EQ(first, device.getDescriptor());
    CZyIODevice copy(device);
    EXPECT_TRUE(copy.isOpened());
    EXPECT_NE(first, copy.getDescriptor());
    char buf[8] = {};
    EXPECT_EQ(4, copy.read(buf, sizeof buf));
    EXPECT_TRUE(device.close());
    EXPECT_FALSE(device.isOpened());
    CZyIODevice closedCopy(device);
    EXPECT_EQ(3u, closedCopy.getLastError());
    unlink(name);

    const std::string longPath(1020, 'p');
    CZyIODevice other;
    EXPECT_FALSE(other.open("/tmp", longPath.c_str(), CZyIODevice::ACCESS_READ));
    EXPECT_EQ(0u, other.getLastError()); // nothing changed
}

TEST_F(IODeviceTest, MountPointFunctionMapsNames)
{
    CTestServer server(IZyIODeviceServer::USAGE_REGISTERED, "/dev/zy_mounted/node", "m");
    CZyIODevice::spDeviceIO2MountPointFunc = &testMountPoints;
    CZyIODevice device;
    const bool opened = device.open("logical", "node", CZyIODevice::ACCESS_READ);
    CZyIODevice::spDeviceIO2MountPointFunc = &CZyIODevice::getMountPointNullImpl;
    EXPECT_TRUE(opened);
    EXPECT_EQ("/dev/zy_mounted/node", server.mOpenedPath);
}

TEST_F(IODeviceTest, SimulatedDeviceServesOtherProcessesAndDevctlCopiesBothWays)
{
    auto server = startDevice("serve", "/dev/zy_echo");
    CZyIODevice device;
    ASSERT_TRUE(device.open("/dev/zy_echo", CZyIODevice::ACCESS_READ_WRITE));
    EXPECT_EQ(3, device.write("abc", 3, 1000));
    char buf[32] = {};
    EXPECT_EQ(8, device.read(buf, sizeof buf, 1000));
    EXPECT_STREQ("echo:abc", buf);
    char data[5] = {'1', '2', '3', '4', '5'};
    int info = 0;
    const int dcmd = PLAT_DIOTF(PLAT_DCMD_MISC, 9, data);
    ASSERT_TRUE(device.devctl(dcmd, data, sizeof data, &info, 1000));
    EXPECT_EQ(5, info);
    EXPECT_EQ(0, std::memcmp("54321", data, 5));
    EXPECT_EQ(0u, device.getLastError());
    EXPECT_TRUE(device.close());
    server->writeLine("quit");
    EXPECT_EQ(0, server->wait());
}

TEST_F(IODeviceTest, SilentResourceManagerTimesReadsAndDevctlsOut)
{
    auto server = startDevice("silent", "/dev/zy_silent");
    CZyIODevice device;
    ASSERT_TRUE(device.open("/dev/zy_silent", CZyIODevice::ACCESS_READ_WRITE));
    char buf[8];
    auto start = Clock::now();
    EXPECT_EQ(0, device.read(buf, sizeof buf, 100));
    EXPECT_EQ(ETIMEDOUT, errno);
    EXPECT_EQ(1u, device.getLastError());
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_GE(took, 90);
    EXPECT_LT(took, 2000);

    int value = 0;
    start = Clock::now();
    EXPECT_FALSE(device.devctl(PLAT_DIOF(PLAT_DCMD_MISC, 1, value), &value, sizeof value, nullptr, 100));
    EXPECT_EQ(1u, device.getLastError());
    EXPECT_EQ(ETIMEDOUT, errno);
    took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_LT(took, 2000);
    server->writeLine("quit");
}

// A peer's answer time runs on the time scale; a write's bound does not.
TEST_F(IODeviceTest, ReadTimeOutsRunOnTheTimeScale)
{
    auto server = startDevice("silent", "/dev/zy_silent_scaled");
    CZyIODevice device;
    ASSERT_TRUE(device.open("/dev/zy_silent_scaled", CZyIODevice::ACCESS_READ_WRITE));
    char buf[8];
    ZyOperatingSystem::setTimeScale(30);
    const auto start = Clock::now();
    const int r = device.read(buf, sizeof buf, 6000);
    const int e = errno;
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    ZyOperatingSystem::setTimeScale(1);
    EXPECT_EQ(0, r);
    EXPECT_EQ(ETIMEDOUT, e);
    EXPECT_GE(took, 190);
    EXPECT_LT(took, 4000);
    server->writeLine("quit");
}

TEST_F(IODeviceTest, FileHandleOnASilentResourceManagerTimesOut)
{
    auto server = startDevice("silent", "/dev/zy_silent_file");
    CZyFileHandle file;
    ASSERT_TRUE(file.open("/dev/zy_silent_file", O_RDONLY));
    char buf[8];
    const auto start = Clock::now();
    EXPECT_EQ(0, file.read(buf, sizeof buf, 100));
    EXPECT_EQ(ETIMEDOUT, errno);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_GE(took, 90);
    EXPECT_LT(took, 2000);
    server->writeLine("quit");
}

namespace
{
// Serves its path by reading another served path.
class CForwardingServer : public CTestServer
{
public:
    CForwardingServer() : CTestServer(USAGE_REGISTERED, "/dev/zy_forward", "") {}
    int onRead(void* buffer, int length, int timeoutMs) override
    {
        CZyIODevice inner;
        if (!inner.open("/dev/zy_inner", CZyIODevice::ACCESS_READ))
        {
            return -1;
        }
        return inner.read(buffer, length, timeoutMs);
    }
};
} // namespace

TEST_F(IODeviceTest, ServerMayUseOtherDevicesFromItsCalls)
{
    CTestServer inner(IZyIODeviceServer::USAGE_REGISTERED, "/dev/zy_inner", "inner");
    CForwardingServer outer;
    CZyIODevice device;
    ASSERT_TRUE(device.open("/dev/zy_forward", CZyIODevice::ACCESS_READ));
    char buf[8] = {};
    EXPECT_EQ(5, device.read(buf, sizeof buf - 1, 100));
    EXPECT_STREQ("inner", buf);
}
