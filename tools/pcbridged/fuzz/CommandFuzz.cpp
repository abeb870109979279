// Fuzz target of the command service's request parser: the input is a
// connection's bytes, parsed request after request as the service does.
#include <pcbridged/PcBridgeProto.hpp>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace pcbridge;
    char const* text = reinterpret_cast<char const*>(data);
    std::size_t pos = 0;
    while (pos < size)
    {
        CommandRequest r;
        std::size_t used = 0;
        if (parseCommandRequest(text + pos, size - pos, &r, &used) != CommandParse::OK || used == 0 ||
            used > size - pos)
        {
            break;
        }
        pos += used;
    }
    return 0;
}
