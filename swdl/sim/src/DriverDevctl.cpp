// The checked devctl table of the outside drivers' stand-ins.
#include "DriverDevctl.hpp"

#include <devsim/TransactionLog.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace swdlsim
{
namespace
{
std::string codeText(uint32_t dcmd)
{
    // Eight hex digits and the terminating zero; the zero padding gives each code one fixed
    // spelling, which the answer fields use as their key.
    char b[9];
    std::snprintf(b, sizeof b, "%08X", dcmd);
    return b;
}
} // namespace

// Lowest byte first: v=0x1234 with n=2 gives 34 12. n must not exceed 4, the width of v.
devsim::Bytes littleEndian(uint32_t v, size_t n)
{
    devsim::Bytes b;
    for (size_t i = 0; i < n; ++i)
        b.push_back((uint8_t)(v >> (8 * i)));
    return b;
}

// Empty text gives true and an empty list. On false, out still holds the numbers before the bad
// one.
bool parseNumbers(std::string const& text, uint64_t max, std::vector<uint32_t>& out)
{
    out.clear();
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
    {
        char* end = nullptr;
        // strtoull sets errno on overflow but never clears it, so an old value would reject a good
        // number.
        errno = 0;
        unsigned long long const v = std::strtoull(item.c_str(), &end, 0);
        if (item.empty() || item[0] == '-' || errno || *end || v > max)
            return false;
        out.push_back((uint32_t)v);
    }
    return true;
}

bool DriverDevctl::parseCodes(std::string const& text, std::set<uint32_t>& out)
{
    out.clear();
    if (text.empty() || text == "none")
        return true;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
    {
        std::string const digits = item.compare(0, 2, "0x") == 0 ? item.substr(2) : item;
        char* end = nullptr;
        unsigned long const v = std::strtoul(digits.c_str(), &end, 16);
        // Up to eight hex digits fit 32 bits, so no overflow check is needed.
        if (digits.empty() || digits.size() > 8 || *end)
            return false;
        out.insert((uint32_t)v);
    }
    return true;
}

DriverDevctl::DriverDevctl(std::string path, std::vector<Code> codes)
    : devsim::DevctlDevice(std::move(path)), m_codes(std::move(codes))
{
    // Every code has an entry (answers of the table's size, ret_val 0).
    for (Code const& c : m_codes)
        DevctlDevice::set(codeText(c.dcmd) + ".ret", "0");
}

// The pointer refers into m_codes, which stays unchanged after construction.
DriverDevctl::Code const* DriverDevctl::find(uint32_t dcmd) const
{
    for (Code const& c : m_codes)
        if (c.dcmd == dcmd)
            return &c;
    return nullptr;
}

void DriverDevctl::setAnswer(uint32_t dcmd, devsim::Bytes const& bytes)
{
    // Empty bytes leave the earlier template in place.
    if (!bytes.empty())
        DevctlDevice::set(codeText(dcmd), devsim::toHex(bytes));
}

int DriverDevctl::refuse(uint32_t dcmd, char const* why, int err)
{
    log("drv-refused", devsim::TransactionLog::hex32("cmd", dcmd) + " why=" + why);
    return err;
}

int DriverDevctl::devctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, devsim::OpenFile& file)
{
    uint32_t const dcmd = (uint32_t)msg->dcmd;
    Code const* const c = find(dcmd);
    if (c == nullptr)
        return refuse(dcmd, "unknown", ENOTTY);
    size_t const n = msg->nbytes;
    // With size 16, an upTo code takes 1 to 16 bytes, any other exactly 16.
    if (c->upTo ? (n == 0 || n > c->size) : n != c->size)
        return refuse(dcmd, "size", EINVAL);
    devsim::Bytes in;
    int const err = devctlData(ctp, msg, in);
    if (err)
        return err;
    if ((dcmd & PLAT_DEVDIR_TO) && in.size() != n)
        return refuse(dcmd, "size", EINVAL);
    // Tested after the sizes, so a refused code sent with a wrong size is logged as "size".
    if (m_refused.count(dcmd))
        return refuse(dcmd, "refused", EIO);
    // Runs before the base class answers, so a template set here already serves this request.
    int const answer = handle(dcmd, in);
    if (answer)
        return answer;
    return DevctlDevice::devctl(ctp, msg, file);
}

std::string DriverDevctl::set(std::string const& field, std::string const& value)
{
    if (field == "refuse")
    {
        std::set<uint32_t> codes;
        if (!parseCodes(value, codes))
            return "bad codes '" + value + "'";
        // Replaces the whole list rather than adding to it; a bad value has returned above and
        // leaves the old list in force.
        m_refused.swap(codes);
        return "";
    }
    return DevctlDevice::set(field, value);
}
} // namespace swdlsim
