#ifndef SWDL_LEAD_SWDLCOREIFHANDLER_HPP
#define SWDL_LEAD_SWDLCOREIFHANDLER_HPP

// The master's client of the SGSwdl server of one processor core: it sends
// the module handler's data objects, knows whether the slave is connected
// and whether a creation request is unanswered, and turns the slave's
// answers into calls on the diagnosis side. Runs in "RootThread".
#include <swdl_modules/SwdlCoreConnection.hpp>

#include <interfaces/SGSwdlClientBase.hpp>

#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>

class CSwdlControlRoot;

class CSwdlCoreIfHandler : public CSGSwdlClientBase, public ISwdlCoreConnection
{
public:
    // role: the slave's role without ".SGSwdl"; empty binds no slave.
    CSwdlCoreIfHandler(char const* role, CSwdlControlRoot* root, tZyUInt32 coreType);
    ~CSwdlCoreIfHandler() override;

    bool requestPending() const override { return mRequestPending; }
    bool connected() const override { return mConnected; }
    tZyInt32 requestCreateDataObject(SGSwdl::DataObject const& object) override;
    tZyInt32 requestCreateAndActivateDataObject(SGSwdl::DataObject const& object) override;
    tZyInt32 requestActivateDataObject(tZyUInt32 objectId) override;
    tZyInt32 requestDeleteDataObject(tZyUInt32 objectId) override;
    CZyString getCoreName() const override;

    // Opens a status session at the slave; the registration id.
    tZyUInt32 registerCurrentObjectStatus();
    void requestInitialize();
    // The module list was emptied: a creation refused earlier no longer
    // blocks the core, and the answers still to come belong to objects
    // that are gone; they are dropped.
    void forgetCreations();
    tZyUInt32 getCoreType() const { return mCoreType; }

    void requestInitializeFailed(ZyServices::ResultType result) override;
    void requestCreateDataObjectFailed(ZyServices::ResultType result) override;
    void requestCreateAndActivateDataObjectFailed(ZyServices::ResultType result) override;
    void responseDataObjectCreated(SGSwdl::DataObjectInfo const& info) override;
    void requestActivateDataObjectFailed(ZyServices::ResultType result) override;
    void requestWriteDataBlockFailed(ZyServices::ResultType result) override;
    void requestDeleteDataObjectFailed(ZyServices::ResultType result) override;
    void registerCurrentObjectStatusFailed(ZyServices::ResultType result) override;
    void informationCurrentObjectStatus(SGSwdl::DataObjectInfo const& info) override;
    void componentConnected(CZyProxyBase& proxy) override;
    void componentDisconnected(CZyProxyBase& proxy) override;

    // "CORE_INTEL", "CORE_JACINTO", "CORE_OMAP", else "Undefined Core Name".
    static char const* coreNameOf(tZyUInt32 coreType);

private:
    // Index of the diagnosis update control's tables: type - 1, 3 for none.
    tZyUInt32 coreIndex(int line) const;
    void addError(tZyUInt32 code);
    // Counts an answer to a creation; true when it belongs to a forgotten one.
    bool answerIsStale();

    CSwdlControlRoot* mRoot;
    bool mRequestPending;
    tZyUInt32 mCoreType;
    bool mConnected;
    tZyUInt32 mOutstanding; // creations sent and not answered
    tZyUInt32 mStale;       // of those, the ones forgotten
};

#endif
