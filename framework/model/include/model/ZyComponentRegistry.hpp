#ifndef MODEL_ZYCOMPONENTREGISTRY_HPP
#define MODEL_ZYCOMPONENTREGISTRY_HPP

// The read-only view on the program's table of component interfaces, the
// import request and response of wildcard roles, and the serialisers of the
// plain service events. Every look-up searches from the last entry.
#include <model/ZyComponentAddress.hpp>
#include <model/ZyServiceEvents.hpp>

#include <corekit/ZyString.hpp>
#include <corekit/ZyVector.hpp>

#include <cstdint>

class CZyComponentRegistry
{
public:
    struct CZyEntry
    {
        char const* name; // "<role>.<interface>"; null: catches every look-up
        CZyComponentAddress address;
        std::int32_t creatorIndex;
        bool exported;
        bool imported;
        std::uint16_t major;
        std::uint16_t minor;
        bool loadOnNotification;
        bool toBeRegistered;
        bool useSenderThread;
        bool exportTCPIP;
    };

    CZyComponentRegistry() : mpEntries(nullptr), mCount(0) {}
    CZyComponentRegistry(CZyEntry const* entries, int count) : mpEntries(entries), mCount(count) {}
    ~CZyComponentRegistry() { mpEntries = nullptr; }
    CZyComponentRegistry(CZyComponentRegistry const&) = default;
    CZyComponentRegistry& operator=(CZyComponentRegistry const&) = default;

    CZyEntry const* getEntries() const { return mpEntries; }
    int getCount() const { return mCount; }

    static bool isExported(CZyComponentRegistry const& r, CZyComponentAddress const& a);
    static bool isImported(CZyComponentRegistry const& r, CZyComponentAddress const& a);
    static bool isToBeRegistered(CZyComponentRegistry const& r, CZyComponentAddress const& a);
    static bool isToBeLoadedOnNotification(CZyComponentRegistry const& r, CZyComponentAddress const& a);
    static bool doUseDSISenderThread(CZyComponentRegistry const& r, CZyComponentAddress const& a);
    static bool doExportTCPIP(CZyComponentRegistry const& r, CZyComponentAddress const& a);
    // Major in the high 16 bits, minor in the low 16 bits.
    static unsigned int getIfVersion(CZyComponentRegistry const& r, CZyComponentAddress const& a, bool& found);
    static int getCreatorNdx(CZyComponentRegistry const& r, CZyComponentAddress const& a);
    static char const* getComponentInterfaceName(CZyComponentRegistry const& r, CZyComponentAddress const& a);

    // Ends the process when the current component may not use the entry.
    static CZyComponentAddress const& findComponentAddress(CZyComponentRegistry const& r, char const* role,
                                                           char const* interfaceName);
    // By full name, without the access check and without a warning.
    static CZyComponentAddress const& findComponentAddressInternal(CZyComponentRegistry const& r, char const* fullName);
    static CZyComponentAddress const* loadComponent(CZyComponentRegistry const& r, char const* fullName);
    static bool loadComponentInternal(CZyComponentRegistry const& r, char const* role);
    static void getComponentIndices(CZyComponentRegistry const& r, TZyVector<int>& indices, char const* interfaceName,
                                    int creatorIndex);
    static void getAvailableRoles(CZyComponentRegistry const& r, CZyString const& interfaceName,
                                  TZyVector<CZyString>& roles);
    static CZyString generateComponentName(char const* role, char const* interfaceName);

private:
    // Index of the last entry holding the address, or -1.
    static int findEntry(CZyComponentRegistry const& r, CZyComponentAddress const& a);
    static int findName(CZyComponentRegistry const& r, char const* fullName);
    static void sendLoadRequest(CZyComponentAddress const& target);

    CZyEntry const* mpEntries;
    int mCount;
};

class CZyDSIImportRequest
{
public:
    CZyDSIImportRequest() {}
    explicit CZyDSIImportRequest(CZyString const& name) : mInterfaceName(name) {}
    CZyString mInterfaceName;
};

class CZyDSIImportRequestEvent : public CZyServiceRequestEvent
{
public:
    explicit CZyDSIImportRequestEvent(CZyServiceProxyInfo const& info,
                                      CZyDSIImportRequest const& request = CZyDSIImportRequest());
    void* castToPtr(CZyClassID const& id) override;
    CZyClassID const& getClassID() const override { return sClassID; }
    CZyDSIImportRequest const& getRequest() const { return mRequest; }
    static CZyClassID const sClassID;

private:
    CZyDSIImportRequest mRequest;
};

class CZyDSIImportResponse
{
public:
    CZyDSIImportResponse() {}
    CZyDSIImportResponse(CZyString const& name, CZyComponentAddress const& address)
        : mInterfaceName(name), mAddress(address)
    {
    }
    CZyString mInterfaceName;
    CZyComponentAddress mAddress;
};

class CZyDSIImportResponseEvent : public CZyServiceResponseEvent
{
public:
    explicit CZyDSIImportResponseEvent(CZyProxyAddress const& target,
                                       CZyDSIImportResponse const& response = CZyDSIImportResponse());
    void* castToPtr(CZyClassID const& id) override;
    CZyClassID const& getClassID() const override { return sClassID; }
    CZyDSIImportResponse const& getResponse() const { return mResponse; }
    static CZyClassID const sClassID;

private:
    CZyDSIImportResponse mResponse;
};

class CZyDSIIStream;
class CZyDSIOStream;

namespace ZyComponentEvents
{
void serializeServiceRequestEvent(IZyOStream& stream, CZyIPCEvent const& event);
void serializeServiceResponseEvent(IZyOStream& stream, CZyIPCEvent const& event);
CZyServiceRequestEvent* deserializeServiceRequestEvent(IZyIStream const& stream);
CZyServiceResponseEvent* deserializeServiceResponseEvent(IZyIStream const& stream);
void serializeComponentLoadNotificationEvent(IZyOStream& stream, CZyIPCEvent const& event);
CZyIPCEvent* deserializeComponentLoadNotificationEvent(IZyIStream const& stream);
// Over the transport's wire streams, without the event part.
void serializeServiceRequestEventDSI(CZyDSIOStream& stream, CZyIPCEvent const& event);
void serializeServiceResponseEventDSI(CZyDSIOStream& stream, CZyIPCEvent const& event);
} // namespace ZyComponentEvents

#endif
