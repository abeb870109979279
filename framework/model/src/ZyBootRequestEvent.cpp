#include <model/ZyBootRequestEvent.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyIStream.hpp>
#include <corekit/ZyOStream.hpp>

CZyClassID const CZyBootRequestEvent::sClassID("CZyBootRequestEvent");

namespace
{
CZyString const& emptyText()
{
    static CZyString const empty;
    return empty;
}
} // namespace

CZyBootParameter::CZyBootParameter(std::uint32_t restartCount, unsigned int reserve)
    : mArguments(static_cast<int>(reserve < 1024u ? reserve : 1024u)), mRestartCount(restartCount)
{
}

CZyBootParameter::CZyBootParameter(CZyBootParameter const& other)
    : mArguments(other.mArguments), mRestartCount(other.mRestartCount)
{
}

CZyBootParameter& CZyBootParameter::operator=(CZyBootParameter const& other)
{
    mArguments = other.mArguments;
    mRestartCount = other.mRestartCount;
    return *this;
}

CZyBootParameter::~CZyBootParameter() {}

void CZyBootParameter::addCmdLineArg(char const* text)
{
    if (text != nullptr)
    {
        mArguments.push_back(CZyString(text));
    }
}

CZyString const& CZyBootParameter::getArgument(unsigned int index) const
{
    if (index >= mArguments.size())
    {
        doAssert(__LINE__, "CZyBootParameter", "argument index out of range");
        return emptyText();
    }
    return mArguments[index];
}

IZyOStream& operator<<(IZyOStream& stream, CZyBootParameter const& parameter)
{
    stream << static_cast<std::uint32_t>(parameter.mArguments.size());
    for (CZyString const& argument : parameter.mArguments)
    {
        stream << argument;
    }
    return stream << parameter.mRestartCount;
}

IZyIStream const& operator>>(IZyIStream const& stream, CZyBootParameter& parameter)
{
    std::uint32_t count = 0;
    stream >> count;
    parameter.mArguments.clear();
    // Every argument takes at least its 4-byte length: a count the stream
    // cannot hold is corrupt, not a size to allocate.
    if (count > IZyIStream::sMaxReadLength / 4u || !stream.checkReadLength(count * 4u))
    {
        stream.setReadFailed();
        return stream;
    }
    parameter.mArguments.resize(static_cast<int>(count));
    for (std::uint32_t i = 0; i < count && !stream.isReadFailed(); ++i)
    {
        stream >> parameter.mArguments[i];
    }
    stream >> parameter.mRestartCount;
    return stream;
}

// ---- event ----

CZyBootRequestEvent::CZyBootRequestEvent(CZyComponentAddress const& root, std::uint32_t restartCount,
                                         unsigned int reserve)
    : mTargetContextId(root.getContextID()), mParameter(restartCount, reserve)
{
    mCreatorComponentIndex = static_cast<std::uint32_t>(root.getIndex());
}

CZyBootRequestEvent::CZyBootRequestEvent(IZyIStream const& stream) : CZyIPCEvent(stream), mTargetContextId(32767)
{
    stream >> mTargetContextId >> mParameter;
}

CZyBootRequestEvent* CZyBootRequestEvent::createEvent(IZyIStream const& stream)
{
    return new CZyBootRequestEvent(stream);
}

void* CZyBootRequestEvent::castToPtr(CZyClassID const& id)
{
    return id == sClassID ? this : CZyIPCEvent::castToPtr(id);
}

bool CZyBootRequestEvent::send()
{
    return CZyEvent::send(mTargetContextId);
}

void CZyBootRequestEvent::dispatchSelf(CZyDispatcher& dispatcher) const
{
    CZyIPCEvent::dispatchSelf(dispatcher);
    deliverEvent(dispatcher, sClassID, &deliverFunc);
}

void CZyBootRequestEvent::writeToStream(IZyOStream& stream, bool withEventInfo) const
{
    CZyIPCEvent::writeToStream(stream, withEventInfo);
    stream << mTargetContextId << mParameter;
}

void CZyBootRequestEvent::readFromStream(IZyIStream const& stream)
{
    CZyIPCEvent::readFromStream(stream);
    stream >> mTargetContextId >> mParameter;
}

bool CZyBootRequestEvent::addListener(IZyBootRequestEventConsumer& consumer)
{
    return CZyEvent::addListener(sClassID, consumer);
}

bool CZyBootRequestEvent::removeListener(IZyBootRequestEventConsumer const& consumer)
{
    return CZyEvent::removeListener(sClassID, consumer);
}

void CZyBootRequestEvent::deliverFunc(CZyEvent const& event, IZyEventConsumer& consumer)
{
    static_cast<IZyBootRequestEventConsumer&>(consumer).processEvent(static_cast<CZyBootRequestEvent const&>(event));
}
