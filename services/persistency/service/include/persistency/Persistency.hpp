#ifndef PERSISTENCY_PERSISTENCY_HPP
#define PERSISTENCY_PERSISTENCY_HPP

// The handlers of the clients' interface: each traces its request, checks at
// most one argument, and hands the request to a process on the scheduler.
#include <persistency/PersStubWrapper.hpp>

#include <vector>

class CIntfGate;
class CScheduler;

class CPersistency : public CPersStubWrapper
{
public:
    static constexpr char const* kBuildId = "DMBUILDID:PERSISTENCY:6";

    CPersistency(CScheduler* scheduler, CIntfGate* gate);
    ~CPersistency() override;

    // A store under an operation id of no login (sent before the login's
    // answer) is refused: such a store has no answer to carry an error, so
    // the caller's next flush answers the failure instead of success.
    void processEvent(CZyComponentEvent const& event) override;
    using CPersStubWrapper::processEvent;

    void registerLogin(CZyString const& applicationName, CZyString const& interfaceName) override;
    void registerLoginWithRelease(CZyString const& applicationName, CZyString const& interfaceName) override;
    void unregisterLogin(int sessionId) override;
    void unregisterLoginWithRelease(int sessionId) override;
    void requestStoreData(tZyUInt32 operationId, tZyInt32 scope, DSYSPersistency::tPacks const& packs) override;
    void requestFlush(tZyUInt32 operationId, tZyUInt32 flushId, tZyInt32 scope) override;
    void requestImportProfile(tZyUInt32 operationId, tZyInt32 scope, DSYSPersistency::tPacks const& packs,
                              tZyUInt8 profile) override;
    void requestExportProfile(tZyUInt32 operationId, tZyUInt8 profile) override;
    void requestCloseExtraProfile(tZyUInt32 operationId, tZyInt32 scope, DSYSPersistency::tPacks const& packs) override;
    void requestOpenExtraProfile(tZyUInt32 operationId, tZyUInt8 profile) override;

private:
    void login(char const* what, CZyString const& applicationName, CZyString const& interfaceName, bool release);
    void logout(char const* what, int sessionId);

    CScheduler* mScheduler;
    CIntfGate* mGate;
    // The callers whose store was refused since their last flush.
    std::vector<CZyProxyAddress> mRefusedStores;
};

#endif
