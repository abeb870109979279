// The base of the outside drivers' stand-ins that are reached by devctl
// alone: a fixed table of codes, each with the one size it takes (or, for
// a text record, at most that size), refusals by code from the board file
// or the control node, and the answers of the devctl device.
//
//   refuse=XXXXXXXX[,XXXXXXXX...]   set DEVICE refuse XXXXXXXX,...|none
//
// An unknown code (a wrong direction is another code) gets ENOTTY, a size
// other than the table's EINVAL, a refused code EIO; each is logged as
// "drv-refused <path> cmd=XXXXXXXX why=unknown|size|refused|record".
#pragma once

#include <devsim/DevctlDevice.hpp>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace swdlsim
{
class DriverDevctl : public devsim::DevctlDevice
{
public:
    struct Code
    {
        uint32_t dcmd;
        size_t size; // bytes of the devctl's data
        bool upTo;   // a record of 1 to size bytes
    };

    DriverDevctl(std::string path, std::vector<Code> codes);

    // The codes of a "refuse" value ("none" or empty: no code); false when one is bad.
    static bool parseCodes(std::string const& text, std::set<uint32_t>& out);

    std::string set(std::string const& field, std::string const& value) override;

protected:
    int devctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, devsim::OpenFile& file) override;

    // A checked request of dcmd with the data sent (lock held): 0 to answer
    // from the template, which the stand-in may set first (setAnswer), or
    // an errno. "record" refusals log through refuse().
    virtual int handle(uint32_t dcmd, devsim::Bytes const& in) = 0;
    // The template of dcmd's answer (lock held).
    void setAnswer(uint32_t dcmd, devsim::Bytes const& bytes);
    // Logs a refusal and gives the errno to answer.
    int refuse(uint32_t dcmd, char const* why, int err);

    std::set<uint32_t> m_refused;

private:
    Code const* find(uint32_t dcmd) const;

    std::vector<Code> m_codes;
};

// n as little-endian bytes.
devsim::Bytes littleEndian(uint32_t v, size_t n);
// Comma-separated decimal or 0x numbers each at most max; false on a bad one.
bool parseNumbers(std::string const& text, uint64_t max, std::vector<uint32_t>& out);
} // namespace swdlsim
