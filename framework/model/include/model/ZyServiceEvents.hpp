#ifndef MODEL_ZYSERVICEEVENTS_HPP
#define MODEL_ZYSERVICEEVENTS_HPP

// Requests from a proxy to a stub, and responses, notifications and errors
// from a stub to a proxy. Both carry the 16-byte event information: first
// word, kind, update id, sequence number.
#include <model/ZyComponentEvent.hpp>
#include <model/ZyComponentLoadNotification.hpp>
#include <model/ZyProxyEvent.hpp>
#include <model/ZyServices.hpp>

#include <corekit/ZyVersion.hpp>

class CZyServiceRequestEvent : public CZyComponentEvent
{
public:
    // Kind REQUEST.
    CZyServiceRequestEvent(CZyServiceProxyInfo const& info, unsigned int updateId);
    // The fourth value becomes the first word.
    CZyServiceRequestEvent(CZyServiceProxyInfo const& info, ZyServices::RequestType kind, unsigned int updateId,
                           unsigned int firstWord);
    explicit CZyServiceRequestEvent(IZyIStream const& stream);
    // Only the event information; both addresses stay invalid.
    CZyServiceRequestEvent(IZyIStream const& stream, bool unused);

    void* castToPtr(CZyClassID const& id) override;
    CZyClassID const& getClassID() const override { return sClassID; }
    void writeToStream(IZyOStream& stream, bool withComponentPart) const override;
    void readFromStream(IZyIStream const& stream) override;

    std::uint32_t getFirstWord() const { return mInfo[0]; }
    ZyServices::RequestType getRequestType() const { return static_cast<ZyServices::RequestType>(mInfo[1]); }
    std::uint32_t getUpdateId() const { return mInfo[2]; }
    std::uint32_t getRequestSequenceNumber() const { return mInfo[3]; }
    void setRequestSequenceNumber(std::uint32_t sequence) { mInfo[3] = sequence; }

    static CZyServiceRequestEvent* factoryFunction(IZyIStream const& stream);
    static CZyClassID const sClassID;

protected:
    std::uint32_t mInfo[4];
};

class CZyServiceResponseEvent : public CZyProxyEvent
{
public:
    CZyServiceResponseEvent(CZyProxyAddress const& target, ZyServices::ResultType result, unsigned int updateId);
    // Everything of other, for another proxy.
    CZyServiceResponseEvent(CZyProxyAddress const& target, CZyServiceResponseEvent const& other);
    explicit CZyServiceResponseEvent(IZyIStream const& stream);
    CZyServiceResponseEvent(IZyIStream const& stream, bool unused);

    void* castToPtr(CZyClassID const& id) override;
    CZyClassID const& getClassID() const override { return sClassID; }
    virtual CZyServiceResponseEvent* clone(CZyProxyAddress const& target) const;
    void writeToStream(IZyOStream& stream, bool withProxyPart) const override;
    void readFromStream(IZyIStream const& stream) override;
    void readEventInfo(IZyIStream const& stream);

    void setImplVersion(CZyVersion const& version) { mVersion = version; }
    CZyVersion const& getImplVersion() const { return mVersion; }
    void skipDeletion() const;

    std::uint32_t getFirstWord() const { return mInfo[0]; }
    ZyServices::ResultType getResultType() const { return static_cast<ZyServices::ResultType>(mInfo[1]); }
    std::uint32_t getUpdateId() const { return mInfo[2]; }
    std::uint32_t getResponseSequenceNumber() const { return mInfo[3]; }
    void setResponseSequenceNumber(std::uint32_t sequence) { mInfo[3] = sequence; }
    std::uint32_t getErrorValue() const { return mErrorValue; }
    void setErrorValue(std::uint32_t value) { mErrorValue = value; }

    static CZyServiceResponseEvent* factoryFunction(IZyIStream const& stream);
    static CZyClassID const sClassID;

protected:
    std::uint32_t mInfo[4];
    std::uint32_t mErrorValue;
    CZyVersion mVersion;
};

#endif
