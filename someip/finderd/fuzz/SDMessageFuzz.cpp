// Fuzz target of the SD payload reader: the input is one payload. The reader
// consumes no more than the bytes given (or refuses with -1); entries it
// hands out, written back, read again as the same entries.
#include <finderd/SDMessage.hpp>

#include <someip/SomeIPBuffer.hpp>

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace SomeIPSD;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 0x10000)
        return 0;
    CSomeIPBuffer in(const_cast<unsigned char*>(data), static_cast<unsigned int>(size));
    CSomeIPIStream is(in, 0);
    std::vector<CSDEntry> good, bad;
    uint8_t flags = 0;
    const int n = CSDMessageSerializer::deserialize(is, good, bad, flags);
    if (n < -1 || (n >= 0 && static_cast<std::size_t>(n) > size) || (n == -1 && (!good.empty() || !bad.empty())))
        std::abort();
    CSomeIPBuffer out;
    CSomeIPOStream os(out, 0);
    const int written = CSDMessageSerializer::serialize(os, good, flags);
    if (written < 0)
        return 0;
    CSomeIPBuffer again(out.data(), static_cast<unsigned int>(written));
    CSomeIPIStream is2(again, 0);
    std::vector<CSDEntry> good2, bad2;
    uint8_t flags2 = 0;
    if (CSDMessageSerializer::deserialize(is2, good2, bad2, flags2) != written || flags2 != flags || !bad2.empty() ||
        good2.size() != good.size())
        std::abort();
    for (std::size_t i = 0; i < good.size(); ++i)
        if (good[i] != good2[i] || good[i].mOptions.size() != good2[i].mOptions.size())
            std::abort();
    return 0;
}
