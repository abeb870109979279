/*
 * Fills two menu trees from static and dynamic registrations and moves the HMI through one of
 * them. The first registration starts the reading of the configuration; until its event arrives
 * registrations wait in a queue, which processEvent works off in order, and later ones go straight
 * into the trees. Navigation lives in mpRoot, mpCurrent, mpAdHoc and mShown: a request moves
 * mpCurrent, then the view is built and sent, or it is asked from a client whose answer comes back
 * through responseEnterView. Registering and unregistering views end in refreshHmi, so that a
 * shown menu follows the tree.
 */
#include "GEngineeringAppImpl.hpp"

#include "GEngineeringAppIf.hpp"

#include <techmenu/EngLineSink.hpp>

#include <runtime/ZyJobExecutor.hpp>

#include <tapclient/ZyTraceScopeDef.hpp>

#include <corekit/ZyPath.hpp>

#include <climits>
#include <cstdint>

namespace
{
CZyTraceScopeDef sRequest("sys_data_engineering_CGEngineeringAppImpl", "request");
CZyTraceScopeDef sResponse("sys_data_engineering_CGEngineeringAppImpl", "response");
CZyTraceScopeDef sDebug("sys_data_engineering_CGEngineeringAppImpl", "debug");

using DSYSEngineeringTypes::GuiContainerVector;
using DSYSEngineeringTypes::View;

int const kViewRoot = DSYSEngineeringTypes::VIEW_ROOT;
int const kViewCurrent = DSYSEngineeringTypes::VIEW_CURRENT;
// The id that session 101 would have, as -99 - 101 = -200.
int const kDebugDynamicId = -200;

// "/" + the path as requested, canonified; empty when it is no menu path
// (invalid, the root, or beyond the tree's limits).
std::string menuPath(std::string const& requested)
{
    // The canonified form is what gets checked and returned, not the request: "a/b" is looked at
    // as "/a/b".
    CZyPath path(CZyString(("/" + requested).c_str()));
    path.canonify();
    if (!path.isValid() || path.isRoot())
    {
        return std::string();
    }
    std::string const canon = path.c_str();
    return CGViewTree::isAcceptablePath(canon) ? canon : std::string();
}

// Counts the containers with tag 1, the ones whose viewReference refreshHmi compares with the
// children of the current node.
int countReferences(View const& view)
{
    int n = 0;
    for (std::size_t i = 0; i < view.containers.size(); ++i)
    {
        if (view.containers[i].tag == 1)
        {
            ++n;
        }
    }
    return n;
}

bool hasChildWithId(CGViewTree const& node, int id)
{
    for (std::size_t i = 0; i < node.childCount(); ++i)
    {
        if (node.child(i)->getId() == id)
        {
            return true;
        }
    }
    return false;
}

// Every dynamic node below node, children before their parent.
void collectDynamic(CGViewTree& node, std::vector<int>& ids)
{
    for (std::size_t i = 0; i < node.childCount(); ++i)
    {
        collectDynamic(*node.child(i), ids);
    }
    if (node.getKind() == CGViewTree::KIND_DYNAMIC)
    {
        ids.push_back(node.getId());
    }
}
} // namespace

// error() on currentView is the sign used here for "no menu entered". Debug mode starts switched
// on, which lets moveToView accept ad-hoc entries until it is switched off.
CGEngineeringAppImpl::CGEngineeringAppImpl(CGEngineeringAppIf& app, CGEngineeringCfgHolder const& config)
    : mApp(app), mConfig(config), mpRoot(nullptr), mpCurrent(nullptr), mpAdHoc(nullptr), mState(STATE_UNLOADED),
      mCollect(false)
{
    mZyas.setName("/");
    mCustomer.setName("/");
    mZyas.setViewRequester(this);
    mCustomer.setViewRequester(this);
    CEngineeringCfgReadEvent::addListener(*this);
    mApp.setDebugMode(true);
    mApp.error(DSYSEngineeringApp::UPD_ID_currentView);
}

