// The control interface: every request goes on to the ODX update service.
#include <swdl_lead/OdxfUpdIfHandler.hpp>
#include <swdl_lead/SwdlControlRoot.hpp>
#include <swdl_lead/SwdlControlStubIfHandler.hpp>

#include <corekit/ZyAssert.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

namespace
{
#define CS_SCOPE "SwdlControlRoot_CSwdlControlStubIfHandler"
CZyTraceScopeDef sStartDef(CS_SCOPE, "requestStartUpdate");
CZyTraceScopeDef sStartContentDef(CS_SCOPE, "requestStartUpdateWithContent");
CZyTraceScopeDef sAbortDef(CS_SCOPE, "requestAbortUpdate");
CZyTraceScopeDef sInfoDef(CS_SCOPE, "requestUpdateInfo");
CZyTraceScopeDef sDependenciesDef(CS_SCOPE, "requestCheckDependencies");
CZyTraceScopeDef sFindDef(CS_SCOPE, "requestFindUpdates");
CZyTraceScopeDef sActiveDef(CS_SCOPE, "isActive");
char const sSource[] = "CSwdlControlStubIfHandler";

// The assertion reports name these lines of the handler.
unsigned int const kAbortLine = 54;
unsigned int const kFindLine = 84;

// The ODX service's request ids.
tZyUInt32 const kOdxUpdate = 0;
tZyUInt32 const kOdxUpdateInfo = 1;
tZyUInt32 const kOdxCheckDependencies = 2;
} // namespace

CSwdlControlStubIfHandler::CSwdlControlStubIfHandler(CSwdlControlRoot* root)
    : CDSYSSwdlControlStub(), mpRoot(root), isActive(0), mStartRequest(DSYSSwdlControl::UPD_ID_requestStartUpdate)
{
}

CSwdlControlStubIfHandler::~CSwdlControlStubIfHandler() {}

void CSwdlControlStubIfHandler::requestStartUpdate(tZyUInt32 value)
{
    CZyTraceScope(sStartDef).sendFormattedMessage("[SWDL Control] requestStartUpdate(%u)", value);
    passOn(DSYSSwdlControl::UPD_ID_requestStartUpdate, kOdxUpdate, value);
}

void CSwdlControlStubIfHandler::requestStartUpdateWithContent(tZyUInt32 value, CZyBuffer const&)
{
    CZyTraceScope(sStartContentDef).sendFormattedMessage("[SWDL Control] requestStartUpdateWithContent(%u)", value);
    passOn(DSYSSwdlControl::UPD_ID_requestStartUpdateWithContent, kOdxUpdate, value);
}

void CSwdlControlStubIfHandler::requestAbortUpdate()
{
    CZyTraceScope(sAbortDef).sendWarning("[SWDL Control] requestAbortUpdate is not served");
    doAssert(kAbortLine, sSource, "void CSwdlControlRoot::requestAbortUpdate()");
}

void CSwdlControlStubIfHandler::requestUpdateInfo(tZyUInt32 value)
{
    CZyTraceScope(sInfoDef).sendFormattedMessage("[SWDL Control] requestUpdateInfo(%u)", value);
    passOn(DSYSSwdlControl::UPD_ID_requestUpdateInfo, kOdxUpdateInfo, value);
}

void CSwdlControlStubIfHandler::requestCheckDependencies(tZyUInt32 value)
{
    CZyTraceScope(sDependenciesDef).sendFormattedMessage("[SWDL Control] requestCheckDependencies(%u)", value);
    passOn(DSYSSwdlControl::UPD_ID_requestCheckDependencies, kOdxCheckDependencies, value);
}

void CSwdlControlStubIfHandler::requestFindUpdates()
{
    CZyTraceScope(sFindDef).sendWarning("[SWDL Control] requestFindUpdates is not served");
    doCheapAssert(kFindLine, sSource);
    // Its listener would wait for ever and every later call be busy.
    error(DSYSSwdlControl::UPD_ID_requestFindUpdates);
}

void CSwdlControlStubIfHandler::passOn(DSYSSwdlControl::UpdateIdEnum controlId, tZyUInt32 odxRequest, tZyUInt32 value)
{
    if (isActive == 0)
    {
        CZyTraceScope(sActiveDef).sendMessage("[SWDL Control] isActive");
    }
    isActive = 1;
    COdxfUpdIfHandler& odx = mpRoot->getOdxfUpdIfHandler();
    CDSYSSwdlOdxfUpdProxy* const proxy = odx.getProxy();
    int sequence = -1;
    if (proxy != nullptr)
    {
        switch (odxRequest)
        {
        case kOdxUpdate:
            mStartRequest = controlId;
            sequence = proxy->requestUpdate(odx, value);
            break;
        case kOdxUpdateInfo:
            sequence = proxy->requestUpdateInfo(odx, value);
            break;
        default:
            sequence = proxy->requestCheckDependencies(odx, value);
            break;
        }
    }
    if (sequence < 0)
    {
        // Not sent: the client would wait for ever.
        CZyTraceScope(sActiveDef)
            .sendFormattedError("[SWDL Control] request %u not sent to the ODX update service, answered with an error",
                                static_cast<unsigned>(controlId));
        error(controlId);
    }
}

void CSwdlControlStubIfHandler::odxRequestFailed(tZyUInt32 odxRequest)
{
    switch (odxRequest)
    {
    case kOdxUpdate:
        error(mStartRequest);
        break;
    case kOdxUpdateInfo:
        error(DSYSSwdlControl::UPD_ID_requestUpdateInfo);
        break;
    case kOdxCheckDependencies:
        error(DSYSSwdlControl::UPD_ID_requestCheckDependencies);
        break;
    default:
        break;
    }
}
