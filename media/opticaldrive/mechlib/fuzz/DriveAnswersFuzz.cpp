// Fuzz target of the drive's answers the library reads as they come: the
// INQUIRY data that becomes the drive info and picks the model handler, and
// the sense data condensed into a sense code.
//
// Input: 96 bytes of INQUIRY data, then 32 bytes of sense data; what is
// missing is zero.
#include "AtapiCtrl.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
void check(bool ok)
{
    if (!ok)
        std::abort();
}

bool terminated(const char* field, std::size_t width)
{
    return std::memchr(field, 0, width) != nullptr;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The library logs: keep the platform inside a private world.
    if (!std::getenv("PLAT_RUNTIME_DIR"))
    {
        char dir[] = "/tmp/discmechfuzzXXXXXX";
        if (mkdtemp(dir))
            setenv("PLAT_RUNTIME_DIR", dir, 1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::uint8_t inquiry[96] = {};
    std::uint8_t sense[32] = {};
    std::size_t const q = size < sizeof inquiry ? size : sizeof inquiry;
    std::size_t const s = size - q < sizeof sense ? size - q : sizeof sense;
    if (q != 0)
        std::memcpy(inquiry, data, q);
    if (s != 0)
        std::memcpy(sense, data + q, s);

    discmech_drive_info_t info;
    std::memset(&info, 0xAB, sizeof info);
    AtapiCtrlInquiryToDriveInfo(inquiry, &info);
    // Every text the handlers compare with strstr ends inside its field.
    check(terminated(info.vendor_id, sizeof info.vendor_id));
    check(terminated(info.product_id, sizeof info.product_id));
    int const row = rawatapictrl_match(info.vendor_id, info.product_id);
    check(row >= -1 && row < 17);

    std::uint32_t const code = AtapiCtrlGetSenseErrorCode(sense);
    check(code <= 0xFFFFFFu);
    check(!(code >= 0x062901 && code <= 0x062904) && code != 0x031000);
    return 0;
}
