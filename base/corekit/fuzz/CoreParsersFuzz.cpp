// Fuzz target of the base library's text readers: Base64, the UTF-8 and
// UCS-2/UCS-4 string constructors (their walk must agree with their count),
// and the configuration-file parser.
//
// Input: one selector byte, then the bytes for the reader it picks.
#include "FuzzSupport.hpp"

#include <corekit/ZyBase64.hpp>
#include <corekit/ZyConfigFileParser.hpp>
#include <corekit/ZyString.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace
{
using FuzzSupport::walkAgrees;

// Feeds arbitrary bytes to one of three readers and aborts when a property that must hold for any
// input is broken. The first input byte selects the reader and the rest is its data. Base64 must
// survive a round trip, strings must walk as many characters as they count, and the configuration
// parser must not hand out more text than the file holds.
void base64(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<unsigned char> out(ZyBase64::calcDecodeLength(text.c_str()) + 4);
    const unsigned n = ZyBase64::decode(text.c_str(), out.data(), static_cast<unsigned>(out.size()));
    // n is used below as the number of valid bytes in out, so a larger value would make the
    // encoder read past the buffer.
    if (n > out.size())
        std::abort();
    // Four characters per started group of three bytes, plus a terminator: n = 4 gives 4 * 2 + 1 =
    // 9.
    std::vector<char> again(4 * ((n + 2) / 3) + 1);
    ZyBase64::encode(out.data(), n, again.data(), static_cast<unsigned>(again.size()));
    std::vector<unsigned char> back(n + 4);
    if (ZyBase64::decode(again.data(), back.data(), static_cast<unsigned>(back.size())) != n ||
        std::memcmp(back.data(), out.data(), n) != 0)
        std::abort(); // what we wrote must read back
}

void strings(const std::uint8_t* data, std::size_t size)
{
    const CZyString utf8(reinterpret_cast<const char*>(data), static_cast<unsigned>(size));
    walkAgrees(utf8);
    // Leftover bytes are dropped: 11 bytes give two units. The copy below also avoids reading the
    // input through a misaligned pointer.
    std::vector<unsigned int> ucs4(size / 4);
    if (!ucs4.empty())
        std::memcpy(ucs4.data(), data, ucs4.size() * 4);
    CZyString a;
    a.fromUCS4Sequence(ucs4.data(), static_cast<unsigned>(ucs4.size()));
    walkAgrees(a);
    std::vector<unsigned short> ucs2(size / 2);
    if (!ucs2.empty())
        std::memcpy(ucs2.data(), data, ucs2.size() * 2);
    CZyString b;
    b.fromUCS2Sequence(ucs2.data(), static_cast<unsigned>(ucs2.size()));
    walkAgrees(b);
    CZyString c(utf8);
    // Joins two strings that came from different decoders; the combined count must still match the
    // walk.
    c.append(a);
    walkAgrees(c);
}

// Counts the characters delivered for one section and accepts every line.
struct Lines : CZyConfigFileParser::ICallback
{
    bool processLine(unsigned short, char* line) override
    {
        bytes += std::strlen(line);
        return true;
    }
    std::size_t bytes = 0;
};

void configFile(const std::uint8_t* data, std::size_t size)
{
    // Must stay alive until parse() is done, because the path refers to its open descriptor.
    const FuzzSupport::MemFile file(data, size);
    if (!file.ok())
        return;
    Lines a, b;
    CZyConfigFileParser parser;
    parser.addSectionCallback(CZyString("A"), 1, &a);
    parser.addSectionCallback(CZyString("SECTION"), 2, &b);
    parser.parse(CZyString(file.path()));
    // Terminators are not counted, so both sections together can reach at most the file's size.
    if (a.bytes + b.bytes > size)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // An empty input has no selector byte to read.
    if (size < 1)
        return 0;
    // The remainder maps every byte value to a reader: 6 picks Base64, 7 the strings, 8 the
    // configuration file.
    switch (data[0] % 3)
    {
    case 0:
        base64(data + 1, size - 1);
        break;
    case 1:
        strings(data + 1, size - 1);
        break;
    default:
        configFile(data + 1, size - 1);
        break;
    }
    return 0;
}
