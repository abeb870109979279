// "inic-flasher PATH": a stand-in of the MOST network controller's flash
// driver ("/dev/inic/flasher"), which lies outside the system. It takes the
// driver's five devctls and answers the progress polls from a script; it
// moves no firmware anywhere.
//
//   device inic-flasher /dev/inic/flasher [progress=N,N,...] [refuse=XXXXXXXX,...]
//
// progress: the bytes the polls answer after each start of the flash
// process, in order, the last one again for every later poll (default 200:
// finished at once); "set DEVICE progress N,N,..." replaces them.
//
// Log kinds: inic-start, inic-load path=P, inic-program, inic-progress
// value=N, inic-stop (and drv-refused). The status is the driver's last
// state: "idle", "flash process started", "flash file loaded",
// "programming N %", "flash process finished", "flash process failed",
// "flash process stopped".
#include "DriverDevctl.hpp"

#include <swdlsim/SwdlSimModels.hpp>

#include <devsim/BoardFile.hpp>

#include <cerrno>
#include <cstring>
#include <memory>

namespace
{
using devsim::Bytes;

constexpr uint32_t kStart = 0x00000501;
constexpr uint32_t kLoad = 0x80C80504;
constexpr uint32_t kProgram = 0x00000503;
constexpr uint32_t kProgress = 0xC0010505;
constexpr uint32_t kStop = 0x00000502;
constexpr size_t kLoadRecord = 200;

class InicFlasher : public swdlsim::DriverDevctl
{
public:
    explicit InicFlasher(devsim::DeviceConfig const& c)
        : DriverDevctl(c.path(), {{kStart, 0, false},
                                  {kLoad, kLoadRecord, true},
                                  {kProgram, 0, false},
                                  {kProgress, 1, false},
                                  {kStop, 0, false}})
    {
        std::string const why = setProgress(c.text("progress", "200"));
        if (!why.empty())
            throw devsim::ConfigError(why);
        if (!parseCodes(c.text("refuse"), m_refused))
            throw devsim::ConfigError("bad refuse codes '" + c.text("refuse") + "'");
    }

    std::string set(std::string const& field, std::string const& value) override
    {
        if (field == "progress")
            return setProgress(value);
        return DriverDevctl::set(field, value);
    }

    std::string status() override { return m_state; }

protected:
    int handle(uint32_t dcmd, Bytes const& in) override
    {
        switch (dcmd)
        {
        case kStart:
            m_next = 0;
            m_state = "flash process started";
            log("inic-start", "");
            return 0;
        case kLoad:
        {
            // The path with its terminator, which ends the record.
            if (std::memchr(in.data(), 0, in.size()) != in.data() + in.size() - 1 || in.size() < 2)
                return refuse(dcmd, "record", EINVAL);
            m_state = "flash file loaded";
            log("inic-load", "path=" + std::string(in.begin(), in.end() - 1));
            return 0;
        }
        case kProgram:
            m_state = "programming 0 %";
            log("inic-program", "");
            return 0;
        case kProgress:
        {
            uint32_t const v = m_script[m_next < m_script.size() ? m_next : m_script.size() - 1];
            ++m_next;
            if (v == 200)
                m_state = "flash process finished";
            else if (v == 201)
                m_state = "flash process failed";
            else
                m_state = "programming " + std::to_string(v) + " %";
            setAnswer(dcmd, Bytes{(uint8_t)v});
            log("inic-progress", "value=" + std::to_string(v));
            return 0;
        }
        default: // kStop
            if (m_state != "flash process finished" && m_state != "flash process failed")
                m_state = "flash process stopped";
            log("inic-stop", "");
            return 0;
        }
    }

private:
    std::string setProgress(std::string const& text)
    {
        std::vector<uint32_t> v;
        if (!swdlsim::parseNumbers(text, 255, v) || v.empty())
            return "bad progress '" + text + "' (bytes 0-255, comma-separated)";
        m_script = v;
        m_next = 0;
        return "";
    }

    std::vector<uint32_t> m_script;
    size_t m_next = 0;
    std::string m_state = "idle";
};
} // namespace

namespace swdlsim
{
void registerInicFlasher()
{
    static devsim::DeviceTypeRegistrar const reg("inic-flasher", {"progress", "refuse"},
                                                 [](devsim::DeviceConfig const& c)
                                                 { return std::unique_ptr<devsim::Device>(new InicFlasher(c)); });
}
} // namespace swdlsim