// The listener goes first, so that no read event is taken by an object on its way out. The
// executor exists only once a registration has started the read job.
CGEngineeringAppImpl::~CGEngineeringAppImpl()
{
    CEngineeringCfgReadEvent::removeListener(*this);
    if (mpExecutor)
    {
        mpExecutor->stop();
    }
}

// Knows two steps, Unloaded to ReadConfig and ReadConfig to FullyOperable, and ignores every other
// request. So each early registration may call it: the first starts the job, the next ones find
// ReadConfig and start none.
void CGEngineeringAppImpl::triggerState(int to)
{
    if (to == STATE_READ_CONFIG && mState == STATE_UNLOADED)
    {
        EngTrace::message(sDebug, "CGEngineeringAppImpl::triggerState Unloaded->ReadConfig");
        mState = STATE_READ_CONFIG;
        if (!mpExecutor)
        {
            mpExecutor.reset(new CZyJobExecutor("EngineeringFileIOWorkerThread", true));
        }
        mpExecutor->execute(new CCfgReadJob(mConfig.getPath()), 127);
    }
    else if (to == STATE_FULLY_OPERABLE && mState == STATE_READ_CONFIG)
    {
        EngTrace::message(sDebug, "CGEngineeringAppImpl::triggerState ReadConfig->FullyOperable");
        mState = STATE_FULLY_OPERABLE;
        // The state never goes back, so no second read job follows and the worker can end here.
        mpExecutor->stop();
    }
}

void CGEngineeringAppImpl::registerStaticView(std::string const& path, View const& view)
{
    if (menuPath(path).empty())
    {
        EngTrace::error(sRequest, "ZYAS Menu: %s  error in path specification", path.c_str());
        return;
    }
    if (mState == STATE_FULLY_OPERABLE)
    {
        enterStatic(menuPath(path), view);
        return;
    }
    // Id 0 marks a static entry, because isDynamicId(0) is false; processEvent chooses by that.
    // The path is stored as requested and canonified again when the entry is taken out.
    mPending.push_back({path, 0, view});
    triggerState(STATE_READ_CONFIG);
}

// Turns the session into a view id and enters or queues the view. A bad path is answered with id
// -1 and "failure" unless the session is -1, which stands for nobody to answer.
void CGEngineeringAppImpl::registerDynamicView(std::string const& path, int session)
{
    if (menuPath(path).empty())
    {
        EngTrace::error(sRequest, "ZYAS Menu: %s  error in path specification", path.c_str());
        if (session != -1)
        {
            mApp.sendRegisterDynamicView(session, -1, "failure", "failure");
        }
        return;
    }
    // Computed in 64 bits because large sessions would overflow an int: session 5 gives -104,
    // session 2147483549 gives -2147483648, the last that fits, and 2147483550 is refused.
    std::int64_t const wide = -99 - static_cast<std::int64_t>(session);
    if (session == -1 || wide < INT_MIN)
    {
        EngTrace::error(sRequest, "View registration failure");
        return;
    }
    int const id = static_cast<int>(wide);
    if (mState == STATE_FULLY_OPERABLE)
    {
        enterDynamic(path, id);
        return;
    }
    mPending.push_back({path, id, View()});
    triggerState(STATE_READ_CONFIG);
}

// addNode tells three cases apart: null for not added, another node when the path is taken, and
// node itself on success. Callers must go on with the returned pointer, since doConfiguration has
// the last word on whether the view is available.
CGViewTree* CGEngineeringAppImpl::addConfigured(CGCfgTree& tree, std::string const& path, CGViewTree* node)
{
    CGViewTree* const there = CGViewTree::addNode(tree, path, node);
    if (there == nullptr)
    {
        return nullptr;
    }
    if (there != node)
    {
        EngTrace::error(sRequest, "A node %s is already existing and can not be replaced with the new one",
                        path.c_str());
        return nullptr;
    }
    return tree.doConfiguration(node);
}

