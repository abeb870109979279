// Component and proxy addresses and their 8-byte stream form.
#include <model/ZyComponentAddress.hpp>

#include <runtime/ZyThread.hpp>

#include <corekit/ZyIStream.hpp>
#include <corekit/ZyOStream.hpp>

#include <cstring>

namespace
{
void writeAddress(IZyOStream& stream, std::int32_t index, std::uint16_t contextId)
{
    unsigned char bytes[8] = {0};
    std::memcpy(bytes, &index, 4);
    std::memcpy(bytes + 4, &contextId, 2);
    stream.doWrite(bytes, sizeof bytes);
}

void readAddress(IZyIStream const& stream, std::int32_t& index, std::uint16_t& contextId)
{
    unsigned char bytes[8] = {0};
    if (stream.doRead(bytes, sizeof bytes) != sizeof bytes)
    {
        index = -1;
        contextId = CZyThread::INVALID_CONTEXT_ID;
        return;
    }
    std::memcpy(&index, bytes, 4);
    std::memcpy(&contextId, bytes + 4, 2);
}
} // namespace

SZyComponentAddress const CZyComponentAddress::sInvalidAddressInfo = {-1, 32767};
// Constant-initialised, so usable by other statics at load.
CZyComponentAddress const CZyComponentAddress::invalid(32767, -1);
SZyComponentAddress const CZyProxyAddress::sInvalidAddressInfo = {-1, 32767};
CZyProxyAddress const CZyProxyAddress::invalid;

CZyComponentAddress::CZyComponentAddress(IZyIStream const& stream) : CZyComponentAddress()
{
    stream >> *this;
}

bool CZyComponentAddress::operator>(CZyComponentAddress const& other) const
{
    if (mContextId != other.mContextId)
    {
        return mContextId > other.mContextId;
    }
    return mIndex > other.mIndex;
}

CZyProxyAddress::CZyProxyAddress(CZyWorkerThread const&) : mIndex(-1), mContextId(CZyThread::currentContextID()) {}

CZyProxyAddress::CZyProxyAddress(IZyIStream const& stream) : CZyProxyAddress()
{
    stream >> *this;
}

IZyOStream& operator<<(IZyOStream& stream, SZyComponentAddress const& address)
{
    writeAddress(stream, address.index, address.contextId);
    return stream;
}

IZyIStream const& operator>>(IZyIStream const& stream, SZyComponentAddress& address)
{
    readAddress(stream, address.index, address.contextId);
    return stream;
}

IZyOStream& operator<<(IZyOStream& stream, CZyComponentAddress const& address)
{
    writeAddress(stream, address.getIndex(), address.getContextID());
    return stream;
}

IZyIStream const& operator>>(IZyIStream const& stream, CZyComponentAddress& address)
{
    readAddress(stream, address.mIndex, address.mContextId);
    return stream;
}

IZyOStream& operator<<(IZyOStream& stream, CZyProxyAddress const& address)
{
    writeAddress(stream, address.getIndex(), address.getContextID());
    return stream;
}

IZyIStream const& operator>>(IZyIStream const& stream, CZyProxyAddress& address)
{
    readAddress(stream, address.mIndex, address.mContextId);
    return stream;
}
