#include "GEngineeringAppIf.hpp"

#include "GEngineeringHmiIf.hpp"

#include <techmenu/EngLineSink.hpp>
#include <techmenu/EngTraceForm.hpp>

#include <interfaces/DSYSEngineeringHmiProxy.hpp>
#include <model/ZyComponentMux.hpp>
#include <runtime/ZyThread.hpp>

#include <tapclient/ZyTraceScopeDef.hpp>

#include <corekit/ZyAssert.hpp>

#include <utility>
#include <vector>

namespace
{
CZyTraceScopeDef sRequest("sys_data_engineering_CGEngineeringAppIf", "request");
CZyTraceScopeDef sUpdate("sys_data_engineering_CGEngineeringAppIf", "update");
CZyTraceScopeDef sResponse("sys_data_engineering_CGEngineeringAppIf", "response");
CZyTraceScopeDef sInformation("sys_data_engineering_CGEngineeringAppIf", "information");
CZyTraceScopeDef sImplDebug("sys_data_engineering_CGEngineeringAppImpl", "debug");

CGEngineeringAppIf* spInstance = nullptr;

std::string text(CZyString const& s)
{
    return s.getBuffer() != nullptr ? s.getBuffer() : "";
}

char const* updateIdName(unsigned id)
{
    switch (id)
    {
    case 0xC0000000u:
        return "UPD_ID_debugMode";
    case 0xC0000001u:
        return "UPD_ID_currentView";
    case 0xC0000002u:
        return "UPD_ID_rootMenu";
    default:
        return "UPD_ID_???";
    }
}

// The HMI commands' proxy: a command given before it is connected waits
// for the connect, holding one reference to the proxy until then.
class CHmiConnectListener : public IZyProxyConnectListener
{
public:
    void send(CDSYSEngineeringHmiProxy& proxy, int command, int value)
    {
        if (proxy.isConnected())
        {
            deliver(proxy, command, value);
            proxy.freeProxy(*this);
            return;
        }
        mPending.push_back(std::make_pair(command, value));
        if (mpHeld == nullptr)
        {
            mpHeld = &proxy;
        }
        else
        {
            proxy.freeProxy(*this);
        }
    }

    void componentConnected(CZyProxyBase&) override
    {
        if (mpHeld == nullptr)
        {
            return;
        }
        CDSYSEngineeringHmiProxy* const proxy = mpHeld;
        mpHeld = nullptr;
        std::vector<std::pair<int, int>> pending;
        pending.swap(mPending);
        for (std::pair<int, int> const& c : pending)
        {
            deliver(*proxy, c.first, c.second);
        }
        proxy->freeProxy(*this);
    }
    void componentDisconnected(CZyProxyBase&) override {}

private:
    static void deliver(CDSYSEngineeringHmiProxy& proxy, int command, int value)
    {
        if (command == CEngDebugCommandEvent::HMI_REQUEST_ENTER_VIEW)
        {
            proxy.requestEnterView(static_cast<DSYSEngineeringTypes::ViewId>(value));
        }
        else
        {
            proxy.switchMenu(static_cast<DSYSEngineeringTypes::MenuId>(value));
        }
    }

    CDSYSEngineeringHmiProxy* mpHeld = nullptr;
    std::vector<std::pair<int, int>> mPending;
};
} // namespace

CZyClassID const CEngDebugCommandEvent::sClassID("CEngDebugCommandEvent");

CGEngineeringAppIf::CGEngineeringAppIf(CGEngineeringCfgHolder const& config) : mpHmi(nullptr), mImpl(*this, config)
{
    CZyComponentMux::setInterfaceRegistration(static_cast<unsigned>(getComponentAddress().getIndex()), true);
    spInstance = this;
    CEngDebugCommandEvent::addListener(*this);
    setEngDebugTarget(CZyThread::currentContextID());
}

CGEngineeringAppIf::~CGEngineeringAppIf()
{
    setEngDebugTarget(CZyThread::CURRENT_CONTEXT_ID);
    CEngDebugCommandEvent::removeListener(*this);
    if (spInstance == this)
    {
        spInstance = nullptr;
    }
}

CGEngineeringAppIf* CGEngineeringAppIf::instance()
{
    return spInstance;
}

void CGEngineeringAppIf::requestResponseEnterView(DSYSEngineeringTypes::View const& view)
{
    EngTrace::message(sRequest, ">> responseEnterView");
    EngTrace::lines(sRequest, EngTraceForm::view(view));
    mImpl.responseEnterView(view);
}

