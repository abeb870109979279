#include <vidsim/SourceModel.hpp>

#include <plat/shm.h>

#include <chrono>
#include <csignal>
#include <pthread.h>
#include <cstdlib>
#include <cstring>

namespace vidsim
{

namespace
{
bool parseUnsigned(const std::string& s, unsigned lo, unsigned hi, unsigned& out)
{
    char* end = nullptr;
    unsigned long v = std::strtoul(s.c_str(), &end, 10);
    if (s.empty() || *end || v < lo || v > hi)
        return false;
    out = (unsigned)v;
    return true;
}
} // namespace

SourceModel::SourceModel(std::vector<unsigned> sources, bool interlaced)
    : m_indexes(std::move(sources)), m_interlaced(interlaced)
{
}

SourceModel::~SourceModel()
{
    stop();
    for (unsigned i : m_indexes)
        plat_shm_unlink(sourceName(i).c_str());
}

std::string SourceModel::start()
{
    for (unsigned i : m_indexes)
    {
        auto m = std::make_unique<SourceMap>();
        if (!m->open(i, true))
            return "cannot create " + sourceName(i) + ": " + std::strerror(errno);
        m->header()->norm = m_norm;
        m_maps.push_back(std::move(m));
    }
    // The renderer never takes the host's stop signals: it starts with them blocked.
    sigset_t stopSigs, old;
    sigemptyset(&stopSigs);
    sigaddset(&stopSigs, SIGTERM);
    sigaddset(&stopSigs, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSigs, &old);
    m_thread = std::thread([this] { run(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return "";
}

void SourceModel::stop()
{
    {
        std::lock_guard<std::mutex> lk(m_mu);
        m_stop = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void SourceModel::produce(SourceMap& m, const Frame& f)
{
    SourceHeader* h = m.header();
    uint32_t slot = f.seq % kSlots;
    uint32_t height = normHeight(f.norm);
    uint32_t field = m_interlaced ? (f.seq % 2 ? 1 : 2) : 0;
    SlotHeader& sh = h->slots[slot];
    sh.seq = 0; // readers skip a slot being written
    render(f.pattern, f.counter, field, height, m.slot(slot));
    sh.field = field;
    sh.height = field ? height / 2 : height;
    sh.seq = f.seq;
    h->frameSeq = f.seq;
    m.ring();
}

void SourceModel::run()
{
    std::unique_lock<std::mutex> lk(m_mu);
    auto next = std::chrono::steady_clock::now();
    while (!m_stop)
    {
        next += std::chrono::microseconds(1000000 / m_fps);
        m_cv.wait_until(lk, next, [this] { return m_stop; });
        if (m_stop)
            break;
        // A slow machine gets fewer frames, never a burst to catch up.
        auto now = std::chrono::steady_clock::now();
        if (now > next)
            next = now;
        if (!m_signal)
            continue;
        ++m_seq;
        ++m_counter;
        Frame f{m_seq, m_frozen ? m_frozenSeq : m_counter, m_norm, m_pattern};
        // Rendering takes the model's lock off, so commands are never held up by it.
        lk.unlock();
        for (auto& m : m_maps)
            produce(*m, f);
        lk.lock();
    }
}

std::string SourceModel::command(const std::vector<std::string>& w)
{
    std::lock_guard<std::mutex> lk(m_mu);
    const std::string& verb = w[0];
    auto each = [this](auto fn)
    {
        for (auto& m : m_maps)
        {
            fn(*m->header());
            m->ring();
        }
    };
    if (verb == "signal" && w.size() == 2 && (w[1] == "on" || w[1] == "off"))
    {
        bool on = w[1] == "on";
        if (on != m_signal)
        {
            m_signal = on;
            each(
                [on](SourceHeader& h)
                {
                    h.signal = on ? 1 : 0;
                    h.signalEvents.fetch_add(1);
                });
        }
        return "";
    }
    if (verb == "norm" && w.size() == 2 && (w[1] == "PAL" || w[1] == "NTSC"))
    {
        m_norm = w[1] == "PAL" ? NORM_PAL : NORM_NTSC;
        uint32_t n = m_norm;
        each([n](SourceHeader& h) { h.norm = n; });
        return "";
    }
    if (verb == "pattern" && w.size() == 2 && w[1] == "bars")
    {
        m_pattern.pattern = PATTERN_BARS;
        return "";
    }
    if (verb == "pattern" && w.size() == 2 && w[1] == "motion")
    {
        m_pattern.pattern = PATTERN_MOTION;
        return "";
    }
    if (verb == "pattern" && w.size() == 4 && w[1] == "counter")
    {
        unsigned x = 0, y = 0;
        if (!parseUnsigned(w[2], 0, kWidth - 32 * kCounterCell, x) || !parseUnsigned(w[3], 0, 480 - kCounterLines, y))
            return "counter X Y: X 0.." + std::to_string(kWidth - 32 * kCounterCell) + ", Y 0.." +
                   std::to_string(480 - kCounterLines);
        m_pattern.pattern = PATTERN_COUNTER;
        m_pattern.counterX = x & ~1u;
        m_pattern.counterY = y;
        return "";
    }
    if (verb == "freeze" && w.size() == 1)
    {
        m_frozen = !m_frozen;
        m_frozenSeq = m_counter;
        return "";
    }
    if (verb == "skip" && w.size() == 2)
    {
        unsigned n = 0;
        if (!parseUnsigned(w[1], 1, 1000000, n))
            return "skip N: N 1..1000000";
        m_counter += n;
        return "";
    }
    if (verb == "eio" && w.size() == 1)
    {
        each([](SourceHeader& h) { h.eioPending = 1; });
        return "";
    }
    if (verb == "errorflag" && w.size() == 1)
    {
        each([](SourceHeader& h) { h.errorPending = 1; });
        return "";
    }
    if (verb == "rate" && w.size() == 2)
    {
        unsigned fps = 0;
        if (!parseUnsigned(w[1], 1, 200, fps))
            return "rate FPS: FPS 1..200";
        m_fps = fps;
        return "";
    }
    return "bad arguments for " + verb;
}

} // namespace vidsim
