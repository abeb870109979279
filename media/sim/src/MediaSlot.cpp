#include <mediasim/MediaSlot.hpp>

#include <mediasim/DevctlModel.hpp>

#include <devsim/BlockDevice.hpp>
#include <devsim/TransactionLog.hpp>

#include <plat/fsys.h>
#include <plat/syspath.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace mediasim
{
namespace
{
void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

void putText(uint8_t* p, size_t width, const std::string& s)
{
    size_t const n = std::min(s.size(), width - 1);
    std::memcpy(p, s.data(), n);
    p[n] = 0;
}

// The record of a medium, as the driver fills it.
void fill(uint8_t* r, const MediaSlot::Medium& m)
{
    std::memset(r, 0, MediaSlot::kRecordSize);
    put32(r, m.type == "SDC" ? 2 : 1);
    r[8] = m.bus;
    r[9] = m.dev;
    r[10] = m.port;
    r[11] = m.hubDev;
    put32(r + 12, m.vendor);
    put32(r + 16, m.product);
    put32(r + 20, m.devClass);
    put32(r + 24, m.subClass);
    put32(r + 32, m.speed);
    putText(r + 36, 64, m.vendorText);
    putText(r + 100, 64, m.productText);
    putText(r + 164, 64, m.serial);
    putText(r + 228, 64, m.mount);
    putText(r + 292, 64, m.device);
    putText(r + 356, 12, m.fs);
    put32(r + 368, m.flags);
}

// KEY=VALUE words after the fixed ones; false for a bad one.
bool options(const std::vector<std::string>& w, size_t from, MediaSlot::Medium& m, std::string& why)
{
    for (size_t i = from; i < w.size(); ++i)
    {
        size_t const eq = w[i].find('=');
        std::string const key = w[i].substr(0, eq), value = eq == std::string::npos ? "" : w[i].substr(eq + 1);
        char* end = nullptr;
        unsigned long const n = std::strtoul(value.c_str(), &end, key == "vendor" || key == "product" ? 16 : 10);
        bool const number = !value.empty() && *end == 0;
        if (w[i] == "wp")
            m.flags |= 0x1;
        else if (w[i] == "auto")
            m.flags &= ~0x1000u;
        else if ((key == "bus" || key == "dev" || key == "slot") && number && n <= 255)
            (key == "dev" ? m.dev : m.bus) = uint8_t(n);
        else if ((key == "vendor" || key == "product") && number && n <= 0xFFFF)
            (key == "vendor" ? m.vendor : m.product) = uint32_t(n);
        else if (key == "serial" && !value.empty())
            m.serial = value;
        else
        {
            why = "bad option '" + w[i] + "'";
            return false;
        }
    }
    return true;
}
} // namespace

MediaSlot::MediaSlot() : EventDevice(kPath) {}

std::string MediaSlot::send(const std::string& text)
{
    if (text.size() > kMaxText)
        return "text longer than 1023 bytes";
    devsim::Bytes b(text.begin(), text.end());
    b.push_back(0);
    {
        std::lock_guard<std::mutex> g(mutex());
        if (m_registered.empty())
            return "";
        log("notify", devsim::TransactionLog::bytes("text", b));
    }
    // push takes the lock itself
    return push(b) ? "" : "queue full";
}

void MediaSlot::addMedium(const Medium& m)
{
    m_media.push_back(m);
}

bool MediaSlot::takeMedium(const std::string& mount, Medium* out)
{
    for (auto it = m_media.begin(); it != m_media.end(); ++it)
        if (it->mount == mount)
        {
            if (out)
                *out = *it;
            m_media.erase(it);
            return true;
        }
    return false;
}

void MediaSlot::failCode(uint32_t dcmd, int err)
{
    if (err)
        m_codeFail[dcmd] = err;
    else
        m_codeFail.erase(dcmd);
}

void MediaSlot::setMediumObserver(std::function<void(const Medium&, bool)> observer)
{
    std::lock_guard<std::mutex> g(mutex());
    m_observer = std::move(observer);
}

void MediaSlot::mediumChanged(const Medium& m, bool inserted)
{
    std::function<void(const Medium&, bool)> observer;
    {
        std::lock_guard<std::mutex> g(mutex());
        observer = m_observer;
    }
    if (observer)
        observer(m, inserted);
}

void MediaSlot::hangUp(bool gone)
{
    {
        std::lock_guard<std::mutex> g(mutex());
        m_hungUp = gone;
        reset();
    }
    // a record wakes the pollers, whose read then fails
    if (gone)
        push(devsim::Bytes(1, 0));
}

int MediaSlot::read(plat_resmgr_context_t* ctp, plat_io_read_t* msg, devsim::OpenFile& file)
{
    if (m_hungUp)
    {
        reset();
        return ENODEV;
    }
    return EventDevice::read(ctp, msg, file);
}

std::string MediaSlot::status()
{
    std::string s = EventDevice::status() + " registered=";
    for (size_t i = 0; i < m_registered.size(); ++i)
        s += (i ? "," : "") + m_registered[i];
    return s + " media=" + std::to_string(m_media.size());
}

int MediaSlot::write(plat_resmgr_context_t* ctp, plat_io_write_t* msg, devsim::OpenFile&)
{
    if (m_hungUp)
        return ENODEV;
    devsim::Bytes in;
    if (int const err = writeData(ctp, msg, in))
        return err;
    auto rule = fault("write", in.data(), in.size());
    int result;
    if (faultEnds(ctp, rule, &result, true))
        return result;
    // decimal digits and their NUL
    size_t n = 0;
    while (n < in.size() && in[n] >= '0' && in[n] <= '9')
        ++n;
    if (n == 0 || n > 10 || n + 1 != in.size() || in[n] != 0)
        return EINVAL;
    std::string const type(in.begin(), in.begin() + long(n));
    m_registered.push_back(type);
    log("register", "type=" + type);
    PLAT_IO_SET_WRITE_NBYTES(ctp, in.size());
    return 0;
}

int MediaSlot::devctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, devsim::OpenFile&)
{
    uint32_t const dcmd = uint32_t(msg->dcmd);
    if (m_hungUp)
        return ENODEV;
    if (dcmd != kGetDeviceDescriptors && dcmd != kUnplug)
        return ENOTTY;
    auto const f = m_codeFail.find(dcmd);
    if (f != m_codeFail.end())
    {
        log("fail", devsim::TransactionLog::hex32("cmd", dcmd) + " errno=" + std::to_string(f->second));
        return f->second;
    }
    devsim::Bytes in;
    if (int const err = devctlData(ctp, msg, in, kRecordSize))
        return err;
    auto rule = fault("devctl", in.data(), in.size());
    int result;
    if (faultEnds(ctp, rule, &result, true))
        return result;
    if (in.size() < kRecordSize)
        return EINVAL;
    std::string const path(reinterpret_cast<const char*>(in.data() + 228),
                           strnlen(reinterpret_cast<const char*>(in.data() + 228), 64));
    const Medium* found = nullptr;
    for (const Medium& m : m_media)
        if ((!path.empty() && m.mount == path) || (path.empty() && m.bus == in[8] && m.dev == in[9]))
            found = &m;
    log("devctl", devsim::TransactionLog::hex32("cmd", dcmd) + " path=" + (path.empty() ? "-" : path) +
                      " bus=" + std::to_string(in[8]) + " dev=" + std::to_string(in[9]) + (found ? "" : " unknown"));
    if (!found)
        return ENODEV;
    uint8_t out[kRecordSize];
    fill(out, *found);
    if (dcmd == kUnplug)
    {
        // an unmount asks no server: safe under the device's lock
        Medium const m = *found;
        if (plat_mount(nullptr, m.mount.c_str(), PLAT_MOUNT_UNMOUNT, nullptr, nullptr, 0) != 0)
            return errno;
        takeMedium(m.mount, nullptr);
        // sent once this handler let go of the lock
        std::thread(
            [this, m]
            {
                mediumChanged(m, false);
                send("REM_" + m.type + "_MSD_" + m.mount);
            })
            .detach();
    }
    return replyDevctl(ctp, msg, 0, out, kRecordSize);
}

