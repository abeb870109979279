// Fuzz target of the socket IPC's telegram reader. The first byte gives the
// size of the reads the stream arrives in (1 to 256 bytes); every telegram
// the parser hands on is decoded into a message as the socket IPC does. A
// refused length resets the parser, as a new connection would.
#include <most/GSipcTelegram.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace
{
class CDecodingSink : public IGSipcTelegramSink
{
public:
    void onTelegram(tZyUInt8 const* bytes, tZyUInt32 length) override
    {
        std::unique_ptr<DSYSMOSTTypes::MessageType> const message(sipc::decode(bytes, length));
        (void)message;
    }
};
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    std::size_t const chunk = std::size_t(data[0]) + 1;
    CDecodingSink sink;
    CGSipcTelegramParser parser(sink);
    for (std::size_t at = 1; at < size;)
    {
        std::size_t const n = std::min(chunk, size - at);
        if (!parser.parse(data + at, n))
            parser.reset();
        at += n;
    }
    return 0;
}
