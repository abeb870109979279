// Fuzz target: a message device's requests from its clients. The device is
// served by this process in a private world; the input is a program of
// client operations, one operation byte and its arguments each:
//   0 open a client   1 close one     2 write to the server   3 read
//   4 connect command 5 release command 6 any devctl   7 server writes
// Arguments are taken from the input as it goes; a short tail gives zeros.
#include <communication/ResourceManager.hpp>

#include <plat/fd.h>
#include <plat/neutrino.h>
#include <plat/test/World.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

using communication::ResourceManager;

namespace
{
const char kDevice[] = "/dev/fuzz_rm";
const int kClients = 4;

struct Served
{
    plat::test::World world;
    communication::CRef<ResourceManager> manager = ResourceManager::create("fuzz_rm");
    int channel = plat_channel_create(0);
    std::atomic<uint64_t> lastId{0};
};
Served* g_served = nullptr;

// The server's side: takes every message and notice, so none piles up.
void serverReads()
{
    uint8_t buffer[ResourceManager::kMaxMessage];
    for (;;)
    {
        uint64_t id = 0;
        ResourceManager::IoState state = ResourceManager::RSMGR_OK;
        if (g_served->manager->read(id, buffer, sizeof buffer, state) > 0)
            g_served->lastId = id;
    }
}

// The pulses that say a message waits for a client.
void pulses()
{
    for (;;)
    {
        struct plat_pulse p;
        plat_msg_receive_pulse(g_served->channel, &p, sizeof p, nullptr);
    }
}

class Input
{
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool more() const { return m_at < m_size; }
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    uint32_t word()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | byte();
        return v;
    }
    // n bytes of the input into out, zeros past its end.
    void bytes(uint8_t* out, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            out[i] = byte();
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_served = new Served();
    if (!g_served->manager || !g_served->manager->start() || g_served->channel < 0)
        std::abort();
    std::thread(serverReads).detach();
    std::thread(pulses).detach();
    std::atexit([] { std::filesystem::remove_all(g_served->world.dir()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in(data, size);
    int fds[kClients] = {-1, -1, -1, -1};
    static uint8_t buffer[3 * ResourceManager::kMaxMessage];
    while (in.more())
    {
        const uint8_t op = in.byte();
        int& fd = fds[(op >> 3) % kClients];
        switch (op & 7)
        {
        case 0:
            if (fd < 0)
                fd = plat_open(kDevice, O_RDWR);
            break;
        case 1:
            if (fd >= 0)
                plat_close(fd);
            fd = -1;
            break;
        case 2:
        {
            // Up to past the message cap.
            const size_t n = size_t(in.byte()) * 10;
            in.bytes(buffer, n < 64 ? n : 64);
            if (fd >= 0)
                plat_write(fd, buffer, n);
            break;
        }
        case 3:
        {
            const size_t n = size_t(in.byte()) << 4;
            if (fd >= 0)
                plat_read(fd, buffer, n);
            break;
        }
        case 4:
        {
            // The connect command: this process and its channel, or the input's words.
            int32_t request[2] = {int32_t(getpid()), g_served->channel};
            const uint8_t how = in.byte();
            if (how & 1)
                in.bytes(reinterpret_cast<uint8_t*>(request), sizeof request);
            if (fd >= 0)
                plat_devctl(fd, ResourceManager::kConnectCommand, request, how >> 4, nullptr);
            break;
        }
        case 5:
            if (fd >= 0)
                plat_devctl(fd, ResourceManager::kReleaseCommand, nullptr, 0, nullptr);
            break;
        case 6:
        {
            const int dcmd = int(in.word());
            const size_t n = in.byte() % 32;
            in.bytes(buffer, n);
            if (fd >= 0)
                plat_devctl(fd, dcmd, buffer, n, nullptr);
            break;
        }
        case 7:
        {
            const size_t n = size_t(in.byte()) * 10;
            const uint64_t id = (op & 0x80) ? in.word() : g_served->lastId.load();
            g_served->manager->write(id, buffer, uint32_t(n));
            break;
        }
        }
    }
    for (int fd : fds)
        if (fd >= 0)
            plat_close(fd);
    return 0;
}
