#include <devsim/DevctlDevice.hpp>

#include <devsim/Board.hpp>
#include <devsim/BoardFile.hpp>
#include <devsim/TransactionLog.hpp>

#include <cerrno>
#include <cstdlib>

namespace devsim
{

namespace
{
// Recorded sends per code: the newest are kept.
constexpr size_t kKeepReceived = 256;

bool parseCode(const std::string& text, uint32_t& out)
{
    std::string t = text.compare(0, 2, "0x") == 0 || text.compare(0, 2, "0X") == 0 ? text.substr(2) : text;
    if (t.empty() || t.size() > 8)
        return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(t.c_str(), &end, 16);
    if (*end)
        return false;
    out = (uint32_t)v;
    return true;
}
} // namespace

DevctlDevice::DevctlDevice(std::string path) : Device("devctl", std::move(path)) {}

void DevctlDevice::answer(uint32_t dcmd, const Bytes& templ, int ret)
{
    std::lock_guard<std::mutex> g(mutex());
    Entry& e = m_table[dcmd];
    e.templ = templ;
    e.ret = ret;
}

bool DevctlDevice::setField(uint32_t dcmd, size_t offset, const Bytes& bytes)
{
    std::lock_guard<std::mutex> g(mutex());
    if (offset + bytes.size() > kMaxTransfer)
        return false;
    Bytes& t = m_table[dcmd].templ;
    if (t.size() < offset + bytes.size())
        t.resize(offset + bytes.size(), 0);
    std::copy(bytes.begin(), bytes.end(), t.begin() + (long)offset);
    return true;
}

std::vector<Bytes> DevctlDevice::received(uint32_t dcmd) const
{
    std::lock_guard<std::mutex> g(mutex());
    auto it = m_table.find(dcmd);
    return it == m_table.end() ? std::vector<Bytes>() : it->second.received;
}

int DevctlDevice::devctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, OpenFile&)
{
    const uint32_t dcmd = (uint32_t)msg->dcmd;
    auto it = m_table.find(dcmd);
    if (it == m_table.end())
        return ENOTTY;
    Bytes in;
    int err = devctlData(ctp, msg, in);
    if (err)
        return err;
    auto rule = fault("devctl", in.data(), in.size());
    int result;
    if (faultEnds(ctp, rule, &result, true))
        return result;
    Entry& e = it->second;
    if (e.received.size() >= kKeepReceived)
        e.received.erase(e.received.begin());
    e.received.push_back(in);
    Bytes out;
    if (dcmd & PLAT_DEVDIR_FROM)
        out.assign(e.templ.begin(), e.templ.begin() + (long)std::min(e.templ.size(), (size_t)msg->nbytes));
    out.resize(faultLength(rule, out.size()));
    faultCorrupt(rule, out);
    log("devctl", TransactionLog::hex32("cmd", dcmd) + " " + TransactionLog::bytes("in", in) + " " +
                      TransactionLog::bytes("out", out));
    return replyDevctl(ctp, msg, e.ret, out.data(), out.size());
}

std::string DevctlDevice::set(const std::string& field, const std::string& value)
{
    size_t dot = field.find('.');
    uint32_t dcmd;
    if (!parseCode(field.substr(0, dot), dcmd))
        return "bad devctl code '" + field + "'";
    std::string sub = dot == std::string::npos ? "0" : field.substr(dot + 1);
    if (sub == "ret")
    {
        char* end = nullptr;
        long v = std::strtol(value.c_str(), &end, 0);
        if (value.empty() || *end)
            return "bad ret '" + value + "'";
        m_table[dcmd].ret = (int)v;
        return "";
    }
    char* end = nullptr;
    unsigned long off = std::strtoul(sub.c_str(), &end, 0);
    Bytes b;
    if (sub.empty() || *end || off > kMaxTransfer)
        return "bad offset '" + sub + "'";
    if (!fromHex(value, b) || off + b.size() > kMaxTransfer)
        return "bad bytes '" + value + "'";
    Bytes& t = m_table[dcmd].templ;
    if (t.size() < off + b.size())
        t.resize(off + b.size(), 0);
    std::copy(b.begin(), b.end(), t.begin() + (long)off);
    return "";
}

std::string DevctlDevice::status()
{
    std::string s = "codes=" + std::to_string(m_table.size());
    return s;
}

namespace
{
DeviceTypeRegistrar
    devctlType("devctl", {}, [](const DeviceConfig& c) { return std::unique_ptr<Device>(new DevctlDevice(c.path())); });

// devctl PATH DCMD HEX [ret=N]
DirectiveRegistrar devctlAnswers("devctl",
                                 [](Board& board, const std::vector<std::string>& a)
                                 {
                                     if (a.size() < 2 || a.size() > 4)
                                         throw ConfigError("usage: devctl PATH DCMD [HEX] [ret=N]");
                                     auto* d = dynamic_cast<DevctlDevice*>(board.device(a[0]));
                                     if (!d)
                                         throw ConfigError("no devctl device '" + a[0] + "'");
                                     uint32_t dcmd;
                                     if (!parseCode(a[1], dcmd))
                                         throw ConfigError("bad devctl code '" + a[1] + "'");
                                     Bytes templ;
                                     int ret = 0;
                                     for (size_t i = 2; i < a.size(); ++i)
                                     {
                                         if (a[i].compare(0, 4, "ret=") == 0)
                                         {
                                             char* end = nullptr;
                                             ret = (int)std::strtol(a[i].c_str() + 4, &end, 0);
                                             if (a[i].size() == 4 || *end)
                                                 throw ConfigError("bad " + a[i]);
                                         }
                                         else if (!fromHex(a[i], templ))
                                             throw ConfigError("bad bytes '" + a[i] + "'");
                                     }
                                     d->answer(dcmd, templ, ret);
                                 });
} // namespace

} // namespace devsim
