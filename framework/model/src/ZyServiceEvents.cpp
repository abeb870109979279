// Service request and response events and their stream forms.
#include <model/ZyServiceEvents.hpp>
#include <model/ZyComponentLoadNotification.hpp>

#include <runtime/ZyDispatcher.hpp>

#include <corekit/ZyIStream.hpp>
#include <corekit/ZyOStream.hpp>

#include <cstring>

// Carries service requests and responses as events and turns them into stream form and back. Both
// classes keep a block of four words, with the request or result kind in the second and the update
// id in the third. A request is that block alone after the base part; a response can be followed
// by an error value or a version, and its reader decides from the block what comes next.
CZyClassID const CZyServiceRequestEvent::sClassID("CZyServiceRequestEvent");
CZyClassID const CZyServiceResponseEvent::sClassID("CZyServiceResponseEvent");

namespace
{
// Writer and reader both ask this function whether four more bytes follow, so a result added here
// changes the stream form on both ends at once.
bool hasErrorValue(std::uint32_t result)
{
    return result == ZyServices::RESULT_INVALID || result == ZyServices::RESULT_DATA_INVALID ||
           result == ZyServices::RESULT_REQUEST_ERROR;
}

// The version follows only when its id was answered with good data; an error result for the same
// id carries an error value instead.
bool hasVersion(std::uint32_t result, std::uint32_t updateId)
{
    return updateId == ZyServices::UPDATE_ID_IMPL_VERSION && result == ZyServices::RESULT_DATA_OK;
}
} // namespace

// ---- request ----

CZyServiceRequestEvent::CZyServiceRequestEvent(CZyServiceProxyInfo const& info, unsigned int updateId)
    : CZyComponentEvent(info.getProxyAddress(), info.getStubAddress()), mInfo{0, ZyServices::REQUEST, updateId, 0}
{
}

// firstWord goes in front of kind in the block although it comes last among the parameters.
CZyServiceRequestEvent::CZyServiceRequestEvent(CZyServiceProxyInfo const& info, ZyServices::RequestType kind,
                                               unsigned int updateId, unsigned int firstWord)
    : CZyComponentEvent(info.getProxyAddress(), info.getStubAddress()), mInfo{firstWord, kind, updateId, 0}
{
}

// The base class constructor has to consume its part first, as writeToStream puts it ahead of the
// block.
CZyServiceRequestEvent::CZyServiceRequestEvent(IZyIStream const& stream) : CZyComponentEvent(stream), mInfo{0, 0, 0, 0}
{
    stream.doRead(mInfo, sizeof mInfo);
}

// Reads the block only, which fits a stream written with withComponentPart false. The bool has no
// value to pass; it just selects this overload.
CZyServiceRequestEvent::CZyServiceRequestEvent(IZyIStream const& stream, bool) : mInfo{0, 0, 0, 0}
{
    stream.doRead(mInfo, sizeof mInfo);
}

// A foreign id is handed up to the base class, so a cast to one of the base types is answered
// there.
void* CZyServiceRequestEvent::castToPtr(CZyClassID const& id)
{
    return id == sClassID ? this : CZyComponentEvent::castToPtr(id);
}

void CZyServiceRequestEvent::writeToStream(IZyOStream& stream, bool withComponentPart) const
{
    if (withComponentPart)
    {
        CZyComponentEvent::writeToStream(stream, true);
    }
    stream.doWrite(mInfo, sizeof mInfo);
}

void CZyServiceRequestEvent::readFromStream(IZyIStream const& stream)
{
    CZyComponentEvent::readFromStream(stream);
    // Cleared first because the object may hold an earlier request; words that doRead does not
    // fill then read as 0 and not as old data.
    std::memset(mInfo, 0, sizeof mInfo);
    stream.doRead(mInfo, sizeof mInfo);
}

CZyServiceRequestEvent* CZyServiceRequestEvent::factoryFunction(IZyIStream const& stream)
{
    return new CZyServiceRequestEvent(stream);
}

// ---- response ----

