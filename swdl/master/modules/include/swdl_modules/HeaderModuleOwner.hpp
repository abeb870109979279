#ifndef SWDL_MODULES_HEADERMODULEOWNER_HPP
#define SWDL_MODULES_HEADERMODULEOWNER_HPP

// What the module handler and the object-status relay reach of the control
// root: the core connections, the error list, the module handler and the
// diagnosis handler's callbacks. All calls come in the root's thread.
#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>

class CErrorMgr;
class CHeaderModuleHandler;
class ISwdlCoreConnection;

class IHeaderModuleOwner
{
public:
    // Core types.
    enum
    {
        CORE_INTEL = 1,
        CORE_JACINTO = 2,
        CORE_OMAP = 3
    };

    virtual ~IHeaderModuleOwner() {}

    // The connection of a core type (1 to 3).
    virtual ISwdlCoreConnection* getCoreIfHandler(tZyUInt32 coreType) = 0;
    virtual CErrorMgr& getErrorMgr() = 0;
    virtual CHeaderModuleHandler& getHeaderModuleHandler() = 0;

    // The diagnosis handler: bytes of a finished module, the end of the
    // current condition's modules, the current execution condition, an
    // error the module handler recorded, and whether a diagnosis session runs.
    virtual void addDeliveredBytes(tZyUInt32 count) = 0;
    virtual void reportModuleListEmpty() = 0;
    virtual void setExecutionCondition(CZyString const& condition) = 0;
    virtual CZyString getExecutionCondition() const = 0;
    virtual void moduleHandlerErrorOccured() = 0;
    virtual bool isSessionActive() const = 0;
    // Called by the error list after each addition, inside the code that
    // added the error.
    virtual void errorAdded() {}
};

#endif
