// The buffer readers of the containers under fuzzing. The first byte picks
// the reader, the rest is the buffer. Whatever a reader accepts must write
// back exactly the number of bytes its getDataSize names.
#include <sqlstore_values/DmsQuery.hpp>
#include <sqlstore_values/DmsRecordset.hpp>

#include <cstdint>
#include <cstdlib>

namespace
{
// Aborts instead of using assert, so the check also holds in builds with NDEBUG and the fuzzer
// sees a crash.
void check(bool condition)
{
    if (!condition)
    {
        std::abort();
    }
}

template <class Impl> void checkSize(Impl const* impl)
{
    CZyByteStream out;
    check(impl->serializeToByteStream(out));
    check(out.getLength() == static_cast<unsigned int>(impl->getDataSize()));
}

// A handle still null after reading means nothing was accepted, so there is no size to check.
template <class Handle> void readHandle(CZyBuffer const& buffer)
{
    CZyByteStream in(buffer);
    Handle handle;
    in >> handle;
    if (!handle.isNull())
    {
        checkSize(handle.get());
    }
}

// create returns an object the caller owns. It is checked whatever the buffer held: even after
// broken input the object must write as many bytes as it announces.
template <class Impl> void readBuffer(CZyBuffer const& buffer)
{
    Impl* const impl = Impl::create(buffer);
    checkSize(impl);
    delete impl;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    // The shift binds tighter than the comparison, so the upper limit is 1048576 bytes. At least
    // one byte is needed to pick the reader.
    if (size < 1u || size > 1u << 20)
    {
        return 0;
    }
    CZyBuffer buffer(static_cast<unsigned int>(size - 1u));
    buffer.copyTo(data + 1, static_cast<unsigned int>(size - 1u), 0u);
    // The remainder gives every byte value a reader: 200 picks case 8, and 23 gives 11, the
    // default.
    switch (data[0] % 12u)
    {
    case 0:
        readBuffer<CDmsQueryVectorImpl>(buffer);
        break;
    case 1:
        readBuffer<CDmsQueryImpl>(buffer);
        break;
    case 2:
        readBuffer<CDmsVarMapImpl>(buffer);
        break;
    case 3:
        readBuffer<CDmsVarRowImpl>(buffer);
        break;
    case 4:
        readBuffer<CDmsVarTableImpl>(buffer);
        break;
    case 5:
        readBuffer<CDmsRecordsetImpl>(buffer);
        break;
    case 6:
    {
        tDmsTypeMap types;
        CDmsConverter::convertBufferToTypeMap(buffer, types);
        // The read's result is ignored on purpose of the check: entries kept from a broken buffer
        // must write back too. Three entries make 29 bytes.
        check(CDmsConverter::convertTypeMapToBuffer(types).getSize() == 5u + 8u * types.size());
        break;
    }
    case 7:
    {
        TZyVector<CZyString> names;
        CDmsConverter::convertBufferToStringVector(buffer, names);
        break;
    }
    case 8:
        readHandle<CDmsQueryVector>(buffer);
        break;
    case 9:
        readHandle<CDmsQuery>(buffer);
        break;
    case 10:
        readHandle<CDmsVarTable>(buffer);
        break;
    default:
        readHandle<CDmsRecordset>(buffer);
        break;
    }
    return 0;
}
