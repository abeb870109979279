// "mechupd-updd PATH" and "mechupd-cmdd PATH": a stand-in of the optical
// drive's flash service mechupd ("/dev/ddrv/updd", "/dev/ddrv/cmdd"), which
// lies outside the system. It moves no firmware anywhere.
//
//   device mechupd-updd /dev/ddrv/updd [before=HEX,HEX,...] [after=HEX,...]
//   device mechupd-cmdd /dev/ddrv/cmdd
//
// The update node takes one order: a text with its NUL as the write's last
// byte. Its reads answer 3-byte status records (detail, category, info):
// those of "before" until an order came, then those of "after", in order,
// the last one of a list again for every later read (defaults: 000100,
// ready; then 000100, finished). "set DEVICE before|after HEX,..." replaces
// a list and starts it again ("before": as a drive without an order). The command node takes "d-reset" and
// "d-eload" (no terminator). Other writes get EINVAL. Both are scripted
// devices: "on" rules of the board apply to their writes; fault rules of
// request dev-r apply to status reads (nak: EIO).
//
// Log kinds: drive-order text=T, drive-status data=HEX, drive-cmd text=T,
// drive-refused why=W (besides the scripted device's dev-w). Status: the
// update node "no order", "order written" with its last record; the
// command node "no command", "drive reset" or "door closed".
#include <swdlsim/SwdlSimModels.hpp>

#include <devsim/BoardFile.hpp>
#include <devsim/ScriptedDevice.hpp>
#include <devsim/TransactionLog.hpp>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>

namespace
{
using devsim::Bytes;

constexpr size_t kRecord = 3;

bool parseRecords(std::string const& text, std::vector<Bytes>& out)
{
    std::vector<Bytes> records;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
    {
        Bytes b;
        if (!devsim::fromHex(item, b) || b.size() != kRecord)
            return false;
        records.push_back(b);
    }
    if (records.empty())
        return false;
    out.swap(records);
    return true;
}

// A node of the service that takes text writes: a write it does not take
// gets EINVAL (logged "drive-refused why=<what>"), one it takes goes through
// the scripted device's rules and then to taken().
class TextNode : public devsim::ScriptedDevice
{
public:
    TextNode(std::string path, char const* what) : ScriptedDevice(std::move(path)), m_what(what) {}

protected:
    virtual bool takes(Bytes const& in) const = 0;
    virtual void taken(Bytes const& in) = 0;

    int write(plat_resmgr_context_t* ctp, plat_io_write_t* msg, devsim::OpenFile& file) override
    {
        Bytes in;
        int const err = writeData(ctp, msg, in);
        if (err)
            return err;
        if (!takes(in))
        {
            log("drive-refused", std::string("why=") + m_what);
            return EINVAL;
        }
        int const answer = ScriptedDevice::write(ctp, msg, file);
        if (answer == 0)
            taken(in);
        return answer;
    }

private:
    char const* m_what;
};

class UpdateNode : public TextNode
{
public:
    explicit UpdateNode(devsim::DeviceConfig const& c) : TextNode(c.path(), "order")
    {
        if (!parseRecords(c.text("before", "000100"), m_before) || !parseRecords(c.text("after", "000100"), m_after))
            throw devsim::ConfigError("bad status records (3 hex bytes each, comma-separated)");
    }

    std::string set(std::string const& field, std::string const& value) override
    {
        if (field != "before" && field != "after")
            return ScriptedDevice::set(field, value);
        if (!parseRecords(value, field == "before" ? m_before : m_after))
            return "bad status records '" + value + "'";
        // A new "before" list is a drive that has no order yet.
        if (field == "before")
            m_ordered = false, m_nextBefore = 0;
        m_nextAfter = 0;
        return "";
    }

    std::string status() override
    {
        return std::string(m_ordered ? "order written" : "no order") +
               (m_last.empty() ? "" : ", status " + devsim::toHex(m_last));
    }

protected:
    // One text and its terminator, nothing after it.
    bool takes(Bytes const& in) const override
    {
        return in.size() >= 2 && std::memchr(in.data(), 0, in.size()) == in.data() + in.size() - 1;
    }

    void taken(Bytes const& in) override
    {
        m_ordered = true;
        m_nextAfter = 0;
        log("drive-order", "text=" + std::string(in.begin(), in.end() - 1));
    }

    int read(plat_resmgr_context_t* ctp, plat_io_read_t* msg, devsim::OpenFile&) override
    {
        int result;
        if (faultEnds(ctp, fault("dev-r"), &result, true))
            return result;
        std::vector<Bytes> const& list = m_ordered ? m_after : m_before;
        size_t& next = m_ordered ? m_nextAfter : m_nextBefore;
        m_last = list[next < list.size() ? next : list.size() - 1];
        ++next;
        Bytes out = m_last;
        out.resize(std::min(out.size(), (size_t)std::max(msg->nbytes, 0)));
        log("drive-status", devsim::TransactionLog::bytes("data", out));
        return replyRead(ctp, out.data(), out.size());
    }

private:
    std::vector<Bytes> m_before, m_after;
    size_t m_nextBefore = 0, m_nextAfter = 0;
    bool m_ordered = false;
    Bytes m_last;
};

class CommandNode : public TextNode
{
public:
    explicit CommandNode(std::string path) : TextNode(std::move(path), "command") {}

    std::string status() override { return m_state; }

protected:
    bool takes(Bytes const& in) const override
    {
        std::string const text(in.begin(), in.end());
        return text == "d-reset" || text == "d-eload";
    }

    void taken(Bytes const& in) override
    {
        std::string const text(in.begin(), in.end());
        m_state = text == "d-reset" ? "drive reset" : "door closed";
        log("drive-cmd", "text=" + text);
    }

private:
    std::string m_state = "no command";
};
} // namespace

namespace swdlsim
{
void registerDriveService()
{
    static devsim::DeviceTypeRegistrar const updd("mechupd-updd", {"before", "after"},
                                                  [](devsim::DeviceConfig const& c)
                                                  { return std::unique_ptr<devsim::Device>(new UpdateNode(c)); });
    static devsim::DeviceTypeRegistrar const cmdd(
        "mechupd-cmdd", {},
        [](devsim::DeviceConfig const& c) { return std::unique_ptr<devsim::Device>(new CommandNode(c.path())); });
}
} // namespace swdlsim
