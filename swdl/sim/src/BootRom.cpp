// The main core's boot decision and the test images of the NOR updates.
#include <swdlsim/BootRom.hpp>

#include <devsim/Bytes.hpp>

#include <algorithm>
#include <cstdio>

namespace swdlsim
{
namespace
{
uint32_t const kHeader = 20;

uint32_t be32(uint8_t const* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

bool signedAt(SBootAreas const& areas, uint32_t area, tPartitionReader const& read)
{
    uint64_t const at = uint64_t(area) + areas.signatureOffset;
    if (at > UINT32_MAX)
        return false;
    for (tBytes const& s : areas.signatures)
    {
        tBytes got(s.size());
        if (!s.empty() && read(uint32_t(at), got.size(), got.data()) && got == s)
            return true;
    }
    return false;
}
} // namespace

std::string SBootDecision::line(SBootAreas const& areas) const
{
    char b[160];
    if (boots)
    {
        uint32_t const other = area == areas.address ? areas.alternative : areas.address;
        bool const otherSigned = area == areas.address ? alternativeSigned : areaSigned;
        std::snprintf(b, sizeof b, "boots area 0x%X, signature ok; %s 0x%X %s", area,
                      area == areas.address ? "alternative" : "area", other, otherSigned ? "ok" : "no signature");
    }
    else
    {
        std::snprintf(b, sizeof b, "boots no area: area 0x%X no signature; alternative 0x%X no signature",
                      areas.address, areas.alternative);
    }
    return b;
}

SBootDecision BootRom::decide(SBootAreas const& areas, tPartitionReader const& read)
{
    SBootDecision d;
    d.areaSigned = signedAt(areas, areas.address, read);
    d.alternativeSigned = signedAt(areas, areas.alternative, read);
    d.boots = d.areaSigned || d.alternativeSigned;
    d.area = d.areaSigned ? areas.address : areas.alternative;
    return d;
}

SBootDecision BootRom::decide(SBootAreas const& areas, tBytes const& partition)
{
    return decide(areas,
                  [&partition](uint32_t offset, size_t n, uint8_t* out)
                  {
                      if (uint64_t(offset) + n > partition.size())
                          return false;
                      std::copy_n(partition.begin() + long(offset), n, out);
                      return true;
                  });
}

bool parseSignature(std::string text, tBytes& out)
{
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text = text.substr(2);
    return !text.empty() && devsim::fromHex(text, out);
}

tBytes makeTestImage(uint32_t length, uint32_t seed, uint32_t signatureOffset, tBytes const& signature)
{
    tBytes image(std::max<uint32_t>(length, kHeader));
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = kHeader; i < image.size(); ++i)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        image[i] = uint8_t('!' + x % 94);
    }
    if (!signature.empty() && uint64_t(signatureOffset) + signature.size() <= image.size() &&
        signatureOffset >= kHeader)
        std::copy(signature.begin(), signature.end(), image.begin() + long(signatureOffset));
    char head[kHeader + 1];
    std::snprintf(head, sizeof head, "ZYTI%08X%08X", unsigned(image.size()),
                  unsigned(devsim::crc32(image.data() + kHeader, image.size() - kHeader)));
    std::copy(head, head + kHeader, image.begin());
    return image;
}

uint32_t testImageLength(uint8_t const* header, size_t available)
{
    tBytes fields;
    if (available < kHeader || std::string(header, header + 4) != "ZYTI" ||
        !devsim::fromHex(std::string(header + 4, header + kHeader), fields) || fields.size() != 8)
        return 0;
    uint32_t const length = be32(fields.data());
    return length >= kHeader ? length : 0;
}

uint32_t wholeTestImage(uint8_t const* bytes, size_t available)
{
    uint32_t const length = testImageLength(bytes, available);
    if (length == 0 || length > available)
        return 0;
    tBytes fields;
    devsim::fromHex(std::string(bytes + 12, bytes + kHeader), fields);
    return devsim::crc32(bytes + kHeader, length - kHeader) == be32(fields.data()) ? length : 0;
}
} // namespace swdlsim
