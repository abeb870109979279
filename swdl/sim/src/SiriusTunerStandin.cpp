// "sirius-tuner PATH": a stand-in of the satellite-radio tuner driver
// ("/dev/siriustuner"), which lies outside the system. It takes the
// driver's seven devctls, reports notifications from a script and checks
// and logs the upgrade request; it moves no firmware anywhere.
//
//   device sirius-tuner /dev/siriustuner [steps=STEP,STEP,...] [refuse=XXXXXXXX,...]
//
// Each status poll takes the next step of the script; after the last one
// nothing is pending. A step is "idle" or items joined by '+':
// "state:N" (device state, notification 0), "percent:N" (upgrade
// percentage, 30), "status:N" (upgrade status, 62). The attribute
// notifications (0 and 30) are reported only once registered; the
// upgrade status is the answer to the request and always is. "set DEVICE
// steps ..." replaces the script.
//
// Log kinds: sirius-notify set=HEX, sirius-status pending=N,N|none,
// sirius-state value=N, sirius-percent value=N, sirius-upgrade-status
// value=N, sirius-init, sirius-upgrade condition=N path=P (and
// drv-refused). The status: "waiting", "upgrade requested", "upgrade N %"
// or "upgrade status N".
#include "DriverDevctl.hpp"

#include <swdlsim/SwdlSimModels.hpp>

#include <devsim/BoardFile.hpp>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>

namespace
{
using devsim::Bytes;

constexpr uint32_t kAddNotification = 0x800AF064;
constexpr uint32_t kGetStatus = 0x400AF066;
constexpr uint32_t kGetPercent = 0x4001F01E;
constexpr uint32_t kGetUpgrade = 0x4004F03E;
constexpr uint32_t kGetState = 0x4004F000;
constexpr uint32_t kInit = 0x0000F068;
constexpr uint32_t kUpgradeRequest = 0x8104F08D;
constexpr size_t kSetBytes = 10;
constexpr size_t kRequestBytes = 260;
constexpr size_t kPathBytes = 256;

constexpr unsigned kStateBit = 0;
constexpr unsigned kPercentBit = 30;
constexpr unsigned kStatusBit = 62;

struct Step
{
    bool state = false, percent = false, status = false;
    uint32_t stateValue = 0, percentValue = 0, statusValue = 0;
};

bool parseSteps(std::string const& text, std::vector<Step>& out)
{
    out.clear();
    std::stringstream steps(text);
    std::string step;
    while (std::getline(steps, step, ','))
    {
        Step s;
        if (step != "idle")
        {
            std::stringstream items(step);
            std::string item;
            while (std::getline(items, item, '+'))
            {
                size_t const colon = item.find(':');
                std::vector<uint32_t> v;
                if (colon == std::string::npos || !swdlsim::parseNumbers(item.substr(colon + 1), 0xFFFFFFFFu, v) ||
                    v.size() != 1)
                    return false;
                std::string const name = item.substr(0, colon);
                if (name == "state")
                    s.state = true, s.stateValue = v[0];
                else if (name == "percent" && v[0] <= 255)
                    s.percent = true, s.percentValue = v[0];
                else if (name == "status")
                    s.status = true, s.statusValue = v[0];
                else
                    return false;
            }
        }
        out.push_back(s);
    }
    return true;
}

bool bitOf(Bytes const& set, unsigned n)
{
    return (set[n >> 3] >> (n & 7)) & 1;
}

void setBit(Bytes& set, unsigned n)
{
    set[n >> 3] |= (uint8_t)(1u << (n & 7));
}

class SiriusTuner : public swdlsim::DriverDevctl
{
public:
    explicit SiriusTuner(devsim::DeviceConfig const& c)
        : DriverDevctl(c.path(), {{kAddNotification, kSetBytes, false},
                                  {kGetStatus, kSetBytes, false},
                                  {kGetPercent, 1, false},
                                  {kGetUpgrade, 4, false},
                                  {kGetState, 4, false},
                                  {kInit, 0, false},
                                  {kUpgradeRequest, kRequestBytes, false}})
    {
        if (!parseSteps(c.text("steps"), m_steps))
            throw devsim::ConfigError("bad steps '" + c.text("steps") + "'");
        if (!parseCodes(c.text("refuse"), m_refused))
            throw devsim::ConfigError("bad refuse codes '" + c.text("refuse") + "'");
    }

