#include <mediasim/DevctlModel.hpp>

#include <devsim/TransactionLog.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mediasim
{

namespace
{
struct NamedErrno
{
    const char* name;
    int value;
};
const NamedErrno kErrnos[] = {{"EIO", EIO},       {"EBUSY", EBUSY},         {"ENXIO", ENXIO},   {"EINVAL", EINVAL},
                              {"ENODEV", ENODEV}, {"ETIMEDOUT", ETIMEDOUT}, {"EAGAIN", EAGAIN}, {"EPERM", EPERM},
                              {"ENOTTY", ENOTTY}, {"EACCES", EACCES}};
} // namespace

int errnoByName(const std::string& text)
{
    for (const NamedErrno& e : kErrnos)
        if (text == e.name)
            return e.value;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || v <= 0 || v > 4095)
        return 0;
    return (int)v;
}

DevctlModel::DevctlModel(std::string path) : DevctlDevice(std::move(path)) {}

void DevctlModel::fail(int err, bool once)
{
    std::lock_guard<std::mutex> g(mutex());
    m_failErrno = err;
    m_failOnce = once;
}

std::string DevctlModel::command(const std::string& verb, const std::vector<std::string>& args)
{
    if (verb != "fail")
        return DevctlDevice::command(verb, args);
    if (args.size() == 1 && args[0] == "off")
    {
        m_failErrno = 0;
        return "";
    }
    if (args.empty() || args.size() > 2 || (args.size() == 2 && args[1] != "once"))
        return "usage: fail DEVICE ERRNO [once] | fail DEVICE off";
    int err = errnoByName(args[0]);
    if (!err)
        return "bad errno '" + args[0] + "'";
    m_failErrno = err;
    m_failOnce = args.size() == 2;
    return "";
}

std::string DevctlModel::status()
{
    std::string s = DevctlDevice::status();
    if (m_failErrno)
        s += " fail=" + std::to_string(m_failErrno) + (m_failOnce ? " once" : "");
    return s;
}

int DevctlModel::devctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, devsim::OpenFile& file)
{
    if (m_failErrno)
    {
        int err = m_failErrno;
        if (m_failOnce)
            m_failErrno = 0;
        log("fail", devsim::TransactionLog::hex32("cmd", (uint32_t)msg->dcmd) + " errno=" + std::to_string(err));
        return err;
    }
    return DevctlDevice::devctl(ctp, msg, file);
}

std::string DevctlModel::int32Hex(int value)
{
    uint32_t v = (uint32_t)value;
    uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    return devsim::toHex(b, 4);
}

bool DevctlModel::parseInt32(const std::string& text, int& out)
{
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || errno || v < INT32_MIN || v > INT32_MAX)
        return false;
    out = (int)v;
    return true;
}

void addModelCommands(devsim::Board& board)
{
    board.addCommand("fail",
                     [](devsim::Board& b, const std::vector<std::string>& w, bool*) -> std::string
                     {
                         if (w.size() < 3)
                             return "usage: fail DEVICE ERRNO [once] | fail DEVICE off";
                         auto* d = dynamic_cast<DevctlModel*>(b.device(w[1]));
                         if (!d)
                             return "no model device '" + w[1] + "'";
                         std::lock_guard<std::mutex> g(d->mutex());
                         return d->command("fail", std::vector<std::string>(w.begin() + 2, w.end()));
                     });
    addWithdrawCommands(board, nullptr);
}

void addWithdrawCommands(devsim::Board& board, devsim::Device* only, std::function<void(bool)> changed)
{
    for (bool const gone : {true, false})
        board.addCommand(
            gone ? "gone" : "back",
            [gone, only, changed](devsim::Board& b, const std::vector<std::string>& w, bool*) -> std::string
            {
                const char* const verb = gone ? "gone" : "back";
                if (w.size() != (only ? 1u : 2u))
                    return std::string("usage: ") + verb + (only ? "" : " DEVICE");
                devsim::Device* const d = only ? only : b.device(w[1]);
                if (!d)
                    return "no device '" + w[1] + "'";
                int const err = gone ? b.withdraw(*d) : b.restore(*d);
                if (err)
                    return std::string(std::strerror(err));
                if (changed)
                    changed(gone);
                return std::string();
            });
}

} // namespace mediasim