// Expects a path that menuPath has accepted. Each tree gets a node of its own, because the
// configuration may disable the view in one menu and keep it in the other.
void CGEngineeringAppImpl::enterStatic(std::string const& path, View const& view)
{
    CGViewTree* const zyas = addConfigured(mZyas, path, new CGStaticViewNode(std::string(), view));
    if (zyas != nullptr)
    {
        EngTrace::message(sRequest, "ZYAS Menu: menu %s registered", zyas->getPath().c_str());
    }
    else
    {
        EngTrace::message(sRequest, "ZYAS Menu: menu %s registered but not available because disabled in configuration",
                          path.c_str());
    }
    CGViewTree* const customer = addConfigured(mCustomer, path, new CGStaticViewNode(std::string(), view));
    if (customer != nullptr)
    {
        EngTrace::message(sRequest, "Customer Menu: menu %s registered", customer->getPath().c_str());
    }
    else
    {
        EngTrace::message(sRequest,
                          "Customer Menu: menu %s registered but not available because disabled in configuration",
                          path.c_str());
    }
    refreshHmi();
}

// Enters the view in both trees under one id and answers the session once for both. Takes the path
// as requested, because the answer repeats it in that form while the trees use the canonified one.
void CGEngineeringAppImpl::enterDynamic(std::string const& requested, int id)
{
    std::string const path = menuPath(requested);
    std::string paths[2];
    CGCfgTree* const trees[2] = {&mZyas, &mCustomer};
    for (int t = 0; t < 2; ++t)
    {
        CGViewTree* node = addConfigured(*trees[t], path, new CGDynamicViewNode(std::string(), id));
        // A node whose client can't be recorded is taken out again; otherwise the menu would offer
        // a view that findDynamicClient doesn't find. Its path then stays empty, as for a disabled
        // view.
        if (node != nullptr && !trees[t]->addDynamicClient(id, node))
        {
            CGViewTree::removeNode(node);
            node = nullptr;
        }
        if (node != nullptr)
        {
            paths[t] = node->getPath();
        }
    }
    if (!paths[0].empty())
    {
        EngTrace::message(sRequest, "ZYAS Menu: menu %s registered", paths[0].c_str());
    }
    else
    {
        EngTrace::message(sRequest,
                          "ZYAS Menu: menu %s registered but not available because disabled in configuration or menu "
                          "colision",
                          path.c_str());
    }
    if (!paths[1].empty())
    {
        EngTrace::message(sRequest, "Customer Menu: menu %s registered", paths[1].c_str());
    }
    else
    {
        EngTrace::message(sRequest,
                          "Customer Menu: menu %s registered but not available because disabled in configuration  or "
                          "menu colision",
                          path.c_str());
    }
    EngTrace::message(sRequest, "View registration successful (ViewId=%d)", id);
    // The last argument joins both paths with a colon, and a menu without the view leaves its half
    // empty: "/a/b:" means the first tree only, ":" neither. The id is valid in all these cases.
    mApp.sendRegisterDynamicView(sessionOf(id), id, requested, paths[0] + ":" + paths[1]);
    refreshHmi();
}

void CGEngineeringAppImpl::processEvent(CEngineeringCfgReadEvent const& event)
{
    // Accepts one event, in ReadConfig; a later one would split the configuration into trees
    // already in use.
    if (mState != STATE_READ_CONFIG)
    {
        return;
    }
    // Has to come before the queue is worked off, as addConfigured applies the configuration to
    // each node it adds.
    GCfgSplit::split(event, mConfig.getPath(), mDocument, mZyas, mCustomer);
    while (!mPending.empty())
    {
        // Copied before the erase, which would leave a reference to the front entry pointing at
        // something else.
        SPending const entry = mPending.front();
        mPending.erase(mPending.begin());
        if (isDynamicId(entry.id))
        {
            enterDynamic(entry.path, entry.id);
        }
        else
        {
            enterStatic(menuPath(entry.path), entry.view);
        }
    }
    // Last, so that the state turns operable only when the queue is empty and no later
    // registration can overtake a waiting one.
    triggerState(STATE_FULLY_OPERABLE);
}

