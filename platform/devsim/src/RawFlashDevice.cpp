#include <devsim/RawFlashDevice.hpp>

#include <devsim/Board.hpp>
#include <devsim/BoardFile.hpp>
#include <devsim/FlashCommands.hpp>
#include <devsim/TransactionLog.hpp>

#include <plat/syspath.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace devsim
{

namespace
{
uint32_t le32(const Bytes& b, size_t word)
{
    size_t const at = word * 4;
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

void putLe32(Bytes& b, size_t word, uint32_t v)
{
    size_t const at = word * 4;
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
    b[at + 2] = uint8_t(v >> 16);
    b[at + 3] = uint8_t(v >> 24);
}

// "COUNTxSIZE[,COUNTxSIZE...]"
std::vector<FlashGroup> parseGroups(const std::string& text)
{
    std::vector<FlashGroup> groups;
    size_t pos = 0;
    while (pos <= text.size())
    {
        size_t const comma = std::min(text.find(',', pos), text.size());
        std::string const item = text.substr(pos, comma - pos);
        size_t const x = item.find('x', 1);
        char* end1 = nullptr;
        char* end2 = nullptr;
        std::string const count = x == std::string::npos ? "" : item.substr(0, x);
        std::string const size = x == std::string::npos ? "" : item.substr(x + 1);
        errno = 0;
        unsigned long long const c = std::strtoull(count.c_str(), &end1, 0);
        unsigned long long const s = std::strtoull(size.c_str(), &end2, 0);
        if (count.empty() || size.empty() || *end1 || *end2 || errno || c == 0 || s == 0 || c > FlashArray::kMaxUnits ||
            s > FlashArray::kMaxSize || count[0] == '-' || size[0] == '-')
            throw ConfigError("bad units '" + text + "' (COUNTxSIZE,...)");
        groups.push_back(FlashGroup{uint32_t(c), uint32_t(s)});
        pos = comma + 1;
    }
    return groups;
}

FlashArray::Config flashConfig(const DeviceConfig& c)
{
    FlashArray::Config f;
    if (c.has("units"))
    {
        if (c.has("size") || c.has("unit"))
            throw ConfigError("units= or size= with unit=, not both");
        f.groups = parseGroups(c.text("units"));
    }
    else
    {
        uint64_t const size = c.number("size", 0, FlashArray::kMaxSize);
        uint64_t const unit = c.number("unit", 0, FlashArray::kMaxSize);
        if (size == 0 || unit == 0 || size % unit != 0)
            throw ConfigError("size= must be a multiple of unit= (both above 0)");
        f.groups.push_back(FlashGroup{uint32_t(size / unit), uint32_t(unit)});
    }
    f.endurance = uint32_t(c.number("endurance", 0, UINT32_MAX));
    f.lockedAtPowerUp = c.flag("locked", false);
    std::string const image = c.text("image");
    f.image = !image.empty() && image[0] == '/' ? plat_system_path(image) : image;
    return f;
}

DeviceTypeRegistrar gFlashType("flash", {"size", "unit", "units", "image", "locked", "endurance"},
                               [](const DeviceConfig& c)
                               { return std::unique_ptr<Device>(new RawFlashDevice(c.path(), flashConfig(c))); });

// The unit size the driver reports: that of the main units.
uint32_t mainUnit(const FlashArray& a)
{
    uint32_t u = 0;
    for (size_t i = 0; i < a.units(); ++i)
        u = std::max(u, a.unitSize(i));
    return u;
}
} // namespace

RawFlashDevice::RawFlashDevice(const std::string& path, const FlashArray::Config& config) : StorageDevice("flash", path)
{
    std::string error;
    if (!m_array.open(config, error))
        throw ConfigError(path + ": " + error);
    // A raw partition is a block special file, as the driver's are.
    attr().mode = S_IFBLK | 0660;
    attr().nbytes = off_t(m_array.size());
}

RawFlashDevice::~RawFlashDevice()
{
    std::string error;
    if (!m_array.save(error))
        std::fprintf(stderr, "%s: cannot write the image: %s\n", path().c_str(), error.c_str());
}

void RawFlashDevice::reset()
{
    m_array.powerUp();
}

std::string RawFlashDevice::command(const std::string& verb, const std::vector<std::string>& args)
{
    if (verb != "cut")
        return Device::command(verb, args);
    if (args.size() == 1)
    {
        const std::string& a = args[0];
        size_t const eq = a.find('=');
        std::string const key = a.substr(0, eq);
        char* end = nullptr;
        std::string const value = eq == std::string::npos ? "" : a.substr(eq + 1);
        errno = 0;
        unsigned long long const n = std::strtoull(value.c_str(), &end, 0);
        bool const ok = !value.empty() && value[0] != '-' && !*end && errno == 0;
        if (ok && key == "bytes")
        {
            m_array.armProgramCut(n);
            return "";
        }
        if (ok && key == "erase" && n >= 1 && n <= UINT32_MAX)
        {
            m_array.armEraseCut(uint32_t(n));
            return "";
        }
    }
    return "usage: cut " + path() + " bytes=N|erase=N";
}

std::string RawFlashDevice::status()
{
    char b[160];
    std::snprintf(b, sizeof b, "size=0x%08llX unit=0x%08X erases=%llu programs=%llu",
                  (unsigned long long)m_array.size(), mainUnit(m_array), (unsigned long long)m_array.erases(),
                  (unsigned long long)m_array.programs());
    return b;
}

int RawFlashDevice::cut(plat_resmgr_context_t* ctp, const std::string& fields)
{
    m_cut = true;
    return powerCut(ctp, fields, [this](std::string& error) { return m_array.save(error); });
}

int RawFlashDevice::read(plat_resmgr_context_t* ctp, plat_io_read_t* msg, OpenFile& file)
{
    if (m_cut)
        return PLAT_RESMGR_NOREPLY;
    int64_t const off = file.offset();
    size_t n = 0;
    if (off >= 0 && uint64_t(off) < m_array.size() && msg->nbytes > 0)
        n = std::min<uint64_t>({uint64_t(msg->nbytes), kMaxTransfer, m_array.size() - uint64_t(off)});
    Bytes out(n);
    out.resize(m_array.read(uint64_t(off < 0 ? 0 : off), out.data(), n));
    int64_t cutAt = -1;
    int const r = storageFault(ctp, "flash-read", out, &cutAt);
    if (r != PLAT_RESMGR_DEFAULT)
        return r;
    if (cutAt >= 0)
        return cut(ctp, "req=flash-read " + TransactionLog::hex32("off", uint32_t(off)));
    file.offset() = off + int64_t(out.size());
    return replyRead(ctp, out.data(), out.size());
}

int RawFlashDevice::write(plat_resmgr_context_t* ctp, plat_io_write_t* msg, OpenFile& file)
{
    if (m_cut)
        return PLAT_RESMGR_NOREPLY;
    Bytes data;
    if (int err = writeData(ctp, msg, data))
        return err;
    int64_t cutAt = -1;
    int const f = storageFault(ctp, "flash-prog", data, &cutAt);
    if (f != PLAT_RESMGR_DEFAULT)
        return f;
    if (cutAt >= 0)
        m_array.armProgramCut(uint64_t(cutAt));
    int64_t const off = file.offset();
    if (off < 0)
        return EINVAL;
    FlashArray::Result const r = m_array.program(uint64_t(off), data.data(), data.size());
    switch (r.status)
    {
    case FlashArray::Status::range:
        return ENOSPC;
    case FlashArray::Status::locked:
        return EACCES;
    case FlashArray::Status::cut:
        log("flash-prog", TransactionLog::hex32("off", uint32_t(off)) + " " +
                              TransactionLog::bytes("data", data.data(), size_t(r.landed)));
        return cut(ctp, "req=flash-prog " + TransactionLog::hex32("off", uint32_t(off)) + " " +
                            TransactionLog::hex32("landed", uint32_t(r.landed)));
    default:
        break;
    }
    if (!data.empty())
        log("flash-prog", TransactionLog::hex32("off", uint32_t(off)) + " " + TransactionLog::bytes("data", data));
    file.offset() = off + int64_t(data.size());
    PLAT_IO_SET_WRITE_NBYTES(ctp, data.size());
    return 0;
}

int RawFlashDevice::devctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, OpenFile&)
{
    if (m_cut)
        return PLAT_RESMGR_NOREPLY;
    uint32_t const dcmd = uint32_t(msg->dcmd);
    Bytes in;
    if (int err = devctlData(ctp, msg, in))
        return err;
    if (dcmd == flashcmd::kErase)
        return erase(ctp, msg, in);
    int const f = storageFault(ctp, "devctl", in);
    if (f != PLAT_RESMGR_DEFAULT)
        return f;
    switch (dcmd)
    {
    case flashcmd::kArrayInfo:
    case flashcmd::kPartInfo:
    {
        // ARRAYINFO answers 16 bytes, or 40 to a caller that gives room for them.
        size_t const n = msg->nbytes >= 40 ? 40 : dcmd == flashcmd::kArrayInfo && msg->nbytes >= 16 ? 16 : 0;
        if (n == 0)
            return EINVAL;
        Bytes out(n, 0);
        putLe32(out, 1, uint32_t(m_array.size()));
        putLe32(out, 2, mainUnit(m_array));
        return replyDevctl(ctp, msg, 0, out.data(), out.size());
    }
    case flashcmd::kUnlockAll:
        if (in.size() < 4)
            return EINVAL;
        m_array.unlockAll();
        return replyDevctl(ctp, msg, 0, nullptr, 0);
    case flashcmd::kUnlock:
    {
        if (in.size() < 12)
            return EINVAL;
        size_t const unit = m_array.unitExactly(le32(in, 1), le32(in, 2));
        if (unit >= m_array.units())
            return EINVAL;
        m_array.setLocked(unit, false);
        return replyDevctl(ctp, msg, 0, nullptr, 0);
    }
    default:
        return ENOTTY;
    }
}

int RawFlashDevice::erase(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, const Bytes& in)
{
    if (in.size() < 12)
        return EINVAL;
    uint32_t const offset = le32(in, 1), limit = le32(in, 2);
    size_t const unit = m_array.unitExactly(offset, limit);
    if (unit >= m_array.units())
        return EINVAL;
    // A stuck unit (EIO) stays as it was.
    Bytes record = in;
    int64_t cutAt = -1;
    int const f = storageFault(ctp, "flash-erase", record, &cutAt);
    if (f != PLAT_RESMGR_DEFAULT)
        return f;
    if (cutAt >= 0)
        m_array.armEraseCut(1);
    FlashArray::Result const r = m_array.erase(unit);
    if (r.status == FlashArray::Status::locked)
        return EACCES;
    std::string const fields = TransactionLog::hex32("off", offset) + " " + TransactionLog::hex32("size", limit);
    log("flash-erase", fields);
    if (r.status == FlashArray::Status::cut)
        return cut(ctp, "req=flash-erase " + fields);
    return replyDevctl(ctp, msg, 0, nullptr, 0);
}

} // namespace devsim
