#ifndef SWDL_LEAD_SWDLCONTROLSTUBIFHANDLER_HPP
#define SWDL_LEAD_SWDLCONTROLSTUBIFHANDLER_HPP

// The in-process control interface DSYSSwdlControl of FlashLead. It runs no
// update itself: every request it serves goes on to the ODX update service
// through the root's ODX handler, which brings the answers and attribute
// changes back here. A request that cannot go on is answered with the
// stub's error at once. Runs in the control root's thread.
#include <interfaces/DSYSSwdlControlStub.hpp>

#include <corekit/ZyTypes.hpp>

class CSwdlControlRoot;

class CSwdlControlStubIfHandler : public CDSYSSwdlControlStub
{
public:
    explicit CSwdlControlStubIfHandler(CSwdlControlRoot* root);
    ~CSwdlControlStubIfHandler() override;
    CSwdlControlStubIfHandler(CSwdlControlStubIfHandler const&) = delete;
    CSwdlControlStubIfHandler& operator=(CSwdlControlStubIfHandler const&) = delete;

    void requestStartUpdate(tZyUInt32 value) override;
    // content is not passed on.
    void requestStartUpdateWithContent(tZyUInt32 value, CZyBuffer const& content) override;
    void requestAbortUpdate() override;
    void requestUpdateInfo(tZyUInt32 value) override;
    void requestCheckDependencies(tZyUInt32 value) override;
    void requestFindUpdates() override;

    // The ODX service refused request odxRequest (0 to 2) of DSYSSwdlOdxfUpd:
    // the control client that waits for its answer gets the stub's error.
    void odxRequestFailed(tZyUInt32 odxRequest);

    // Set by the first request that is passed on; not the attribute.
    bool wasActive() const { return isActive != 0; }

private:
    // Passes the control request controlId on as ODX request odxRequest.
    void passOn(DSYSSwdlControl::UpdateIdEnum controlId, tZyUInt32 odxRequest, tZyUInt32 value);

    CSwdlControlRoot* mpRoot;
    tZyUInt8 isActive;
    // Which of the two start requests waits for the update result.
    DSYSSwdlControl::UpdateIdEnum mStartRequest;
};

#endif