void CGEngineeringAppIf::requestRegisterDynamicView(CZyString const& path)
{
    EngTrace::message(sRequest, ">> registerDynamicView : %s", text(path).c_str());
    mImpl.registerDynamicView(text(path), getCurrentSession());
}

void CGEngineeringAppIf::requestRegisterStaticView(CZyString const& path, DSYSEngineeringTypes::View const& view)
{
    EngTrace::message(sRequest, ">> registerStaticView : %s, %s", text(path).c_str(), text(view.name).c_str());
    mImpl.registerStaticView(text(path), view);
}

void CGEngineeringAppIf::requestUnregisterDynamicView(int sessionId)
{
    EngTrace::message(sRequest, ">> unregisterDynamicView : %d", sessionId);
    mImpl.unregisterDynamicView(sessionId);
}

void CGEngineeringAppIf::requestRequestEnterView(DSYSEngineeringTypes::ViewId viewId)
{
    EngTrace::message(sRequest, ">> requestEnterView : %d", static_cast<int>(viewId));
    mImpl.enterView(static_cast<int>(viewId));
}

void CGEngineeringAppIf::requestUpdateView(DSYSEngineeringTypes::ViewId viewId,
                                           DSYSEngineeringTypes::GuiContainerVector const& containers)
{
    EngTrace::message(sRequest, ">> updateView : %d", static_cast<int>(viewId));
    EngTrace::lines(sRequest, EngTraceForm::widgets(containers));
    mImpl.updateView(static_cast<int>(viewId), containers);
}

void CGEngineeringAppIf::setDebugMode(bool value)
{
    EngTrace::message(sUpdate, "<< debugMode : %s", EngTraceForm::boolText(value));
    CDSYSEngineeringAppStub::setDebugMode(value);
    if (mpHmi != nullptr)
    {
        mpHmi->setDebugMode(value);
    }
}

void CGEngineeringAppIf::setCurrentView(CZyString const& value)
{
    if (isCurrentViewValid() && mCurrentView == value)
    {
        return;
    }
    EngTrace::message(sUpdate, "<< currentView : %s", text(value).c_str());
    CDSYSEngineeringAppStub::setCurrentView(value);
    if (mpHmi != nullptr)
    {
        mpHmi->setCurrentView(value);
    }
}

void CGEngineeringAppIf::setRootMenu(tZyInt32 value)
{
    if (!mImpl.switchMenu(static_cast<int>(value)))
    {
        return;
    }
    EngTrace::message(sUpdate, "<< rootMenu : %s", EngTraceForm::menuIdName(value).c_str());
    CDSYSEngineeringAppStub::setRootMenu(value);
}

void CGEngineeringAppIf::error(DSYSEngineeringApp::UpdateIdEnum id)
{
    EngTrace::message(sUpdate, "<< error(%s)", updateIdName(static_cast<unsigned>(id)));
    CDSYSEngineeringAppStub::error(id);
    if (id == DSYSEngineeringApp::UPD_ID_currentView && mpHmi != nullptr)
    {
        mpHmi->error(DSYSEngineeringHmi::UPD_ID_currentView);
    }
}

void CGEngineeringAppIf::sendRegisterDynamicView(int session, int id, std::string const& path,
                                                 std::string const& menuPaths)
{
    EngTrace::message(sResponse, "<< registerDynamicView : %d, %s, %s", id, path.c_str(), menuPaths.c_str());
    addActiveSession(session);
    responseRegisterDynamicView(static_cast<DSYSEngineeringTypes::ViewId>(id), CZyString(path.c_str()),
                                CZyString(menuPaths.c_str()));
    clearActiveSessions();
}

void CGEngineeringAppIf::sendRequestEnterView(int id)
{
    EngTrace::message(sInformation, "<< requestEnterView : %d", id);
    addActiveSession(CGEngineeringAppImpl::sessionOf(id));
    responseRequestEnterView(static_cast<DSYSEngineeringTypes::ViewId>(id));
    clearActiveSessions();
}

void CGEngineeringAppIf::sendExitView(int id)
{
    EngTrace::message(sInformation, "<< exitView : %d", id);
    addActiveSession(CGEngineeringAppImpl::sessionOf(id));
    responseExitView(static_cast<DSYSEngineeringTypes::ViewId>(id));
    clearActiveSessions();
}

