/*
 * Renders test video into shared memory, with one mapping per source index, and lets text commands
 * change it while it runs. start() creates the mappings and then one thread, whose loop in run()
 * copies the settings into a Frame under m_mu and calls produce() for each mapping with the lock
 * released. command() changes those settings under the same lock, or writes straight into the
 * shared headers and rings their doorbells. Picture settings thus show from the next Frame taken,
 * header values at once. m_maps is filled before the thread exists and not resized afterwards,
 * which lets run() walk it unlocked.
 */
#include <vidsim/SourceModel.hpp>

#include <plat/shm.h>

#include <chrono>
#include <cctype>
#include <csignal>
#include <pthread.h>
#include <cstdlib>
#include <cstring>

namespace vidsim
{

namespace
{
// Succeeds only if the whole string is used up and the value lies in lo..hi; on failure out keeps
// its old value. With 1..200, "50" passes while "50x", "" and "201" fail.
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
    // The renderer is joined before the names are removed and the mappings destroyed, as it draws
    // into them. If stop() already ran, there is nothing left to join.
    stop();
    for (unsigned i : m_indexes)
        plat_shm_unlink(sourceName(i).c_str());
}

// Returns an empty string on success, otherwise the reason. A failure partway leaves no thread
// running; the mappings opened so far stay until the model is destroyed.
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
    // A new thread inherits its creator's signal mask, so the block must come before this line and
    // the restore after it.
    m_thread = std::thread([this] { run(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return "";
}

void SourceModel::stop()
{
    {
        // Set under the lock, so the renderer cannot test m_stop, miss the change and then sleep
        // through the notify.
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
    // Frames walk round the slots, so a slot is reused after kSlots frames. Odd sequence numbers
    // give field 1, even ones field 2; field 0 marks a whole frame.
    uint32_t slot = f.seq % kSlots;
    uint32_t height = normHeight(f.norm);
    uint32_t field = m_interlaced ? (f.seq % 2 ? 1 : 2) : 0;
    SlotHeader& sh = h->slots[slot];
    sh.seq = 0; // readers skip a slot being written
    render(f.pattern, f.counter, field, height, m.slot(slot));
    sh.field = field;
    sh.height = field ? height / 2 : height;
    // The slot gets its number once pixels, field and height are in place; then frameSeq names it,
    // and the doorbell comes last. A reader that checks the slot's number again after reading can
    // tell whether it was overwritten.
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
        // At 50 frames a second the deadline moves by 20000 us. The wait gives up m_mu, so
        // commands can run meanwhile; a new rate counts from the next deadline computed.
        next += std::chrono::microseconds(1000000 / m_fps);
        m_cv.wait_until(lk, next, [this] { return m_stop; });
        if (m_stop)
            break;
        // A slow machine gets fewer frames, never a burst to catch up.
        auto now = std::chrono::steady_clock::now();
        // Woken at 130 ms for a 100 ms deadline, a 50 fps loop aims next at 150 ms, not 120.
        if (now > next)
            next = now;
        // While the signal is off the sequence number stands still, so frames resume without a gap
        // in it.
        if (!m_signal)
            continue;
        ++m_seq;
        m_counter += m_step;
        Frame f{m_seq, m_frozen ? m_frozenSeq : m_counter, m_norm, m_pattern};
        // Rendering takes the model's lock off, so commands are never held up by it.
        lk.unlock();
        for (auto& m : m_maps)
            produce(*m, f);
        lk.lock();
    }
}

// Returns an empty string when the command was carried out, otherwise an error text. The words
// must include at least the verb.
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
        // Repeating the current state counts no event. The state is stored before the count goes
        // up, so a reader that sees the new count finds the new state.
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
        // The limits keep all 32 cells inside the line and the counter's lines inside 480, the
        // lower of the two norms' heights.
        if (!parseUnsigned(w[2], 0, kWidth - 32 * kCounterCell, x) || !parseUnsigned(w[3], 0, 480 - kCounterLines, y))
            return "counter X Y: X 0.." + std::to_string(kWidth - 32 * kCounterCell) + ", Y 0.." +
                   std::to_string(480 - kCounterLines);
        m_pattern.pattern = PATTERN_COUNTER;
        // An odd X is rounded down: 17 becomes 16.
        m_pattern.counterX = x & ~1u;
        m_pattern.counterY = y;
        return "";
    }
    if (verb == "freeze" && w.size() == 1)
    {
        // m_counter runs on while frozen. Frozen at 100 with step 1, frames keep showing 100;
        // released 20 frames later, the next one shows 121.
        m_frozen = !m_frozen;
        m_frozenSeq = m_counter;
        return "";
    }
    if (verb == "skip" && w.size() == 2)
    {
        unsigned n = 0;
        if (!parseUnsigned(w[1], 1, 1000000, n))
            return "skip N: N 1..1000000";
        // Moves the counter but not the sequence number: after 100, "skip 10" makes the next frame
        // show 111 at step 1.
        m_counter += n;
        return "";
    }
    if (verb == "step" && w.size() == 2)
    {
        unsigned n = 0;
        if (!parseUnsigned(w[1], 1, 1000000, n))
            return "step N: N 1..1000000";
        m_step = n;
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
    // m_mu is still held here; hdmiCommand() takes no lock itself.
    if (verb == "hdmi")
        return hdmiCommand(w);
    return "bad arguments for " + verb;
}

// The receiver's values: the same on every path of the host.
std::string SourceModel::hdmiCommand(const std::vector<std::string>& w)
{
    auto each = [this](auto fn)
    {
        for (auto& m : m_maps)
        {
            fn(m->header()->hdmi);
            m->ring();
        }
    };
    auto event = [](HdmiState& h, uint32_t bits)
    {
        // The bits replace the previous ones and are stored before the count, so a reader woken by
        // a higher count finds them in place.
        h.eventBits = bits;
        h.events.fetch_add(1);
    };
    auto number = [](const std::string& s, unsigned long& out)
    {
        char* end = nullptr;
        // Base 0 takes decimal and 0x forms, so "255" and "0xff" are equal; the value must fit 32
        // bits.
        out = std::strtoul(s.c_str(), &end, 0);
        return !s.empty() && !*end && out <= 0xFFFFFFFFul;
    };
    const size_t n = w.size();
    unsigned long a = 0, b = 0;
    if (n == 3 && w[1] == "cable" && (w[2] == "on" || w[2] == "off"))
    {
        const bool on = w[2] == "on";
        const uint32_t type = on ? m_hdmiType : 0;
        each(
            [&](HdmiState& h)
            {
                h.devType = type;
                h.lock = on ? 1 : 0;
                event(h, 0x80000); // cable detection
            });
        return "";
    }
    if (n == 4 && w[1] == "size" && number(w[2], a) && number(w[3], b))
    {
        each(
            [&](HdmiState& h)
            {
                h.width = (uint32_t)a;
                h.height = (uint32_t)b;
            });
        return "";
    }
    if (n == 3 && w[1] == "encrypted" && (w[2] == "0" || w[2] == "1"))
    {
        const uint32_t e = w[2] == "1";
        each([&](HdmiState& h) { h.encrypted = e; });
        return "";
    }
    if (n == 3 && w[1] == "devtype" && number(w[2], a))
    {
        // A type of 0 is shown but not remembered, so a later "cable on" brings back the last
        // nonzero type.
        if (a != 0)
            m_hdmiType = (uint32_t)a;
        each([&](HdmiState& h) { h.devType = (uint32_t)a; });
        return "";
    }
    if (n == 3 && w[1] == "event" && number(w[2], a))
    {
        each([&](HdmiState& h) { event(h, (uint32_t)a); });
        return "";
    }
    if (n >= 4 && w[1] == "audio")
    {
        const std::string& what = w[2];
        if (n == 4 && (what == "enable" || what == "pll" || what == "channels") && number(w[3], a))
        {
            each(
                [&](HdmiState& h) {
                    (what == "enable" ? h.audioEnable : what == "pll" ? h.pllLocked : h.channels) = (uint32_t)a;
                });
            return "";
        }
        if (n == 5 && what == "acr" && number(w[3], a) && number(w[4], b))
        {
            each(
                [&](HdmiState& h)
                {
                    h.acrN = (uint32_t)a;
                    h.acrCts = (uint32_t)b;
                });
            return "";
        }
        if (n == 8 && what == "status")
        {
            // The bytes are collected locally first, so a bad one returns an error with the shared
            // header unchanged.
            uint8_t bytes[5];
            for (int i = 0; i < 5; ++i)
            {
                if (!number(w[3 + i], a) || a > 255)
                    return "hdmi audio status B0..B4: five bytes";
                bytes[i] = (uint8_t)a;
            }
            each([&](HdmiState& h) { std::memcpy(h.channelStatus, bytes, 5); });
            return "";
        }
        if (n == 4 && what == "infoframe" && w[3].size() == 48)
        {
            uint8_t bytes[24];
            for (int i = 0; i < 24; ++i)
            {
                char* end = nullptr;
                const std::string two = w[3].substr(2 * i, 2);
                bytes[i] = (uint8_t)std::strtoul(two.c_str(), &end, 16);
                // The end check catches "1g"; the first-digit check catches a blank or sign, which
                // strtoul would skip, as in " 1" or "+1".
                if (*end || !std::isxdigit((unsigned char)two[0]))
                    return "hdmi audio infoframe HEX48: 24 bytes in hex";
            }
            each([&](HdmiState& h) { std::memcpy(h.infoFrame, bytes, 24); });
            return "";
        }
    }
    return "bad arguments for hdmi";
}

} // namespace vidsim
