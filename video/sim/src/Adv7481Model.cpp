#include <vidsim/Adv7481Model.hpp>

#include <devsim/Board.hpp>
#include <devsim/I2cDevice.hpp>
#include <devsim/InterruptLine.hpp>
#include <devsim/RegisterWindow.hpp>
#include <devsim/TransactionLog.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace vidsim
{

const char* const Adv7481Model::kMapNames[MAPS] = {"io",        "hdmi_rx_repeater", "hdmi_rx", "cbus", "cec",
                                                   "cp",        "csi_txa",          "csi_txb", "dll",  "edid",
                                                   "infoframe", "sdp_main"};

namespace
{
// Registers the model gives a meaning to.
const uint8_t kIoIntStatus = 0x43; // bit 0: SDP interrupt
const uint8_t kIoIntClear = 0x45;
const uint8_t kIoReset = 0xFF;
const uint8_t kSdpPage = 0x0E;
const uint8_t kStatusPage = 0x01;
const uint8_t kIntStatusPage = 0x02;
const uint8_t kIntControlPage = 0x20;
const uint8_t kSdStatus = 0x42; // page 0x02
const uint8_t kSdClear = 0x43;  // page 0x20
const uint8_t kSdMask = 0x44;   // page 0x20
const uint32_t kGpioOe = 0x134; // 1: input
const uint32_t kGpioDataIn = 0x138;
const uint32_t kGpioHighLevel = 0x144; // LEVELDETECT1
} // namespace

// One register map's node: every transaction goes to the model.
class AdvMapDevice : public devsim::I2cDevice
{
public:
    AdvMapDevice(Adv7481Model& model, Adv7481Model::Map map)
        : I2cDevice(std::string("/dev/i2c/i2c_0/") + Adv7481Model::kMapNames[map] + "_map", "adv7481"), m_model(model),
          m_map(map)
    {
    }

protected:
    void writeBytes(const devsim::Bytes& data) override { m_model.write(m_map, data); }
    void readBytes(size_t n, devsim::Bytes& out) override { m_model.read(m_map, n, out); }

private:
    Adv7481Model& m_model;
    Adv7481Model::Map m_map;
};

uint16_t Adv7481Model::chipIdOf(const std::string& name)
{
    if (name == "ES1")
        return 0x2140;
    if (name == "ES2")
        return 0x2141;
    if (name == "ES3")
        return 0x2142;
    if (name == "ES3.1")
        return 0x2143;
    return 0;
}

Adv7481Model::Adv7481Model(devsim::Board& board, uint16_t chipId, SourceFn onSource)
    : m_board(board), m_chipId(chipId), m_onSource(std::move(onSource))
{
    powerOn();
    m_camera = true;
    for (int m = 0; m < MAPS; ++m)
        m_devices.push_back(&board.emplace<AdvMapDevice>(*this, (Map)m));
    for (uint64_t paddr : {kGpio8, kPadCtrl, kClockCtrl})
        m_windows.push_back(std::make_unique<devsim::RegisterWindow>(paddr, kWindow));
    std::lock_guard<std::mutex> lk(m_mu);
    settle();
}

Adv7481Model::~Adv7481Model() = default;

void Adv7481Model::powerOn()
{
    std::memset(m_maps, 0, sizeof m_maps);
    m_sdpPages.clear();
    std::memset(m_ptr, 0, sizeof m_ptr);
    m_mask = 0;
    m_maps[IO].r[0xDF] = (uint8_t)(m_chipId >> 8);
    m_maps[IO].r[0xE0] = (uint8_t)m_chipId;
}

Adv7481Model::Regs& Adv7481Model::page(Map map, uint8_t sel)
{
    if (map != SDP_MAIN || sel == 0)
        return m_maps[map];
    auto it = m_sdpPages.find(sel);
    if (it == m_sdpPages.end())
        it = m_sdpPages.emplace(sel, Regs{}).first;
    return it->second;
}

const Adv7481Model::Regs* Adv7481Model::findPage(Map map, uint8_t sel) const
{
    if (map != SDP_MAIN || sel == 0)
        return &m_maps[map];
    auto it = m_sdpPages.find(sel);
    return it == m_sdpPages.end() ? nullptr : &it->second;
}

bool Adv7481Model::locked() const
{
    return m_camera && (m_maps[SDP_MAIN].r[0x00] & 0x1F) == m_cameraInput;
}

// The enable sequence powers the transmitter up and ends with 0x31 = 0x80;
// the disable sequence and the power-down undo it.
bool Adv7481Model::csiEnabled() const
{
    const uint8_t* txb = m_maps[CSI_TXB].r;
    return !(m_maps[IO].r[0x00] & 0x80) && !(txb[0x00] & 0x80) && (txb[0x31] & 0x82) == 0x80;
}

uint8_t Adv7481Model::readLocked(Map map, uint8_t r)
{
    if (map == IO && r == kIoIntStatus)
        return m_maps[IO].r[kIoIntStatus] & 0x01;
    if (map != SDP_MAIN || r == kSdpPage)
        return m_maps[map].r[r];
    const uint8_t sel = m_maps[SDP_MAIN].r[kSdpPage];
    if (sel == kStatusPage && m_statusOverride[r])
        return *m_statusOverride[r];
    if (sel == kStatusPage && (r == 0x10 || r == 0x13 || r == 0x90))
    {
        const bool lock = locked();
        if (r == 0x10)
            return (uint8_t)((lock ? 0x01 : 0) | (lock && m_colour ? 0x04 : 0) | (lock && m_cameraPal ? 4 << 4 : 0));
        if (r == 0x13)
            return lock && m_cameraPal ? 0x04 : 0;
        return 0;
    }
    return page(map, sel).r[r];
}

void Adv7481Model::writeLocked(Map map, uint8_t r, uint8_t v)
{
    if (map == IO && r == kIoReset && v == 0xFF)
    {
        powerOn();
        return;
    }
    if (map == IO && r == kIoIntClear)
    {
        m_maps[IO].r[kIoIntStatus] &= (uint8_t) ~(v & 0x01);
        return;
    }
    if (map == IO && (r == 0xDF || r == 0xE0))
        return; // the chip id is read-only
    if (map != SDP_MAIN || r == kSdpPage)
    {
        m_maps[map].r[r] = v;
        return;
    }
    const uint8_t sel = m_maps[SDP_MAIN].r[kSdpPage];
    if (sel == kIntControlPage && r == kSdClear)
    {
        page(map, kIntStatusPage).r[kSdStatus] &= (uint8_t)~v;
        return;
    }
    page(map, sel).r[r] = v;
}

bool Adv7481Model::settle()
{
    bool raise = false;
    const bool lock = locked();
    uint8_t& status = page(SDP_MAIN, kIntStatusPage).r[kSdStatus];
    const uint8_t mask = page(SDP_MAIN, kIntControlPage).r[kSdMask];
    // New events, and events pending when their mask bit opens, assert INT1.
    uint8_t fresh = status & mask & ~m_mask;
    m_mask = mask;
    if (lock != m_wasLocked)
    {
        m_wasLocked = lock;
        const uint8_t event = lock ? 0x01 : 0x02; // SD lock, SD unlock
        status |= event;
        fresh |= event & mask;
    }
    if (fresh && !(m_maps[IO].r[kIoIntStatus] & 0x01))
    {
        m_maps[IO].r[kIoIntStatus] |= 0x01;
        raise = true;
    }
    const bool run = csiEnabled() && lock;
    const uint8_t programmed = m_maps[SDP_MAIN].r[0x02] >> 4;
    bool pal = m_cameraPal;
    if (programmed >= 4)
        pal = !(programmed <= 7 || programmed == 10 || programmed == 11); // the 525-line norms
    const int told = (run ? 1 : 0) | (pal ? 2 : 0);
    if (told != m_told)
    {
        m_told = told;
        if (m_onSource)
            m_onSource(told & 1, pal);
    }
    return raise;
}

// INT1 reaches the SoC when its pin is an input with high-level detection.
void Adv7481Model::raiseInt1()
{
    devsim::RegisterWindow* gpio = m_windows[0].get();
    const uint32_t bit = 1u << kInt1Pin;
    gpio->write32(kGpioDataIn, gpio->read32(kGpioDataIn) | bit);
    if ((gpio->read32(kGpioOe) & bit) && (gpio->read32(kGpioHighLevel) & bit))
        devsim::InterruptLine::of(m_board, kInt1Vector)->raise();
}

void Adv7481Model::logAccess(Map map, const char* kind, uint8_t r, uint8_t v, bool paged) const
{
    std::string f = std::string("map=") + kMapNames[map];
    if (paged)
        f += " " + devsim::TransactionLog::hex8("page", m_maps[SDP_MAIN].r[kSdpPage]);
    f += " " + devsim::TransactionLog::hex8("reg", r) + " " + devsim::TransactionLog::hex8("val", v);
    m_devices[map]->log(kind, f);
}

void Adv7481Model::write(Map map, const std::vector<uint8_t>& data)
{
    if (data.empty())
        return;
    bool raise = false;
    {
        std::lock_guard<std::mutex> lk(m_mu);
        m_ptr[map] = data[0];
        for (size_t i = 1; i < data.size(); ++i)
        {
            const uint8_t r = m_ptr[map]++;
            logAccess(map, "adv-w", r, data[i], map == SDP_MAIN && r != kSdpPage);
            writeLocked(map, r, data[i]);
        }
        raise = settle();
    }
    if (raise)
        raiseInt1();
}

void Adv7481Model::read(Map map, size_t n, std::vector<uint8_t>& out)
{
    std::lock_guard<std::mutex> lk(m_mu);
    for (size_t i = 0; i < n && i < out.size(); ++i)
    {
        const uint8_t r = m_ptr[map]++;
        out[i] = readLocked(map, r);
        logAccess(map, "adv-r", r, out[i], map == SDP_MAIN && r != kSdpPage);
    }
}

void Adv7481Model::setCamera(bool plugged)
{
    bool raise;
    {
        std::lock_guard<std::mutex> lk(m_mu);
        m_camera = plugged;
        raise = settle();
    }
    if (raise)
        raiseInt1();
}

void Adv7481Model::setStatus(uint8_t r, std::optional<uint8_t> value)
{
    std::lock_guard<std::mutex> lk(m_mu);
    m_statusOverride[r] = value;
}

uint8_t Adv7481Model::reg(Map map, uint8_t r, uint8_t sel) const
{
    std::lock_guard<std::mutex> lk(m_mu);
    const Regs* p = findPage(map, sel);
    return p ? p->r[r] : 0;
}

devsim::RegisterWindow* Adv7481Model::window(uint64_t paddr) const
{
    for (auto& w : m_windows)
        if (w->paddr() == paddr)
            return w.get();
    return nullptr;
}

bool Adv7481Model::sourceRunning() const
{
    std::lock_guard<std::mutex> lk(m_mu);
    return m_told > 0 && (m_told & 1);
}

std::string Adv7481Model::command(const std::vector<std::string>& w)
{
    auto number = [](const std::string& s, unsigned long max, unsigned long& out)
    {
        char* end = nullptr;
        out = std::strtoul(s.c_str(), &end, 16);
        return !s.empty() && !*end && out <= max;
    };
    unsigned long a = 0, b = 0;
    if (w[0] == "signal" && w.size() == 2 && (w[1] == "on" || w[1] == "off"))
    {
        setCamera(w[1] == "on");
        return "";
    }
    bool raise = false;
    {
        std::lock_guard<std::mutex> lk(m_mu);
        if (w[0] == "norm" && w.size() == 2 && (w[1] == "PAL" || w[1] == "NTSC"))
            m_cameraPal = w[1] == "PAL";
        else if (w[0] != "adv" || w.size() < 3)
            return "bad arguments for " + w[0];
        else if (w[1] == "input" && w.size() == 3 && number(w[2], 0x1F, a))
            m_cameraInput = (uint8_t)a;
        else if (w[1] == "colour" && w.size() == 3 && (w[2] == "0" || w[2] == "1"))
            m_colour = w[2] == "1";
        else if (w[1] == "status" && w.size() == 4 && number(w[2], 0xFF, a) && w[3] == "auto")
            m_statusOverride[a].reset();
        else if (w[1] == "status" && w.size() == 4 && number(w[2], 0xFF, a) && number(w[3], 0xFF, b))
            m_statusOverride[a] = (uint8_t)b;
        else
            return "adv input N | adv colour 0|1 | adv status REG HEX|auto";
        raise = settle();
    }
    if (raise)
        raiseInt1();
    return "";
}

} // namespace vidsim
