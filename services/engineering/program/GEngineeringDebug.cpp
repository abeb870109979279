// The debug commands: each reads its parameter in the trace client's
// command thread and hands the command to the service thread.
#include "GEngineeringDebug.hpp"

#include <tapclient/ZyTraceCallbackDef.hpp>

#include <runtime/ZyThread.hpp>

#include <corekit/ZyString.hpp>

#include <atomic>

namespace
{
using ZyTraceCallbackType::INTEGER;
using ZyTraceCallbackType::STRING;

// Written by setEngDebugTarget and read in the trace client's thread, hence atomic.
// CURRENT_CONTEXT_ID serves as the mark for "no service thread yet".
std::atomic<unsigned short> sTarget{CZyThread::CURRENT_CONTEXT_ID};

// Returns 0 when the event was handed over and -1 when there is no target or sending failed. A 0
// doesn't say that the command succeeded, as it runs later in the service thread.
int send(int command, int value, std::string const& text = std::string())
{
    // Loaded once, so that the value checked is also the one used for sending.
    unsigned short const target = sTarget.load();
    if (target == CZyThread::CURRENT_CONTEXT_ID)
    {
        return -1;
    }
    return (new CEngDebugCommandEvent(command, value, text))->send(target) ? 0 : -1;
}

int getIfStatus(int)
{
    return send(CEngDebugCommandEvent::GET_IF_STATUS, 0);
}
int dumpTree(int menu)
{
    return send(CEngDebugCommandEvent::DUMP_TREE, menu);
}
int dumpTreeWithLeaves(int menu)
{
    return send(CEngDebugCommandEvent::DUMP_TREE_WITH_LEAVES, menu);
}
int enterAllDynamicViews(int menu)
{
    return send(CEngDebugCommandEvent::ENTER_ALL_DYNAMIC_VIEWS, menu);
}
// Declared ahead because gRegisterDef needs its address, while its body needs gRegisterDef and
// gRegisterPath.
int registerDynamicView(int);
int enterView(int id)
{
    return send(CEngDebugCommandEvent::ENTER_VIEW, id);
}
int exitView(int id)
{
    return send(CEngDebugCommandEvent::EXIT_VIEW, id);
}
int hmiRequestEnterView(int id)
{
    return send(CEngDebugCommandEvent::HMI_REQUEST_ENTER_VIEW, id);
}
// Counts menus differently from the dump commands: 1 is the maker menu here, but dumpTree(1) dumps
// the customer menu.
int hmiRequestSwitchMenu(int menu)
{
    return send(CEngDebugCommandEvent::HMI_REQUEST_SWITCH_MENU, menu);
}

// These objects are built at program start in the order written, so each definition has to stand
// before the parameter that refers to it. A command called before setEngDebugTarget returns -1.
CZyTraceCallbackDef gStatusDef(&getIfStatus, "Engineering_App_getIfStatus",
                               "Writes the attribute values of DSYSEngineeringApp");
CZyTraceCallbackDef gDumpDef(&dumpTree, "Engineering_App_dumpTree", "Dumps a menu tree (0 maker, other customer)");
CZyTraceCallbackParam gDumpMenu(gDumpDef, "RootMenu", INTEGER);
CZyTraceCallbackDef gDumpLeavesDef(&dumpTreeWithLeaves, "Engineering_App_dumpTreeWithLeaves",
                                   "Dumps a menu tree with the collected widgets of its views");
CZyTraceCallbackParam gDumpLeavesMenu(gDumpLeavesDef, "RootMenu", INTEGER);
CZyTraceCallbackDef gEnterAllDef(&enterAllDynamicViews, "Engineering_App_enterAllDynamicViews",
                                 "Asks every dynamic view of a menu for its widgets");
CZyTraceCallbackParam gEnterAllMenu(gEnterAllDef, "RootMenu", INTEGER);
CZyTraceCallbackDef gRegisterDef(&registerDynamicView, "Engineering_App_registerDynamicView",
                                 "Adds a dynamic view without a client to the maker menu");
CZyTraceCallbackParam gRegisterPath(gRegisterDef, "MenuPath", STRING);
CZyTraceCallbackDef gEnterDef(&enterView, "Engineering_App_enterView", "Enters a view as the HMI does");
CZyTraceCallbackParam gEnterId(gEnterDef, "ViewId", INTEGER);
CZyTraceCallbackDef gExitDef(&exitView, "Engineering_App_exitView", "0 leaves the current view, other values the menu");
CZyTraceCallbackParam gExitId(gExitDef, "ViewId", INTEGER);
CZyTraceCallbackDef gHmiEnterDef(&hmiRequestEnterView, "Engineering_HMI_requestEnterView",
                                 "Sends requestEnterView to DSYSEngineeringHmi");
CZyTraceCallbackParam gHmiEnterId(gHmiEnterDef, "ViewId", INTEGER);
CZyTraceCallbackDef gHmiSwitchDef(&hmiRequestSwitchMenu, "Engineering_HMI_requestSwitchMenu",
                                  "Sends switchMenu to DSYSEngineeringHmi (1 maker, 2 customer menu)");
CZyTraceCallbackParam gHmiSwitchMenu(gHmiSwitchDef, "MenuId", INTEGER);

// The string parameter isn't passed as an argument, so it is fetched through the definition; the
// int is ignored.
int registerDynamicView(int)
{
    CZyString path;
    // The null check is needed because send() takes a std::string, which can't be built from a
    // null pointer.
    if (!gRegisterDef.getString(gRegisterPath, path) || path.getBuffer() == nullptr)
    {
        return -1;
    }
    return send(CEngDebugCommandEvent::REGISTER_DYNAMIC_VIEW, 0, path.getBuffer());
}
} // namespace

// Opens the way for the commands once the service thread's context is known. Passing
// CURRENT_CONTEXT_ID closes it again, and send() then returns -1.
void setEngDebugTarget(unsigned short contextId)
{
    sTarget.store(contextId);
}
