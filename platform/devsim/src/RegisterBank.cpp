#include <devsim/RegisterBank.hpp>

#include <devsim/Board.hpp>
#include <devsim/BoardFile.hpp>
#include <devsim/Line.hpp>
#include <devsim/TransactionLog.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace devsim
{

namespace
{
uint32_t widthMask(unsigned width)
{
    return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
}
} // namespace

RegisterBank::RegisterBank(std::string path) : Device("regs", std::move(path)) {}

std::string RegisterBank::addRegister(const std::string& name, uint32_t offset, unsigned width, uint32_t reset,
                                      RegisterKind kind, WriteFn fn)
{
    std::lock_guard<std::mutex> g(mutex());
    if (width != 1 && width != 2 && width != 4)
        return "bad width " + std::to_string(width);
    if (offset % width)
        return "offset not aligned to the width";
    if (name.empty() || find(name))
        return "register '" + name + "' given twice";
    auto next = m_regs.lower_bound(offset);
    if (next != m_regs.end() && next->first < offset + width)
        return "register '" + name + "' overlaps '" + next->second.name + "'";
    if (next != m_regs.begin())
    {
        auto prev = std::prev(next);
        if (prev->first + prev->second.width > offset)
            return "register '" + name + "' overlaps '" + prev->second.name + "'";
    }
    m_regs[offset] = Reg{name, offset, width, reset & widthMask(width), kind, std::move(fn), reset & widthMask(width)};
    m_size = std::max(m_size, offset + width);
    attr().nbytes = m_size;
    return "";
}

RegisterBank::Reg* RegisterBank::find(const std::string& name)
{
    for (auto& r : m_regs)
        if (r.second.name == name)
            return &r.second;
    return nullptr;
}

const RegisterBank::Reg* RegisterBank::find(const std::string& name) const
{
    return const_cast<RegisterBank*>(this)->find(name);
}

RegisterBank::Reg* RegisterBank::at(uint32_t offset)
{
    auto it = m_regs.find(offset);
    return it == m_regs.end() ? nullptr : &it->second;
}

void RegisterBank::setInterrupt(const std::string& status, const std::string& enable,
                                std::function<void(bool level)> out)
{
    std::lock_guard<std::mutex> g(mutex());
    m_status = status;
    m_enable = enable;
    m_irq = std::move(out);
    update();
}

void RegisterBank::setInterruptTarget(const std::string& status, const std::string& enable, const std::string& line,
                                      const std::string& command)
{
    setInterrupt(status, enable,
                 [this, line, command](bool level)
                 {
                     Board* b = board();
                     if (!b)
                         return;
                     if (!line.empty())
                     {
                         if (auto* l = dynamic_cast<Line*>(b->device(Line::pathOf(line))))
                             l->setLevel(level);
                     }
                     else if (!command.empty() && level)
                         b->command(command);
                 });
}

void RegisterBank::update()
{
    const Reg* s = find(m_status);
    const Reg* e = find(m_enable);
    bool level = s && e && (s->value & e->value) != 0;
    if (level == m_level)
        return;
    m_level = level;
    log("irq-out", level ? "level=1" : "level=0");
    if (m_irq)
        m_irq(level);
}

uint32_t RegisterBank::value(const std::string& name) const
{
    std::lock_guard<std::mutex> g(mutex());
    const Reg* r = find(name);
    return r ? r->value : 0;
}

void RegisterBank::setValue(const std::string& name, uint32_t v)
{
    std::lock_guard<std::mutex> g(mutex());
    if (Reg* r = find(name))
        r->value = v & widthMask(r->width);
    update();
}

void RegisterBank::setBits(const std::string& name, uint32_t mask)
{
    std::lock_guard<std::mutex> g(mutex());
    if (Reg* r = find(name))
        r->value = (r->value | mask) & widthMask(r->width);
    update();
}

void RegisterBank::clearBits(const std::string& name, uint32_t mask)
{
    std::lock_guard<std::mutex> g(mutex());
    if (Reg* r = find(name))
        r->value &= ~mask;
    update();
}

bool RegisterBank::interruptLevel() const
{
    std::lock_guard<std::mutex> g(mutex());
    return m_level;
}

int RegisterBank::readRegister(uint32_t offset, uint32_t& out)
{
    Reg* r = at(offset);
    if (!r)
        return EINVAL;
    out = r->value;
    return 0;
}

int RegisterBank::writeRegister(uint32_t offset, uint32_t v)
{
    Reg* r = at(offset);
    if (!r)
        return EINVAL;
    v &= widthMask(r->width);
    switch (r->kind)
    {
    case RegisterKind::Plain:
        r->value = v;
        break;
    case RegisterKind::ReadOnly:
        return EPERM;
    case RegisterKind::WriteOneToClear:
        r->value &= ~v;
        break;
    case RegisterKind::Callback:
        r->value = (r->fn ? r->fn(r->value, v) : v) & widthMask(r->width);
        break;
    }
    update();
    return 0;
}

void RegisterBank::reset()
{
    for (auto& r : m_regs)
        r.second.value = r.second.reset;
    update();
}

int RegisterBank::read(plat_resmgr_context_t* ctp, plat_io_read_t* msg, OpenFile& file)
{
    int64_t off = file.offset();
    if (off < 0 || off >= (int64_t)m_size || msg->nbytes <= 0)
        return replyRead(ctp, nullptr, 0);
    size_t n = std::min((size_t)msg->nbytes, (size_t)(m_size - off));
    Bytes out(n, 0);
    for (size_t i = 0; i < n; ++i)
    {
        uint32_t at = (uint32_t)off + (uint32_t)i;
        auto it = m_regs.upper_bound(at);
        if (it == m_regs.begin())
            continue;
        --it;
        const Reg& r = it->second;
        if (at < r.offset + r.width)
            out[i] = (uint8_t)(r.value >> (8 * (at - r.offset)));
    }
    log("reg-r", TransactionLog::hex32("off", (uint32_t)off) + " " + TransactionLog::bytes("data", out));
    file.offset() += (int64_t)n;
    return replyRead(ctp, out.data(), n);
}

int RegisterBank::write(plat_resmgr_context_t* ctp, plat_io_write_t* msg, OpenFile& file)
{
    Bytes in;
    int err = writeData(ctp, msg, in);
    if (err)
        return err;
    int64_t off = file.offset();
    if (off < 0 || off > (int64_t)m_size)
        return EINVAL;
    // Whole registers only, checked before any is written.
    size_t pos = 0;
    while (pos < in.size())
    {
        Reg* r = at((uint32_t)(off + (int64_t)pos));
        if (!r || pos + r->width > in.size())
            return EINVAL;
        if (r->kind == RegisterKind::ReadOnly)
            return EPERM;
        pos += r->width;
    }
    log("reg-w", TransactionLog::hex32("off", (uint32_t)off) + " " + TransactionLog::bytes("data", in));
    for (pos = 0; pos < in.size();)
    {
        Reg* r = at((uint32_t)(off + (int64_t)pos));
        uint32_t v = 0;
        for (unsigned b = 0; b < r->width; ++b)
            v |= (uint32_t)in[pos + b] << (8 * b);
        writeRegister(r->offset, v);
        pos += r->width;
    }
    file.offset() += (int64_t)in.size();
    PLAT_IO_SET_WRITE_NBYTES(ctp, in.size());
    return 0;
}

int RegisterBank::stat(plat_resmgr_context_t* ctp, plat_io_stat_t* msg, OpenFile& file)
{
    attr().nbytes = m_size;
    return Device::stat(ctp, msg, file);
}

std::string RegisterBank::set(const std::string& field, const std::string& value)
{
    Reg* r = find(field);
    if (!r)
        return "no register '" + field + "'";
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(value.c_str(), &end, 0);
    if (value.empty() || errno || *end || v > 0xFFFFFFFFul)
        return "bad value '" + value + "'";
    r->value = (uint32_t)v & widthMask(r->width);
    update();
    return "";
}

std::string RegisterBank::status()
{
    std::string s;
    for (auto& r : m_regs)
        s += (s.empty() ? "" : " ") + r.second.name + "=" + TransactionLog::hex32("", r.second.value).substr(1);
    return s;
}

namespace
{
uint32_t parse32(const std::string& v, const char* what)
{
    char* end = nullptr;
    errno = 0;
    unsigned long n = std::strtoul(v.c_str(), &end, 0);
    if (v.empty() || v[0] == '-' || errno || *end || n > 0xFFFFFFFFul)
        throw ConfigError(std::string("bad ") + what + " '" + v + "'");
    return (uint32_t)n;
}

DeviceTypeRegistrar regsType("regs", {"irq-status", "irq-enable", "line", "irq"},
                             [](const DeviceConfig& c)
                             {
                                 auto bank = std::unique_ptr<RegisterBank>(new RegisterBank(c.path()));
                                 if (c.has("irq-status") != c.has("irq-enable"))
                                     throw ConfigError("irq-status and irq-enable go together");
                                 if (c.has("line") && c.has("irq"))
                                     throw ConfigError("line or irq, not both");
                                 if (c.has("irq-status"))
                                     bank->setInterruptTarget(
                                         c.text("irq-status"), c.text("irq-enable"), c.text("line"),
                                         c.has("irq") ? "irq " + std::to_string(c.number("irq", 0, 1023)) : "");
                                 return std::unique_ptr<Device>(std::move(bank));
                             });

// register PATH NAME OFFSET WIDTH RESET [plain|ro|w1c]
DirectiveRegistrar
    registerLines("register",
                  [](Board& board, const std::vector<std::string>& a)
                  {
                      if (a.size() < 5 || a.size() > 6)
                          throw ConfigError("usage: register PATH NAME OFFSET WIDTH RESET [plain|ro|w1c]");
                      auto* bank = dynamic_cast<RegisterBank*>(board.device(a[0]));
                      if (!bank)
                          throw ConfigError("no register bank '" + a[0] + "'");
                      RegisterKind kind = RegisterKind::Plain;
                      std::string k = a.size() == 6 ? a[5] : "plain";
                      if (k == "ro")
                          kind = RegisterKind::ReadOnly;
                      else if (k == "w1c")
                          kind = RegisterKind::WriteOneToClear;
                      else if (k != "plain")
                          throw ConfigError("bad register kind '" + k + "'");
                      std::string why = bank->addRegister(a[1], parse32(a[2], "offset"), parse32(a[3], "width"),
                                                          parse32(a[4], "reset"), kind);
                      if (!why.empty())
                          throw ConfigError(why);
                  });
} // namespace

} // namespace devsim