// Before the configuration is there, this just drops the waiting entry. Afterwards the view's node
// in each tree gives way to a plain menu node of the same name, and the navigation pointers are
// moved off the old node.
void CGEngineeringAppImpl::unregisterDynamicView(int session)
{
    std::int64_t const wide = -99 - static_cast<std::int64_t>(session);
    if (wide < INT_MIN)
    {
        return;
    }
    int const id = static_cast<int>(wide);
    if (mState != STATE_FULLY_OPERABLE)
    {
        for (std::size_t i = 0; i < mPending.size(); ++i)
        {
            if (mPending[i].id == id)
            {
                mPending.erase(mPending.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
        return;
    }
    CGCfgTree* const trees[2] = {&mZyas, &mCustomer};
    for (CGCfgTree* tree : trees)
    {
        CGViewTree* const node = tree->findDynamicClient(id);
        if (node == nullptr)
        {
            continue;
        }
        // Compared and read before replaceNode, since neither the pointer nor its path may be used
        // after the node has been replaced.
        bool const adHoc = node == mpAdHoc;
        bool const wasCurrent = node == mpCurrent || adHoc;
        std::string const currentPath = wasCurrent ? node->getPath() : std::string();
        CGViewTree* const menu = new CGViewTree(node->getName());
        tree->removeDynamicClient(id);
        CGViewTree::replaceNode(node, menu);
        if (adHoc)
        {
            // Entered without a menu above it: with it the menu goes.
            mpAdHoc = nullptr;
            mpCurrent = nullptr;
        }
        else if (wasCurrent)
        {
            // Looks up what now stands at the old path, so the HMI stays where it was. If nothing
            // is found there, the menu counts as left.
            mpCurrent = mpRoot != nullptr ? CGViewTree::findByPath(*mpRoot, currentPath) : nullptr;
        }
        if (wasCurrent && mpCurrent == nullptr)
        {
            mApp.error(DSYSEngineeringApp::UPD_ID_currentView);
        }
        refreshHmi();
    }
}

// Changes mpCurrent only when it returns true, so a refused request leaves the HMI where it is.
// With no menu entered it accepts the root, or a dynamic view directly in debug mode; inside a
// menu it accepts the current view or a direct child.
bool CGEngineeringAppImpl::moveToView(int id)
{
    if (mpCurrent == nullptr)
    {
        if (isDynamicId(id))
        {
            if (!mApp.getDebugMode())
            {
                EngTrace::warning(sRequest,
                                  "Ad-hoc Engineering menus are not allowed because server is not in debug mode");
                return false;
            }
            if (mpRoot == nullptr)
            {
                EngTrace::error(sRequest, "moveToView: Null pointer");
                return false;
            }
            CGViewTree* const node = mpRoot->findDynamicClient(id);
            if (node == nullptr)
            {
                EngTrace::error(sRequest, "Client with id=%d not found!", id);
                return false;
            }
            // Remembers where the HMI came in without passing the menus above; leave() uses it as
            // the upper end.
            mpAdHoc = node;
            mpCurrent = node;
            return true;
        }
        if (id == kViewRoot)
        {
            if (mpRoot == nullptr)
            {
                EngTrace::warning(sRequest, "No root menu set yet!");
                return false;
            }
            mpCurrent = mpRoot;
            return true;
        }
        EngTrace::warning(sRequest, "Ad-hoc Engineering menu for an invalid id");
        return false;
    }
    if (id == kViewCurrent)
    {
        return true;
    }
    if (isDynamicId(id))
    {
        for (std::size_t i = 0; i < mpCurrent->childCount(); ++i)
        {
            CGViewTree* const c = mpCurrent->child(i);
            if (c->getId() != id)
            {
                continue;
            }
            if (mpRoot == nullptr)
            {
                EngTrace::error(sRequest, "moveToView: Null pointer");
                return false;
            }
            if (mpRoot->findDynamicClient(id) != nullptr)
            {
                mpCurrent = c;
                return true;
            }
            EngTrace::error(sRequest, "Client with id=%d not found!", id);
        }
        EngTrace::error(sRequest, "Client with id=%d not a sub-menu of the actual menu!", id);
        return false;
    }
    // The range check alone isn't enough: dynamic children count in childCount but have ids below
    // -99, so a number within the range may belong to no child. Hence the search and the false
    // after it.
    if (id < 1 || static_cast<std::size_t>(id) > mpCurrent->childCount())
    {
        EngTrace::error(sRequest, "Menu with id=%d not found!", id);
        return false;
    }
    for (std::size_t i = 0; i < mpCurrent->childCount(); ++i)
    {
        if (mpCurrent->child(i)->getId() == id)
        {
            mpCurrent = mpCurrent->child(i);
            return true;
        }
    }
    return false;
}

void CGEngineeringAppImpl::enterView(int id)
{
    if (!moveToView(id))
    {
        EngTrace::warning(sRequest, "Can not move to view with id %d", id);
        return;
    }
    showCurrent();
}

// Sends nothing and leaves currentView alone when buildHmiView returns false; the view can then
// still reach the HMI through responseEnterView.
void CGEngineeringAppImpl::showCurrent()
{
    if (mpCurrent != nullptr && mpCurrent->buildHmiView(mShown))
    {
        mApp.sendEnterViewToHmi(mShown);
        setCurrentViewFromNode();
    }
}

void CGEngineeringAppImpl::setCurrentViewFromNode()
{
    mApp.setCurrentView(CZyString(mpCurrent->getPath().c_str()));
}

void CGEngineeringAppImpl::responseEnterView(View const& view)
{
    // Built in a separate object, so that an answer that doesn't fit the current node leaves
    // mShown as the HMI last got it.
    View out;
    if (mpCurrent != nullptr && mpCurrent->updateHmiView(view, out))
    {
        mShown = out;
        mApp.sendEnterViewToHmi(mShown);
        setCurrentViewFromNode();
    }
    // After enterAllDynamicViews the answers are also kept in the nodes of both trees, whether or
    // not the view is current, for dumpTree to print.
    if (mCollect)
    {
        CGCfgTree* const trees[2] = {&mZyas, &mCustomer};
        for (CGCfgTree* tree : trees)
        {
            if (CGViewTree* const node = tree->findDynamicClient(static_cast<int>(view.id)))
            {
                node->setView(view);
            }
        }
    }
}

// From client to HMI: passed on only while the client's view is the current one. hmiUpdateView is
// the opposite way and needs just a registered client in the selected tree.
void CGEngineeringAppImpl::updateView(int id, GuiContainerVector const& widgets)
{
    if (mpCurrent != nullptr && mpCurrent->getId() == id)
    {
        mApp.sendUpdateViewToHmi(id, widgets);
        return;
    }
    EngTrace::warning(sRequest, "EngineeringMenu client with id %d sends unnecessary updates, its menu is not active",
                      id);
}

void CGEngineeringAppImpl::hmiUpdateView(int id, GuiContainerVector const& widgets)
{
    if (mpRoot == nullptr)
    {
        EngTrace::error(sRequest, "requestHmiUpdateView: Null pointer");
        return;
    }
    if (isDynamicId(id) && mpRoot->findDynamicClient(id) != nullptr)
    {
        mApp.sendUpdateView(id, widgets);
        return;
    }
    EngTrace::error(sRequest, "Client with id=%d not found!", id);
}

void CGEngineeringAppImpl::exitView(int id)
{
    if (mpCurrent == nullptr)
    {
        EngTrace::warning(sRequest, "Engineering Menu not active");
        return;
    }
    if (id != kViewRoot && id != kViewCurrent)
    {
        EngTrace::error(sRequest, "exitView(viewId=%d)", id);
        return;
    }
    leave(id);
    if (mpCurrent == nullptr)
    {
        mApp.error(DSYSEngineeringApp::UPD_ID_currentView);
        return;
    }
    // Published before showCurrent, which sets the path only if it can send the view at once.
    setCurrentViewFromNode();
    showCurrent();
}

// Walks from the current node up to last and tells every registered dynamic view on the way that
// it is left. With the current node at /a/b, kViewCurrent ends at /a and kViewRoot ends with no
// node. This relies on the root having no parent.
void CGEngineeringAppImpl::leave(int id)
{
    CGViewTree* const last = id == kViewCurrent ? mpCurrent : (mpAdHoc != nullptr ? mpAdHoc : mpRoot);
    // Worked out before mpCurrent moves. An ad-hoc view does have a parent in the tree, but the
    // HMI never entered it, so the result is no menu instead of that parent.
    bool const leavesAdHoc = mpAdHoc != nullptr && (id == kViewRoot || mpCurrent == mpAdHoc);
    CGViewTree* node = mpCurrent;
    CGViewTree* parent = nullptr;
    while (node != nullptr)
    {
        int const nodeId = node->getId();
        parent = node->parentNode();
        if (isDynamicId(nodeId) && mpRoot != nullptr && mpRoot->findDynamicClient(nodeId) != nullptr)
        {
            mApp.sendExitView(nodeId);
        }
        if (node == last)
        {
            break;
        }
        node = parent;
    }
    mpCurrent = parent;
    if (leavesAdHoc)
    {
        mpAdHoc = nullptr;
        mpCurrent = nullptr;
    }
}

// Sends the view again only if the tree no longer matches what the HMI shows: the node changed
// between dynamic and plain, a referenced child is gone, or the number differs. With references 1
// and 2 shown and three children present, 2 != 3 triggers it.
void CGEngineeringAppImpl::refreshHmi()
{
    if (mpCurrent == nullptr || !mApp.isCurrentViewValid())
    {
        return;
    }
    bool rebuild = isDynamicId(static_cast<int>(mShown.id)) != isDynamicId(mpCurrent->getId());
    for (std::size_t i = 0; !rebuild && i < mShown.containers.size(); ++i)
    {
        DSYSEngineeringTypes::GuiContainer const& c = mShown.containers[i];
        if (c.tag == 1 && !hasChildWithId(*mpCurrent, c.viewReference.id))
        {
            rebuild = true;
        }
    }
    if (!rebuild && static_cast<std::size_t>(countReferences(mShown)) != mpCurrent->childCount())
    {
        rebuild = true;
    }
    if (rebuild)
    {
        showCurrent();
    }
}

bool CGEngineeringAppImpl::switchMenu(int menu)
{
    // Compares with the attribute, so it must be called before the new value is stored there.
    if (mApp.isRootMenuValid() && mApp.getRootMenu() == menu)
    {
        return false;
    }
    if (mpCurrent != nullptr)
    {
        // Must precede the change of mpRoot, since leave() takes its upper end and its clients
        // from the old tree.
        leave(kViewRoot);
        mApp.error(DSYSEngineeringApp::UPD_ID_currentView);
    }
    mpRoot = menu == DSYSEngineeringTypes::MENU_CUSTOMER ? &mCustomer : &mZyas;
    return true;
}

// Called by the trees through setViewRequester; the client's answer arrives in responseEnterView.
void CGEngineeringAppImpl::requestDynamicView(DSYSEngineeringTypes::ViewId id)
{
    mApp.sendRequestEnterView(static_cast<int>(id));
}

// Here 0 selects the maker menu and any other value the customer menu, unlike switchMenu, where 1
// selects the maker menu. A dump with leaves also ends the collecting.
void CGEngineeringAppImpl::dumpTree(int menu, bool withLeaves)
{
    if (withLeaves)
    {
        mCollect = false;
    }
    EngTrace::message(sDebug, "%s", menu == 0 ? "ZYAS Menu" : "Customer Menu");
    treeOf(menu)->dump(withLeaves);
}

void CGEngineeringAppImpl::enterAllDynamicViews(int menu)
{
    mCollect = true;
    EngTrace::message(sDebug, "%s", menu == 0 ? "ZYAS Menu" : "Customer Menu");
    std::vector<int> ids;
    // The ids are gathered first, so the tree isn't being walked while requests go out.
    collectDynamic(*treeOf(menu), ids);
    for (int id : ids)
    {
        mApp.sendRequestEnterView(id);
    }
}

// Adds the node without addDynamicClient, so no session is tied to it.
void CGEngineeringAppImpl::registerDebugDynamicView(std::string const& path)
{
    CGViewTree* const node = CGViewTree::addNode(mZyas, path, new CGDynamicViewNode(std::string(), kDebugDynamicId));
    if (node != nullptr)
    {
        mZyas.doConfiguration(node);
    }
}
