// Fuzz target of the payload serializers: arbitrary bytes are decoded as
// each nested shape of the test interface. A read either fails (-1) or
// consumes exactly what it reports, never more than the input; ASan
// watches every access. A decoded value is written again, no longer than
// it was read.
#include <someip/Logger.hpp>
#include <someip/SomeIPMessage.hpp>
#include <someip/test/PayloadShapes.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

using namespace someip_test;

namespace
{

// Decodes the input placed offset bytes into the payload.
template <class Ser, class T> void decodeAs(const std::uint8_t* data, std::size_t size, unsigned int offset)
{
    std::vector<unsigned char> bytes(SomeIP::HEADER_SIZE + offset + size, 0x5A);
    if (size)
        std::memcpy(bytes.data() + SomeIP::HEADER_SIZE + offset, data, size);
    SomeIP::CSomeIPMessage in(bytes.data(), static_cast<unsigned int>(bytes.size()));
    CSomeIPIStream& is = in.getPayLoadIStream();
    if (offset && is.read(nullptr, offset) != offset)
        std::abort();
    T value{};
    const int read = Ser::deserialize(is, value);
    if (read == -1)
        return;
    if (read < 0 || static_cast<std::size_t>(read) > size ||
        in.getBytesRead() != SomeIP::HEADER_SIZE + offset + static_cast<unsigned int>(read))
        std::abort();
    SomeIP::CSomeIPMessage out;
    const int wrote = Ser::serialize(out.getPayLoadOStream(), value);
    if (wrote < 0 || wrote > read)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Statements are composed (the debug ones too); without a world they go nowhere.
    SomeIP::CLogger::init(std::cerr, 3);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    decodeAs<TestStructSer, TestStruct>(data, size, 0);
    decodeAs<TestUnionSer, TestUnion>(data, size, 0);
    decodeAs<ExtendedDatatypesSer, std::vector<ExtendedUnion>>(data, size, 0);
    decodeAs<ExtendedDatatypes16Ser, std::vector<ExtendedUnion>>(data, size, 0);
    // 8-bit fields beyond byte 255 of the message.
    decodeAs<ExtendedDatatypes8Ser, std::vector<ExtendedUnion>>(data, size, 0);
    decodeAs<ExtendedDatatypes8Ser, std::vector<ExtendedUnion>>(data, size, 300);
    decodeAs<TStringSerializer<EUTF16, 64>, std::string>(data, size, 0);
    decodeAs<Utf16Var, std::string>(data, size, 0);
    decodeAs<VarArray<VarArray<U8>>, std::vector<std::vector<uint8_t>>>(data, size, 0);
    return 0;
}