    std::string set(std::string const& field, std::string const& value) override
    {
        if (field == "steps")
        {
            std::vector<Step> steps;
            if (!parseSteps(value, steps))
                return "bad steps '" + value + "'";
            m_steps.swap(steps);
            m_next = 0;
            return "";
        }
        return DriverDevctl::set(field, value);
    }

    std::string status() override { return m_state; }

protected:
    int handle(uint32_t dcmd, Bytes const& in) override
    {
        switch (dcmd)
        {
        case kAddNotification:
            m_registered = in;
            log("sirius-notify", "set=" + devsim::toHex(in));
            return 0;
        case kGetStatus:
            return pollStatus(dcmd);
        case kGetPercent:
            setAnswer(dcmd, Bytes{(uint8_t)m_current.percentValue});
            log("sirius-percent", "value=" + std::to_string(m_current.percentValue));
            return 0;
        case kGetUpgrade:
            setAnswer(dcmd, swdlsim::littleEndian(m_current.statusValue, 4));
            m_state = "upgrade status " + std::to_string(m_current.statusValue);
            log("sirius-upgrade-status", "value=" + std::to_string(m_current.statusValue));
            return 0;
        case kGetState:
            setAnswer(dcmd, swdlsim::littleEndian(m_current.stateValue, 4));
            log("sirius-state", "value=" + std::to_string(m_current.stateValue));
            return 0;
        case kInit:
            log("sirius-init", "");
            return 0;
        default: // kUpgradeRequest
            return upgradeRequest(dcmd, in);
        }
    }

private:
    int pollStatus(uint32_t dcmd)
    {
        m_current = m_next < m_steps.size() ? m_steps[m_next] : Step();
        ++m_next;
        Bytes pending(kSetBytes, 0);
        std::string list;
        auto report = [&](bool on, unsigned bit, bool needsRegistration)
        {
            if (!on || (needsRegistration && (m_registered.size() != kSetBytes || !bitOf(m_registered, bit))))
                return;
            setBit(pending, bit);
            list += (list.empty() ? "" : ",") + std::to_string(bit);
        };
        report(m_current.state, kStateBit, true);
        report(m_current.percent, kPercentBit, true);
        report(m_current.status, kStatusBit, false);
        if (m_current.percent && bitOf(pending, kPercentBit))
            m_state = "upgrade " + std::to_string(m_current.percentValue) + " %";
        setAnswer(dcmd, pending);
        log("sirius-status", "pending=" + (list.empty() ? std::string("none") : list));
        return 0;
    }

    // Condition 1 or 2, then a path of 1 to 255 characters, its NUL and zeros.
    int upgradeRequest(uint32_t dcmd, Bytes const& in)
    {
        uint32_t const condition = in[0] | in[1] << 8 | in[2] << 16 | (uint32_t)in[3] << 24;
        if (condition != 1 && condition != 2)
            return refuse(dcmd, "record", EINVAL);
        uint8_t const* const path = in.data() + 4;
        void const* const nul = std::memchr(path, 0, kPathBytes);
        if (nul == nullptr || nul == path)
            return refuse(dcmd, "record", EINVAL);
        size_t const length = (size_t)((uint8_t const*)nul - path);
        for (size_t i = length; i < kPathBytes; ++i)
            if (path[i] != 0)
                return refuse(dcmd, "record", EINVAL);
        m_state = "upgrade requested";
        log("sirius-upgrade",
            "condition=" + std::to_string(condition) + " path=" + std::string((char const*)path, length));
        return 0;
    }

    std::vector<Step> m_steps;
    size_t m_next = 0;
    Step m_current;
    Bytes m_registered;
    std::string m_state = "waiting";
};
} // namespace

namespace swdlsim
{
void registerSiriusTuner()
{
    static devsim::DeviceTypeRegistrar const reg("sirius-tuner", {"steps", "refuse"},
                                                 [](devsim::DeviceConfig const& c)
                                                 { return std::unique_ptr<devsim::Device>(new SiriusTuner(c)); });
}
} // namespace swdlsim
