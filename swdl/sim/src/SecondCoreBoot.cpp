// The second core's boot loader decision and its test images.
#include <swdlsim/SecondCoreBoot.hpp>

#include <devsim/Bytes.hpp>

#include <cstdio>
#include <cstring>

namespace swdlsim
{
namespace
{
uint8_t const kBootMagic[4] = {0xEB, 0x7E, 0xFF, 0x00};
uint8_t const kApplMagic[4] = {0x10, 0x00, 0x4C, 0xFF};
uint32_t const kSlotHeader = 12;

uint32_t le32(uint8_t const* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void putLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
} // namespace

tBytes makeSlotImage(bool boot, uint32_t length, uint32_t seed)
{
    tBytes image = makeTestImage(std::max<uint32_t>(length, 20), seed, 0, {});
    image.resize(std::max<uint32_t>(length, kSlotHeader));
    std::memcpy(image.data(), boot ? kBootMagic : kApplMagic, 4);
    putLe32(image.data() + 4, uint32_t(image.size()));
    putLe32(image.data() + 8, devsim::crc32(image.data() + kSlotHeader, image.size() - kSlotHeader));
    return image;
}

bool slotHeader(uint8_t const* bytes)
{
    return std::memcmp(bytes, kBootMagic, 4) == 0 || std::memcmp(bytes, kApplMagic, 4) == 0;
}

uint32_t wholeSlotImage(uint8_t const* bytes, size_t available)
{
    if (available < kSlotHeader || !slotHeader(bytes))
        return 0;
    uint32_t const length = le32(bytes + 4);
    if (length < kSlotHeader || length > available)
        return 0;
    return devsim::crc32(bytes + kSlotHeader, length - kSlotHeader) == le32(bytes + 8) ? length : 0;
}

tBytes makeLoaderCopy(uint32_t seed, std::string const& magic)
{
    std::string const m = magic.empty() ? "ipl-JAC1" : magic;
    return makeTestImage(kIplSize, seed, kIplMagicOffset, tBytes(m.begin(), m.end()));
}

bool validLoaderMagic(uint8_t const* magic)
{
    return std::memcmp(magic, "ipl-", 4) == 0 &&
           (std::memcmp(magic + 4, "JAC1", 4) == 0 || std::memcmp(magic + 4, "JAC5", 4) == 0 ||
            std::memcmp(magic + 4, "o543", 4) == 0);
}

std::string SSecondCoreDecision::line() const
{
    char b[200];
    char head[96];
    if (slot != 0)
        std::snprintf(head, sizeof head, "boots slot %d (0x%X), header %s, image %s", slot, address,
                      header[slot - 1] ? "ok" : "invalid", whole[slot - 1] ? "ok" : "torn");
    else
        std::snprintf(head, sizeof head, "boots no slot: slot 1 %s, slot 2 %s",
                      header[0] ? (whole[0] ? "ok" : "torn") : "no header",
                      header[1] ? (whole[1] ? "ok" : "torn") : "no header");
    std::snprintf(b, sizeof b, "%s; IPL 0x%X %s, 0x%X %s", head, unsigned(kIplLow), loader[0] ? "ok" : "invalid",
                  unsigned(kIplHigh), loader[1] ? "ok" : "invalid");
    return b;
}

SSecondCoreDecision decideSecondCore(SSecondCoreLayout const& layout, tPartitionReader const& read,
                                     tPartitionReader const& readLoader)
{
    SSecondCoreDecision d;
    uint32_t const copies[2] = {kIplLow, kIplHigh};
    tBytes copy(kIplSize);
    for (int i = 0; i < 2; ++i)
        d.loader[i] = readLoader(copies[i], copy.size(), copy.data()) &&
                      validLoaderMagic(copy.data() + kIplMagicOffset) && wholeTestImage(copy.data(), copy.size()) != 0;
    uint32_t const slots[2] = {layout.slot1, layout.slot2};
    for (int i = 0; i < 2; ++i)
    {
        uint8_t head[kSlotHeader];
        if (!read(slots[i], sizeof head, head) || !slotHeader(head))
            continue;
        d.header[i] = true;
        uint32_t const length = le32(head + 4);
        tBytes image(length >= kSlotHeader && length <= 0x4000000 ? length : 0);
        d.whole[i] = !image.empty() && read(slots[i], image.size(), image.data()) &&
                     wholeSlotImage(image.data(), image.size()) != 0;
    }
    bool const ok[2] = {d.header[0] && d.whole[0], d.header[1] && d.whole[1]};
    int const first = layout.preferred == 2 ? 1 : 0;
    for (int k = 0; k < 2; ++k)
    {
        int const i = (first + k) % 2;
        if (ok[i])
        {
            d.slot = i + 1;
            d.address = slots[i];
            break;
        }
    }
    return d;
}
} // namespace swdlsim