void CGEngineeringAppIf::sendUpdateView(int id, DSYSEngineeringTypes::GuiContainerVector const& containers)
{
    EngTrace::message(sInformation, "<< updateView : %d", id);
    EngTrace::lines(sInformation, EngTraceForm::widgets(containers));
    addActiveSession(CGEngineeringAppImpl::sessionOf(id));
    responseUpdateView(static_cast<DSYSEngineeringTypes::ViewId>(id), containers);
    clearActiveSessions();
}

void CGEngineeringAppIf::sendEnterViewToHmi(DSYSEngineeringTypes::View const& view)
{
    if (mpHmi != nullptr)
    {
        mpHmi->sendEnterView(view);
    }
}

void CGEngineeringAppIf::sendUpdateViewToHmi(int id, DSYSEngineeringTypes::GuiContainerVector const& containers)
{
    if (mpHmi != nullptr)
    {
        mpHmi->sendUpdateView(id, containers);
    }
}

void CGEngineeringAppIf::processEvent(CEngDebugCommandEvent const& event)
{
    switch (event.mCommand)
    {
    case CEngDebugCommandEvent::GET_IF_STATUS:
        getIfStatus();
        break;
    case CEngDebugCommandEvent::DUMP_TREE:
        mImpl.dumpTree(event.mValue, false);
        break;
    case CEngDebugCommandEvent::DUMP_TREE_WITH_LEAVES:
        mImpl.dumpTree(event.mValue, true);
        break;
    case CEngDebugCommandEvent::ENTER_ALL_DYNAMIC_VIEWS:
        mImpl.enterAllDynamicViews(event.mValue);
        break;
    case CEngDebugCommandEvent::REGISTER_DYNAMIC_VIEW:
        mImpl.registerDebugDynamicView(event.mText);
        break;
    case CEngDebugCommandEvent::ENTER_VIEW:
        mImpl.enterView(event.mValue);
        break;
    case CEngDebugCommandEvent::EXIT_VIEW:
        mImpl.exitView(event.mValue == 0 ? static_cast<int>(DSYSEngineeringTypes::VIEW_CURRENT)
                                         : static_cast<int>(DSYSEngineeringTypes::VIEW_ROOT));
        break;
    case CEngDebugCommandEvent::HMI_REQUEST_ENTER_VIEW:
    case CEngDebugCommandEvent::HMI_REQUEST_SWITCH_MENU:
        hmiCommand(event.mCommand, event.mValue);
        break;
    default:
        break;
    }
}

void CGEngineeringAppIf::getIfStatus()
{
    if (isDebugModeValid())
    {
        EngTrace::message(sImplDebug, "<< degbugMode: %s", EngTraceForm::boolText(mDebugMode));
    }
    else
    {
        EngTrace::message(sImplDebug, "<< invalid debugMode");
    }
    if (isCurrentViewValid())
    {
        EngTrace::message(sImplDebug, "<< currentView: %s", text(mCurrentView).c_str());
    }
    else
    {
        EngTrace::message(sImplDebug, "<< invalid currentView");
    }
    if (isRootMenuValid())
    {
        EngTrace::message(sImplDebug, "<< rootMenu: %s", EngTraceForm::menuIdName(mRootMenu).c_str());
    }
    else
    {
        EngTrace::message(sImplDebug, "<< invalid rootMenu");
    }
}

void CGEngineeringAppIf::hmiCommand(int command, int value)
{
    // The role is looked up once and kept.
    static CZyString sRole;
    static bool sFound = false;
    static CHmiConnectListener sListener;
    if (!sFound)
    {
        TZyVector<CZyString> roles;
        CDSYSEngineeringHmiProxy::getAvailableRoles(roles);
        if (roles.size() == 0)
        {
            EngTrace::error(sImplDebug, "No DSYSEngineeringHmi component available");
            return;
        }
        if (roles.size() > 1)
        {
            EngTrace::warning(sImplDebug,
                              "More DSYSEngineeringHmi components available taking the fist found component");
        }
        sRole = roles[0];
        sFound = true;
    }
    CDSYSEngineeringHmiProxy* const proxy = CDSYSEngineeringHmiProxy::createProxy(sRole.getBuffer(), sListener);
    if (proxy == nullptr)
    {
        EngTrace::error(sImplDebug, "No DSYSEngineeringHmi component available");
        return;
    }
    sListener.send(*proxy, command, value);
}