CZyServiceResponseEvent::CZyServiceResponseEvent(CZyProxyAddress const& target, ZyServices::ResultType result,
                                                 unsigned int updateId)
    : CZyProxyEvent(target), mInfo{0, result, updateId, 0}, mErrorValue(0), mVersion(0, 0, 0)
{
}

// Copies the payload but takes the address from target, so clone can direct the same response to
// another proxy.
CZyServiceResponseEvent::CZyServiceResponseEvent(CZyProxyAddress const& target, CZyServiceResponseEvent const& other)
    : CZyProxyEvent(target), mInfo{other.mInfo[0], other.mInfo[1], other.mInfo[2], other.mInfo[3]},
      mErrorValue(other.mErrorValue), mVersion(other.mVersion)
{
}

CZyServiceResponseEvent::CZyServiceResponseEvent(IZyIStream const& stream)
    : CZyProxyEvent(stream), mInfo{0, 0, 0, 0}, mErrorValue(0), mVersion(0, 0, 0)
{
    readEventInfo(stream);
}

CZyServiceResponseEvent::CZyServiceResponseEvent(IZyIStream const& stream, bool)
    : mInfo{0, 0, 0, 0}, mErrorValue(0), mVersion(0, 0, 0)
{
    readEventInfo(stream);
}

void* CZyServiceResponseEvent::castToPtr(CZyClassID const& id)
{
    return id == sClassID ? this : CZyProxyEvent::castToPtr(id);
}

CZyServiceResponseEvent* CZyServiceResponseEvent::clone(CZyProxyAddress const& target) const
{
    return new CZyServiceResponseEvent(target, *this);
}

// Mirrors writeToStream: block, error value, version. The block has to come first because it tells
// whether the other two are present.
void CZyServiceResponseEvent::readEventInfo(IZyIStream const& stream)
{
    std::memset(mInfo, 0, sizeof mInfo);
    mVersion = CZyVersion(0, 0, 0);
    stream.doRead(mInfo, sizeof mInfo);
    if (hasErrorValue(mInfo[1]))
    {
        mErrorValue = 0;
        stream.doRead(&mErrorValue, 4);
    }
    else
    {
        // The stream holds no error value for this result, so a fixed one replaces whatever an
        // earlier read left.
        mErrorValue = 0x7FFFFFFFu;
    }
    if (hasVersion(mInfo[1], mInfo[2]))
    {
        // Eight bytes are read but only six are used, because the writer adds a zero as fourth
        // number: version 2.1.3 travels as 2, 1, 3, 0. Leaving the last two unread would shift
        // whatever follows in the stream.
        unsigned char bytes[8] = {0};
        stream.doRead(bytes, sizeof bytes);
        std::uint16_t v[3];
        // The numbers are taken as they lie in memory; no byte order is converted here.
        std::memcpy(v, bytes, 6);
        mVersion = CZyVersion(v[0], v[1], v[2]);
    }
}

void CZyServiceResponseEvent::writeToStream(IZyOStream& stream, bool withProxyPart) const
{
    if (withProxyPart)
    {
        CZyProxyEvent::writeToStream(stream, true);
    }
    stream.doWrite(mInfo, sizeof mInfo);
    if (hasErrorValue(mInfo[1]))
    {
        stream.doWrite(&mErrorValue, 4);
    }
    if (hasVersion(mInfo[1], mInfo[2]))
    {
        std::uint16_t const v[4] = {mVersion.getMajor(), mVersion.getMinor(), mVersion.getPatch(), 0};
        stream.doWrite(v, sizeof v);
    }
}

void CZyServiceResponseEvent::readFromStream(IZyIStream const& stream)
{
    CZyProxyEvent::readFromStream(stream);
    readEventInfo(stream);
}

// The mark goes to the current dispatcher and not into the event, so the call matters only while a
// dispatcher is active; with none it has no effect.
void CZyServiceResponseEvent::skipDeletion() const
{
    CZyDispatcher* const dispatcher = CZyDispatcher::current();
    if (dispatcher != nullptr)
    {
        dispatcher->setSkipDeletion();
    }
}

CZyServiceResponseEvent* CZyServiceResponseEvent::factoryFunction(IZyIStream const& stream)
{
    // The new event belongs to the caller.
    return new CZyServiceResponseEvent(stream);
}