std::string mediaSlotHelp()
{
    return "Commands (stdin or the control node):\n"
           "  insert usb|sdc DEVICE MOUNT FSTYPE [bus=N] [dev=N] [slot=N] [vendor=HEX] [product=HEX]\n"
           "         [serial=TEXT] [wp] [auto]   serve DEVICE (its image), mount it, send the ADD line\n"
           "  ignore usb|sdc ERROR [ERRNO] [bus=N dev=N | slot=N]   send an ADD...IGN line\n"
           "  hub BUS DEV | eth IF             send their ADD line\n"
           "  remove MOUNT                     unmount, send the REM line\n"
           "  raw TEXT                         send TEXT as it stands\n"
           "  gone | back                      withdraw (open files fail) | serve /dev/mediaslotter again\n"
           "  fail CODE ERRNO|off              devctl CODE (hex) fails with ERRNO\n";
}

void addMediaSlotCommands(devsim::Board& board, MediaSlot& slot)
{
    MediaSlot* const s = &slot;
    auto detected = [s](const std::string& line) -> std::string
    {
        std::string why = s->send("DETECTION_IN_PROGRESS");
        if (why.empty())
            why = s->send(line);
        if (why.empty())
            why = s->send("DETECTION_FINISHED");
        return why;
    };
    board.addCommand("insert",
                     [s, detected](devsim::Board& b, const std::vector<std::string>& w, bool*) -> std::string
                     {
                         if (w.size() < 5 || (w[1] != "usb" && w[1] != "sdc"))
                             return "usage: insert usb|sdc DEVICE MOUNT FSTYPE [options]";
                         MediaSlot::Medium m;
                         m.type = w[1] == "usb" ? "USB" : "SDC";
                         m.device = w[2];
                         m.mount = w[3];
                         m.fs = w[4];
                         std::string why;
                         if (!options(w, 5, m, why))
                             return why;
                         if (!b.device(m.device))
                         {
                             devsim::BlockDevice::Config c;
                             // the medium's contents: the image at the device's system path
                             c.image = plat_system_path(m.device);
                             try
                             {
                                 b.add(std::unique_ptr<devsim::Device>(new devsim::BlockDevice(m.device, c)));
                             }
                             catch (const std::exception& e)
                             {
                                 return e.what();
                             }
                         }
                         else if (b.withdrawn(*b.device(m.device)))
                             b.restore(*b.device(m.device));
                         // The mount asks the board's own servers (the device's stat),
                         // which a command holds up: it runs beside, and its texts follow.
                         std::thread(
                             [s, m, detected]
                             {
                                 if (plat_mount(m.device.c_str(), m.mount.c_str(), 0, m.fs.c_str(), nullptr, 0) != 0)
                                 {
                                     int const err = errno;
                                     std::lock_guard<std::mutex> g(s->mutex());
                                     s->log("insert", "mount=" + m.mount + " failed errno=" + std::to_string(err));
                                     return;
                                 }
                                 {
                                     std::lock_guard<std::mutex> g(s->mutex());
                                     s->addMedium(m);
                                 }
                                 s->mediumChanged(m, true);
                                 detected("ADD_" + m.type + "_MSD_" + m.mount);
                             })
                             .detach();
                         return "";
                     });
    board.addCommand("remove",
                     [s](devsim::Board&, const std::vector<std::string>& w, bool*) -> std::string
                     {
                         if (w.size() != 2)
                             return "usage: remove MOUNT";
                         MediaSlot::Medium m;
                         {
                             std::lock_guard<std::mutex> g(s->mutex());
                             if (!s->takeMedium(w[1], &m))
                                 return "no medium at '" + w[1] + "'";
                         }
                         if (plat_mount(nullptr, m.mount.c_str(), PLAT_MOUNT_UNMOUNT, nullptr, nullptr, 0) != 0)
                             return std::string("unmount: ") + std::strerror(errno);
                         s->mediumChanged(m, false);
                         return s->send("REM_" + m.type + "_MSD_" + m.mount);
                     });
    board.addCommand("ignore",
                     [detected](devsim::Board&, const std::vector<std::string>& w, bool*) -> std::string
                     {
                         if (w.size() < 3 || (w[1] != "usb" && w[1] != "sdc"))
                             return "usage: ignore usb|sdc ERROR [ERRNO] [bus=N dev=N | slot=N]";
                         std::string line = std::string("ADD_") + (w[1] == "usb" ? "USB" : "SDC") + "_MSD_IGN_" + w[2];
                         size_t at = 3;
                         if (w[2] == "6" && w.size() > 3 && w[3].find('=') == std::string::npos)
                             line += "_" + w[at++];
                         MediaSlot::Medium m;
                         m.bus = m.dev = 0;
                         std::string why;
                         if (!options(w, at, m, why))
                             return why;
                         if (w[1] == "usb" && (m.bus || m.dev))
                             line += "_BUS_" + std::to_string(m.bus) + "_DEV_" + std::to_string(m.dev);
                         if (w[1] == "sdc" && m.bus)
                             line += "_SLOT_" + std::to_string(m.bus);
                         return detected(line);
                     });
    board.addCommand("hub",
                     [detected](devsim::Board&, const std::vector<std::string>& w, bool*) -> std::string
                     {
                         if (w.size() != 3)
                             return "usage: hub BUS DEV";
                         return detected("ADD_USB_HUB_BUS_" + w[1] + "_DEV_" + w[2]);
                     });
    board.addCommand("eth",
                     [detected](devsim::Board&, const std::vector<std::string>& w, bool*) -> std::string
                     {
                         if (w.size() != 2)
                             return "usage: eth IF";
                         return detected("ADD_USB_ETH_" + w[1]);
                     });
    board.addCommand("raw",
                     [s](devsim::Board&, const std::vector<std::string>& w, bool*) -> std::string
                     {
                         if (w.size() < 2)
                             return "usage: raw TEXT";
                         std::string text;
                         for (size_t i = 1; i < w.size(); ++i)
                             text += (i > 1 ? " " : "") + w[i];
                         // "\\n" stands for a line feed
                         for (size_t at; (at = text.find("\\n")) != std::string::npos;)
                             text.replace(at, 2, "\n");
                         return s->send(text);
                     });
    board.addCommand("fail",
                     [s](devsim::Board&, const std::vector<std::string>& w, bool*) -> std::string
                     {
                         if (w.size() != 3)
                             return "usage: fail CODE ERRNO|off";
                         char* end = nullptr;
                         unsigned long const code = std::strtoul(w[1].c_str(), &end, 16);
                         if (w[1].empty() || *end || code > 0xFFFFFFFFul)
                             return "bad devctl code '" + w[1] + "'";
                         int const err = w[2] == "off" ? 0 : errnoByName(w[2]);
                         if (!err && w[2] != "off")
                             return "bad errno '" + w[2] + "'";
                         std::lock_guard<std::mutex> g(s->mutex());
                         s->failCode(uint32_t(code), err);
                         return "";
                     });
    addWithdrawCommands(board, s, [s](bool gone) { s->hangUp(gone); });
}

} // namespace mediasim
