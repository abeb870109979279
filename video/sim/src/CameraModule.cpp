#include <vidsim/CameraModule.hpp>

#include <devsim/TransactionLog.hpp>

#include <plat/neutrino.h>
#include <plat/physmem.h>

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace vidsim
{

namespace
{
const size_t kMaxFrame = 16u << 20;

std::string chunkFields(uint32_t offset, uint32_t size)
{
    return "offset=" + std::to_string(offset) + " size=" + std::to_string(size);
}

bool parseU32(const std::string& s, uint32_t& out)
{
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    if (s.empty() || *end || errno || v > 0xFFFFFFFFull)
        return false;
    out = uint32_t(v);
    return true;
}
} // namespace

CameraModule::CameraModule(std::string path) : Device("camera-module", std::move(path)) {}

CameraModule::~CameraModule()
{
    {
        std::unique_lock<std::mutex> g(mutex());
        stopPlay();
    }
    unmap();
}

void CameraModule::stopPlay()
{
    m_playing = false;
    m_playCv.notify_all();
    if (m_player.joinable())
    {
        std::thread t = std::move(m_player);
        mutex().unlock();
        t.join();
        mutex().lock();
    }
}

void CameraModule::play()
{
    std::unique_lock<std::mutex> g(mutex());
    auto next = std::chrono::steady_clock::now();
    size_t i = 0;
    while (m_playing)
    {
        next += std::chrono::microseconds(1000000 / m_fps);
        m_playCv.wait_until(g, next, [this] { return !m_playing; });
        if (!m_playing)
            break;
        // A slow reader loses the oldest frames, as a camera's do.
        if (m_frames.size() >= 8)
            m_frames.pop_front();
        m_frames.push_back(m_clip[i++ % m_clip.size()]);
        deliver();
    }
}

void CameraModule::unmap()
{
    if (m_map)
        plat_munmap_device_memory(m_map, m_size);
    m_map = nullptr;
    m_addr = 0;
    m_size = 0;
    m_writeAt = 0;
    m_locked.clear();
}

std::string CameraModule::status()
{
    return "buffer=" + std::to_string(m_size) + " frames=" + std::to_string(m_frames.size() + m_raw.size()) +
           " locked=" + std::to_string(m_locked.size()) + (m_waiter != -1 ? " waiting" : "");
}

std::string CameraModule::control(const std::vector<std::string>& w)
{
    if (w.size() == 3 && w[1] == "push")
    {
        std::ifstream in(w[2], std::ios::binary);
        if (!in)
            return "cannot read " + w[2];
        std::vector<uint8_t> frame((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (frame.empty() || frame.size() > kMaxFrame)
            return "a frame is 1.." + std::to_string(kMaxFrame) + " bytes";
        m_frames.push_back(std::move(frame));
        deliver();
        return "";
    }
    if (w.size() == 5 && w[1] == "play")
    {
        uint32_t n = 0, fps = 0;
        if (!parseU32(w[3], n) || n < 1 || n > 100000 || !parseU32(w[4], fps) || fps < 1 || fps > 1000)
            return "camera play PREFIX N FPS: N 1..100000, FPS 1..1000";
        std::vector<std::vector<uint8_t>> clip;
        for (uint32_t i = 0; i < n; ++i)
        {
            std::ifstream in(w[2] + "." + std::to_string(i), std::ios::binary);
            if (!in)
                return "cannot read " + w[2] + "." + std::to_string(i);
            clip.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (clip.back().empty() || clip.back().size() > kMaxFrame)
                return "a frame is 1.." + std::to_string(kMaxFrame) + " bytes";
        }
        stopPlay();
        m_clip = std::move(clip);
        m_fps = fps;
        m_playing = true;
        // The player never takes the host's stop signals.
        sigset_t stopSigs, old;
        sigemptyset(&stopSigs);
        sigaddset(&stopSigs, SIGTERM);
        sigaddset(&stopSigs, SIGINT);
        pthread_sigmask(SIG_BLOCK, &stopSigs, &old);
        m_player = std::thread([this] { play(); });
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        log("play", "frames=" + std::to_string(n) + " fps=" + std::to_string(fps));
        return "";
    }
    if (w.size() == 3 && w[1] == "hold" && (w[2] == "on" || w[2] == "off"))
    {
        m_hold = w[2] == "on";
        if (!m_hold)
        {
            for (const HeldSet& h : m_heldSets)
                if (releaseHeld(h.rcvid))
                {
                    int rc = setBuffer(h.addr, h.size);
                    if (rc != 0)
                        plat_msg_error(h.rcvid, rc);
                    else
                        replyDevctlLater(h.rcvid, 0, nullptr, 0);
                }
            m_heldSets.clear();
        }
        return "";
    }
    if (w.size() == 2 && w[1] == "stop")
    {
        stopPlay();
        log("stop", "frames=" + std::to_string(m_frames.size()));
        m_frames.clear();
        return "";
    }
    Chunk c{};
    if (w.size() == 4 && w[1] == "chunk" && parseU32(w[2], c.offset) && parseU32(w[3], c.size))
    {
        m_raw.push_back(c);
        deliver();
        return "";
    }
    return "usage: camera push FILE | camera chunk OFFSET SIZE | camera play PREFIX N FPS | camera stop";
}

bool CameraModule::nextChunk(Chunk& out)
{
    if (!m_raw.empty())
    {
        out = m_raw.front();
        m_raw.pop_front();
        return true;
    }
    while (!m_frames.empty())
    {
        std::vector<uint8_t> f = std::move(m_frames.front());
        m_frames.pop_front();
        if (f.size() > m_size)
        {
            log("toolarge", "size=" + std::to_string(f.size()) + " buffer=" + std::to_string(m_size));
            continue;
        }
        if (m_writeAt + f.size() > m_size)
            m_writeAt = 0;
        out = Chunk{m_writeAt, uint32_t(f.size())};
        std::memcpy(m_map + m_writeAt, f.data(), f.size());
        m_writeAt += uint32_t(f.size());
        log("frame", chunkFields(out.offset, out.size));
        return true;
    }
    return false;
}

void CameraModule::deliver()
{
    if (m_waiter == -1 || !m_map)
        return;
    Chunk c{};
    if (!nextChunk(c))
        return;
    const int rcvid = m_waiter;
    m_waiter = -1;
    if (!releaseHeld(rcvid))
    {
        // Its client gave up meanwhile: the frame waits for the next lock.
        m_raw.push_front(c);
        return;
    }
    m_locked.push_back(c);
    log("lock", chunkFields(c.offset, c.size));
    replyDevctlLater(rcvid, 0, &c, sizeof c);
}

int CameraModule::devctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, devsim::OpenFile&)
{
    const uint32_t dcmd = uint32_t(msg->dcmd);
    devsim::Bytes in;
    if (dcmd == kSetPhysicalBuffer)
    {
        int rc = devctlData(ctp, msg, in, 24);
        if (rc != 0)
            return rc;
        if (in.size() != 24)
            return EINVAL;
        uint64_t addr;
        uint32_t size, one;
        std::memcpy(&addr, in.data(), 8);
        std::memcpy(&size, in.data() + 8, 4);
        std::memcpy(&one, in.data() + 12, 4);
        char fields[128];
        std::snprintf(fields, sizeof fields, "addr=0x%llx size=%u one=%u count=%u", (unsigned long long)addr, size, one,
                      unsigned(in[16]));
        log("setbuf", fields);
        if (m_hold && addr != 0)
        {
            m_heldSets.push_back(HeldSet{ctp->rcvid, addr, size});
            return holdForLater(ctp);
        }
        rc = setBuffer(addr, size);
        return rc != 0 ? rc : replyDevctl(ctp, msg, 0, nullptr, 0);
    }
    if (dcmd == kLockChunk)
    {
        if (!m_map)
            return EINVAL;
        if (m_waiter != -1)
            return EBUSY; // one client waits already
        Chunk c{};
        if (nextChunk(c))
        {
            m_locked.push_back(c);
            log("lock", chunkFields(c.offset, c.size));
            return replyDevctl(ctp, msg, 0, &c, sizeof c);
        }
        log("wait", "cmd=40080502");
        m_waiter = ctp->rcvid;
        return holdForLater(ctp);
    }
    if (dcmd == kUnlockChunk)
    {
        int rc = devctlData(ctp, msg, in, 8);
        if (rc != 0)
            return rc;
        if (in.size() != 8)
            return EINVAL;
        Chunk c{};
        std::memcpy(&c.offset, in.data(), 4);
        std::memcpy(&c.size, in.data() + 4, 4);
        log("unlock", chunkFields(c.offset, c.size));
        for (size_t i = 0; i < m_locked.size(); ++i)
            if (m_locked[i].offset == c.offset && m_locked[i].size == c.size)
            {
                m_locked.erase(m_locked.begin() + long(i));
                return replyDevctl(ctp, msg, 0, nullptr, 0);
            }
        return EINVAL;
    }
    return ENOTTY;
}

int CameraModule::setBuffer(uint64_t addr, uint32_t size)
{
    unmap();
    m_frames.clear();
    m_raw.clear();
    if (addr == 0 || size == 0)
        return 0;
    void* p = plat_mmap_device_memory(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | PLAT_MAP_PHYS, addr);
    if (p == MAP_FAILED)
        return errno;
    m_map = static_cast<uint8_t*>(p);
    m_addr = addr;
    m_size = size;
    return 0;
}

int CameraModule::unblock(plat_resmgr_context_t* ctp, devsim::OpenFile&)
{
    if (ctp->rcvid == m_waiter)
        m_waiter = -1;
    return PLAT_RESMGR_DEFAULT;
}

} // namespace vidsim
