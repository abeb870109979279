#ifndef SWDL_MODULES_SWDLCORECONNECTION_HPP
#define SWDL_MODULES_SWDLCORECONNECTION_HPP

// What the module handler and the object-status relay use of the master's
// connection to the slave of one processor core.
#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>

namespace SGSwdl
{
struct DataObject;
}

class ISwdlCoreConnection
{
public:
    virtual ~ISwdlCoreConnection() {}

    // A creation request to this core is unanswered: set by the two
    // creation requests, cleared when the slave answers one.
    virtual bool requestPending() const = 0;
    // The slave's stub is reachable.
    virtual bool connected() const = 0;
    // Each returns the request's sequence number, -1 when it cannot be sent.
    virtual tZyInt32 requestCreateDataObject(SGSwdl::DataObject const& object) = 0;
    virtual tZyInt32 requestCreateAndActivateDataObject(SGSwdl::DataObject const& object) = 0;
    virtual tZyInt32 requestActivateDataObject(tZyUInt32 objectId) = 0;
    virtual tZyInt32 requestDeleteDataObject(tZyUInt32 objectId) = 0;
    // "CORE_INTEL", "CORE_JACINTO", "CORE_OMAP".
    virtual CZyString getCoreName() const = 0;
};

#endif
