#include <mediasim/UsbPowerMonitor.hpp>

#include <devsim/Board.hpp>
#include <devsim/TransactionLog.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace mediasim
{

UsbPowerMonitor::UsbPowerMonitor() : DevctlModel(kPath)
{
    answer(kPowerOn, devsim::Bytes());
    answer(kPowerOff, devsim::Bytes());
    answer(kPowerState, devsim::Bytes{1, 0, 0, 0});
    // Cleared until a test sets it.
    answer(kGetOcStatusDebounced, devsim::Bytes(4, 0));
}

void UsbPowerMonitor::setDebounced(bool on)
{
    DevctlModel::set("4004050D.0", int32Hex(on ? 1 : 0));
}

std::string UsbPowerMonitor::set(const std::string& field, const std::string& value)
{
    if (field != "oc")
        return DevctlModel::set(field, value);
    if (value != "0" && value != "1")
        return "bad oc '" + value + "' (0 or 1)";
    setDebounced(value == "1");
    return "";
}

std::string UsbPowerMonitor::status()
{
    char buf[64];
    std::snprintf(buf, sizeof buf, " oc=0x%04x waiting=%zu", unsigned(m_active), m_waiters.size());
    return DevctlModel::status() + buf;
}

std::string UsbPowerMonitor::overcurrent(unsigned port, bool on)
{
    if (port < 1 || port > 15)
        return "bad port (1-15)";
    uint16_t const bit = uint16_t(1u << (port - 1));
    m_active = on ? uint16_t(m_active | bit) : uint16_t(m_active & ~bit);
    setDebounced(m_active != 0);
    // The changed port first, then the others in over-current, at most four.
    std::vector<uint8_t> entries{uint8_t(port << 4 | 2u | (on ? 1u : 0u))};
    for (unsigned p = 1; p <= 15 && entries.size() < 4; ++p)
        if (p != port && (m_active & (1u << (p - 1))))
            entries.push_back(uint8_t(p << 4 | 1u));
    uint8_t record[8] = {uint8_t(entries.size()), 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(record + 4, entries.data(), entries.size());
    log("oc",
        "port=" + std::to_string(port) + (on ? " on " : " off ") + devsim::TransactionLog::bytes("out", record, 8));
    std::vector<int> waiters;
    waiters.swap(m_waiters);
    for (int rcvid : waiters)
        if (releaseHeld(rcvid))
            replyDevctlLater(rcvid, 0, record, sizeof record);
    return "";
}

void UsbPowerMonitor::failCode(uint32_t dcmd, int err)
{
    if (err == 0)
        m_codeFail.erase(dcmd);
    else
        m_codeFail[dcmd] = err;
}

void UsbPowerMonitor::hangUp(bool gone)
{
    std::lock_guard<std::mutex> g(mutex());
    m_hungUp = gone;
    if (!gone)
        return;
    std::vector<int> waiters;
    waiters.swap(m_waiters);
    for (int rcvid : waiters)
        if (releaseHeld(rcvid))
            replyDevctlLater(rcvid, ENODEV, nullptr, 0);
}

int UsbPowerMonitor::devctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, devsim::OpenFile& file)
{
    uint32_t const dcmd = uint32_t(msg->dcmd);
    if (m_hungUp)
        return ENODEV;
    auto const f = m_codeFail.find(dcmd);
    if (f != m_codeFail.end())
    {
        log("fail", devsim::TransactionLog::hex32("cmd", dcmd) + " errno=" + std::to_string(f->second));
        return f->second;
    }
    if (dcmd == kOvercurrentDetect)
    {
        auto rule = fault("devctl", nullptr, 0);
        int result;
        if (faultEnds(ctp, rule, &result, true))
            return result;
        log("wait", devsim::TransactionLog::hex32("cmd", dcmd));
        m_waiters.push_back(ctp->rcvid);
        return holdForLater(ctp);
    }
    if (dcmd == kPowerOn || dcmd == kPowerOff)
        DevctlModel::set("40040504.0", int32Hex(dcmd == kPowerOn ? 1 : 0));
    return DevctlModel::devctl(ctp, msg, file);
}

void addUsbPowerCommands(devsim::Board& board, UsbPowerMonitor& monitor)
{
    UsbPowerMonitor* const m = &monitor;
    board.addCommand("oc",
                     [m](devsim::Board&, const std::vector<std::string>& w, bool*) -> std::string
                     {
                         if (w.size() != 3 || (w[2] != "on" && w[2] != "off"))
                             return "usage: oc PORT on|off";
                         char* end = nullptr;
                         unsigned long const port = std::strtoul(w[1].c_str(), &end, 10);
                         if (w[1].empty() || *end)
                             return "bad port '" + w[1] + "'";
                         std::lock_guard<std::mutex> g(m->mutex());
                         return m->overcurrent(unsigned(port), w[2] == "on");
                     });
    board.addCommand("fail",
                     [m](devsim::Board&, const std::vector<std::string>& w, bool*) -> std::string
                     {
                         if (w.size() != 3)
                             return "usage: fail CODE ERRNO|off";
                         char* end = nullptr;
                         unsigned long const code = std::strtoul(w[1].c_str(), &end, 16);
                         if (w[1].empty() || *end || code > 0xFFFFFFFFul)
                             return "bad devctl code '" + w[1] + "'";
                         int const err = w[2] == "off" || w[2] == "0" ? 0 : errnoByName(w[2]);
                         if (err == 0 && w[2] != "off" && w[2] != "0")
                             return "bad errno '" + w[2] + "'";
                         std::lock_guard<std::mutex> g(m->mutex());
                         m->failCode(uint32_t(code), err);
                         return "";
                     });
    addWithdrawCommands(board, m, [m](bool gone) { m->hangUp(gone); });
}

} // namespace mediasim
