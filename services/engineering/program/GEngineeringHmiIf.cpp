/*
 * Sits between the HMI's stub interface and the App side. An incoming request is traced and handed
 * to mForward, which calls the App object directly to enter a view or change the root menu, and
 * goes through impl() to leave or update a view. In the other direction, setters and send methods
 * trace first and then call the base stub. The root menu is held on both sides, so both are set
 * together.
 */
#include "GEngineeringHmiIf.hpp"

#include "GEngineeringAppIf.hpp"

#include <techmenu/EngLineSink.hpp>
#include <techmenu/EngTraceForm.hpp>

#include <model/ZyComponentMux.hpp>

#include <tapclient/ZyTraceScopeDef.hpp>

namespace
{
CZyTraceScopeDef sRequest("sys_data_engineering_CGEngineeringHmiIf", "request");
CZyTraceScopeDef sUpdate("sys_data_engineering_CGEngineeringHmiIf", "update");
CZyTraceScopeDef sResponse("sys_data_engineering_CGEngineeringHmiIf", "response");
CZyTraceScopeDef sInformation("sys_data_engineering_CGEngineeringHmiIf", "information");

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
} // namespace

// Runs while CGEngineeringHmiIf is still initialising its members: the stub base is ready, so its
// setters work here, but the constructor body has not run. The App object must already be
// complete.
CGEngineeringHmiForward::CGEngineeringHmiForward(CGEngineeringHmiIf& hmi, CGEngineeringAppIf& app)
    : mHmi(hmi), mApp(app)
{
    mHmi.setRootMenu(DSYSEngineeringTypes::MENU_ZYAS);
    mApp.setRootMenu(DSYSEngineeringTypes::MENU_ZYAS);
    mHmi.setDebugMode(mApp.getDebugMode());
    // No view is open at the start, so currentView begins as invalid instead of as an empty path.
    mHmi.error(DSYSEngineeringHmi::UPD_ID_currentView);
}

void CGEngineeringHmiForward::requestEnterView(int id)
{
    mApp.requestRequestEnterView(static_cast<DSYSEngineeringTypes::ViewId>(id));
}

void CGEngineeringHmiForward::exitView(int id)
{
    mApp.impl().exitView(id);
}

void CGEngineeringHmiForward::hmiUpdateView(int id, DSYSEngineeringTypes::GuiContainerVector const& containers)
{
    mApp.impl().hmiUpdateView(id, containers);
}

// The App side goes first: on a switch from menu 1 to 2 with a view open, the HMI sees currentView
// turn invalid before rootMenu reads 2.
void CGEngineeringHmiForward::switchMenu(int menu)
{
    mApp.setRootMenu(menu);
    mHmi.setRootMenu(menu);
}

// app must not be null, as it is dereferenced before the body runs.
CGEngineeringHmiIf::CGEngineeringHmiIf(CGEngineeringAppIf* app) : mpApp(app), mForward(*this, *app)
{
    CZyComponentMux::setInterfaceRegistration(static_cast<unsigned>(getComponentAddress().getIndex()), true);
}

CGEngineeringHmiIf::~CGEngineeringHmiIf() {}

void CGEngineeringHmiIf::requestEnterView(DSYSEngineeringTypes::ViewId viewId)
{
    EngTrace::message(sRequest, ">> requestEnterView : %d", static_cast<int>(viewId));
    mForward.requestEnterView(static_cast<int>(viewId));
}

void CGEngineeringHmiIf::exitView(DSYSEngineeringTypes::ViewId viewId)
{
    EngTrace::message(sRequest, ">> exitView : %s", EngTraceForm::viewIdName(static_cast<int>(viewId)).c_str());
    mForward.exitView(static_cast<int>(viewId));
}

void CGEngineeringHmiIf::HmiUpdateView(DSYSEngineeringTypes::ViewId viewId,
                                       DSYSEngineeringTypes::GuiContainerVector const& containers)
{
    EngTrace::message(sRequest, ">> HmiUpdateView : %d", static_cast<int>(viewId));
    mForward.hmiUpdateView(static_cast<int>(viewId), containers);
}

void CGEngineeringHmiIf::switchMenu(DSYSEngineeringTypes::MenuId menu)
{
    EngTrace::message(sRequest, ">> switchMenu : %s", EngTraceForm::menuIdName(static_cast<int>(menu)).c_str());
    mForward.switchMenu(static_cast<int>(menu));
}

void CGEngineeringHmiIf::setDebugMode(bool value)
{
    EngTrace::message(sUpdate, "<< debugMode : %s", EngTraceForm::boolText(value));
    CDSYSEngineeringHmiStub::setDebugMode(value);
}

// Drops a repeat only while the attribute is valid. After error() for currentView, setting the
// same path again, say /d/one, still goes out, because the state is tested as well as the text.
void CGEngineeringHmiIf::setCurrentView(CZyString const& value)
{
    if (mStates[1] == ZyServices::DATA_STATE_VALID && mCurrentView == value)
    {
        return;
    }
    // A string without a buffer is traced as empty text, since %s needs a non-null pointer.
    EngTrace::message(sUpdate, "<< currentView : %s", value.getBuffer() != nullptr ? value.getBuffer() : "");
    CDSYSEngineeringHmiStub::setCurrentView(value);
}

void CGEngineeringHmiIf::setRootMenu(tZyInt32 value)
{
    // Setting 1 while a valid 1 is held ends here, with neither trace nor update; on a switchMenu
    // request the App side has already been called by then.
    if (mStates[2] == ZyServices::DATA_STATE_VALID && mRootMenu == value)
    {
        return;
    }
    EngTrace::message(sUpdate, "<< rootMenu : %s", EngTraceForm::menuIdName(value).c_str());
    CDSYSEngineeringHmiStub::setRootMenu(value);
}

void CGEngineeringHmiIf::error(DSYSEngineeringHmi::UpdateIdEnum id)
{
    EngTrace::message(sUpdate, "<< error(%s)", updateIdName(static_cast<unsigned>(id)));
    CDSYSEngineeringHmiStub::error(id);
}

void CGEngineeringHmiIf::sendEnterView(DSYSEngineeringTypes::View const& view)
{
    EngTrace::message(sResponse, "<< enterView:");
    EngTrace::lines(sResponse, EngTraceForm::view(view));
    enterView(view);
}

void CGEngineeringHmiIf::sendUpdateView(int id, DSYSEngineeringTypes::GuiContainerVector const& containers)
{
    EngTrace::message(sInformation, "<< updateView : %d", id);
    EngTrace::lines(sInformation, EngTraceForm::widgets(containers));
    updateView(static_cast<DSYSEngineeringTypes::ViewId>(id), containers);
}
