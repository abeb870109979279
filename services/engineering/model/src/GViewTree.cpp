/*
 * Builds and edits the menu tree and turns its nodes into the views a client shows. addNode and
 * moveNode check a path, create the menu nodes on the way and leave name clashes to merge, which
 * relies on replaceNode and renumber. Parents own their nodes, and a node passed to these calls
 * may be deleted, so continue with the returned pointer. A static node builds its view at once; a
 * dynamic one asks through the root's requester and finishes in updateHmiView. The counters are
 * atomic, but the tree and the watch list have no lock.
 */
#include <techmenu/GViewTree.hpp>

#include <techmenu/EngLineSink.hpp>
#include <techmenu/EngTraceForm.hpp>

#include <corekit/ZyPath.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <algorithm>
#include <atomic>

using namespace DSYSEngineeringTypes;

namespace
{
CZyTraceScopeDef sCdtr("sys_data_engineering_CGViewTree", "cdtr");
CZyTraceScopeDef sSetParent("sys_data_engineering_CGViewTree", "setParent");
CZyTraceScopeDef sAddNode("sys_data_engineering_CGViewTree", "addNode");
CZyTraceScopeDef sMove("sys_data_engineering_CGViewTree", "move");
CZyTraceScopeDef sDebug("sys_data_engineering_CGViewTree", "debug");
CZyTraceScopeDef sRequest("sys_data_engineering_CGViewTree", "request");

// Live nodes per kind, indexed by the KIND_ value; static storage starts them at zero.
std::atomic<int> gCount[3];
// The watches in force; the trees are used from one thread.
CGViewTree::CLifeWatch* gWatches = nullptr;

// Same index as gCount: a new kind needs an entry in both arrays.
char const* const sKindWords[] = {"TN", "SN", "DN"};

void counted(int kind, bool up, std::string const& what)
{
    int const n = up ? ++gCount[kind] : --gCount[kind];
    EngTrace::message(sCdtr, up ? "%s: %d, %s" : "~%s: %d, %s", sKindWords[kind], n, what.c_str());
}

std::string canonical(std::string const& path)
{
    CZyString const c = CZyPath::canonify(CZyString(path.c_str()));
    return c.getBuffer() != nullptr ? std::string(c.getBuffer(), c.getByteLength()) : std::string();
}

// "/A/B" gives "B", a path without a slash gives itself, and "/A/" gives an empty name.
std::string leafOf(std::string const& path)
{
    std::size_t const slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isAncestor(CGViewTree const* ancestor, CGViewTree const* node)
{
    for (CGViewTree const* p = node != nullptr ? node->parentNode() : nullptr; p != nullptr; p = p->parentNode())
    {
        if (p == ancestor)
        {
            return true;
        }
    }
    return false;
}

View const& emptyView()
{
    static View const sEmpty;
    return sEmpty;
}

// The parent of the path's leaf, creating menu nodes on the way.
CGViewTree* ensurePath(CGViewTree& tree, std::string const& path)
{
    // Starts at the root whichever node was passed. For "/A/B/C" it finds or creates A, then B,
    // and returns B; C is left to the caller.
    CGViewTree* current = tree.topmost();
    std::size_t position = path.empty() || path[0] != '/' ? 0u : 1u;
    for (;;)
    {
        std::size_t const next = path.find('/', position);
        if (next == std::string::npos)
        {
            return current;
        }
        std::string const component = path.substr(position, next - position);
        EngTrace::message(sSetParent, "parent: %s child: %s pathToProcess: %s", current->getName().c_str(),
                          component.c_str(), path.substr(position).c_str());
        CGViewTree* child = current->childNamed(component);
        if (child == nullptr)
        {
            child = new CGViewTree(component);
            child->assignParent(current);
            child->setId(static_cast<int>(current->childCount()));
        }
        current = child;
        position = next + 1u;
    }
}
} // namespace

CGViewTree::CGViewTree(std::string const& name) : CGViewTree(name, KIND_MENU) {}

CGViewTree::CGViewTree(std::string const& name, int kind)
    : mName(name), mId(0), mKind(kind), mpDeleteListener(nullptr), mCounted(true)
{
    counted(mKind, true, mName);
}

// For the holding node: it has no name and stays out of the counters, here and in the destructor.
CGViewTree::CGViewTree(SHolding) : mId(0), mKind(KIND_MENU), mpDeleteListener(nullptr), mCounted(false) {}

// Joins the list at its head. The node's destructor sets mpNode to null, which shows whether the
// node survived a call.
CGViewTree::CLifeWatch::CLifeWatch(CGViewTree const* node) : mpNode(node), mpNext(gWatches)
{
    gWatches = this;
}

CGViewTree::CLifeWatch::~CLifeWatch()
{
    // w points at the link itself, so the head needs no special case and watches may end in any
    // order.
    for (CLifeWatch** w = &gWatches; *w != nullptr; w = &(*w)->mpNext)
    {
        if (*w == this)
        {
            *w = mpNext;
            break;
        }
    }
}

CGViewTree::~CGViewTree()
{
    // The subtree first, while this node's name still gives their paths.
    destroyChildren();
    for (CLifeWatch* w = gWatches; w != nullptr; w = w->mpNext)
    {
        if (w->mpNode == this)
        {
            w->mpNode = nullptr;
        }
    }
    if (mCounted)
    {
        // The parent link still works here, as the base class is destroyed after this body. A node
        // deleted through deleteNode hangs under the holding node, so its path reads "/name".
        counted(mKind, false, getPath());
    }
    if (mpDeleteListener != nullptr)
    {
        // Children and any derived part are gone by now, so a listener may read name, id and kind
        // but not a static or dynamic node's view.
        mpDeleteListener->onDelete(*this);
    }
}

CGViewTree& CGViewTree::holding()
{
    static CGViewTree sHolding{SHolding()};
    return sHolding;
}

char const* CGViewTree::kindWord() const
{
    return mKind >= KIND_MENU && mKind <= KIND_DYNAMIC ? sKindWords[mKind] : "?N";
}

CGViewTree* CGViewTree::parentNode() const
{
    return static_cast<CGViewTree*>(getParent());
}

CGViewTree* CGViewTree::topmost()
{
    CGViewTree* node = this;
    while (node->parentNode() != nullptr)
    {
        node = node->parentNode();
    }
    return node;
}

CGViewTree* CGViewTree::child(std::size_t index) const
{
    return index < getChildren().size() ? static_cast<CGViewTree*>(getChildren()[index]) : nullptr;
}

CGViewTree* CGViewTree::childNamed(std::string const& name) const
{
    for (std::size_t i = 0; i < childCount(); ++i)
    {
        if (child(i)->getName() == name)
        {
            return child(i);
        }
    }
    return nullptr;
}

// The root's name stays out of the paths below it: B under A gives "/A/B", while the root itself
// gives its bare name.
std::string CGViewTree::getPath() const
{
    if (parentNode() == nullptr)
    {
        return mName;
    }
    std::vector<CGViewTree const*> chain;
    for (CGViewTree const* n = this; n->parentNode() != nullptr; n = n->parentNode())
    {
        chain.push_back(n);
    }
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    {
        path += "/" + (*it)->getName();
    }
    return path;
}

int CGViewTree::depth() const
{
    int d = 0;
    for (CGViewTree const* p = parentNode(); p != nullptr; p = p->parentNode())
    {
        ++d;
    }
    return d;
}

View const& CGViewTree::getView() const
{
    return emptyView();
}

void CGViewTree::setView(View const&) {}

bool CGViewTree::buildHmiView(View& out)
{
    EngTrace::message(sDebug, "buildHmiView(ViewTree)");
    out = View();
    out.layout.tag = 1;
    out.name = CZyString(mName.c_str());
    out.id = static_cast<ViewId>(mId);
    appendChildReferences(out);
    return true;
}

bool CGViewTree::updateHmiView(View const&, View&)
{
    return false;
}

void CGViewTree::appendChildReferences(View& view) const
{
    for (std::size_t i = 0; i < childCount(); ++i)
    {
        CGViewTree const* const c = child(i);
        GuiContainer ref;
        ref.tag = 1;
        ref.viewReference.id = c->getId();
        ref.viewReference.label = CZyString(c->getName().c_str());
        // A menu without children has nothing to open, so its link is visible but not selectable;
        // static and dynamic nodes stay selectable without children.
        if (c->getKind() == KIND_MENU && c->childCount() == 0)
        {
            ref.viewReference.mode = MODE_VISIBLE;
            EngTrace::warning(sDebug, "The dynamic client: %s is not currently connected to the Engineering Server",
                              c->getName().c_str());
        }
        else
        {
            ref.viewReference.mode = MODE_SELECTABLE;
        }
        view.containers.push_back(ref);
    }
}

// Expects a canonical path: within the limits "/A/B" passes, while "", "/", "A/B", "/A//B" and
// "/A/" fail.
bool CGViewTree::isAcceptablePath(std::string const& path)
{
    if (path.size() < 2u || path[0] != '/' || path.size() > sMaxPathBytes)
    {
        return false;
    }
    std::size_t components = 0;
    std::size_t position = 1;
    for (;;)
    {
        std::size_t const next = path.find('/', position);
        std::size_t const length = (next == std::string::npos ? path.size() : next) - position;
        if (length == 0u || length > sMaxComponentBytes || ++components > sMaxComponents)
        {
            return false;
        }
        if (next == std::string::npos)
        {
            return true;
        }
        position = next + 1u;
    }
}

void CGViewTree::deleteNode(CGViewTree* node)
{
    if (node == nullptr)
    {
        return;
    }
    CGViewTree& h = holding();
    // The new parent takes the node out of its old one, then destroyChildren deletes it with its
    // subtree. The former siblings keep their ids, so renumbering is up to the caller.
    node->assignParent(&h);
    h.destroyChildren();
}

// Takes over node: a refused path deletes it, and a name clash may delete it in favour of an
// existing static or dynamic node.
CGViewTree* CGViewTree::addNode(CGViewTree& tree, std::string const& path, CGViewTree* node)
{
    if (node == nullptr)
    {
        return nullptr;
    }
    std::string const canon = canonical(path);
    if (!isAcceptablePath(canon))
    {
        EngTrace::error(sAddNode, "ZYAS Menu: %s  error in path specification", path.c_str());
        deleteNode(node);
        return nullptr;
    }
    node->setName(leafOf(canon));
    EngTrace::message(sAddNode, "addNode: %s,%s to %s", node->getName().c_str(), node->kindWord(), canon.c_str());
    CGViewTree* const parent = ensurePath(tree, canon);
    CGViewTree* const existing = parent->childNamed(node->getName());
    if (existing != nullptr)
    {
        EngTrace::message(sAddNode, "A node tree with the same name exists");
        return merge(node, existing);
    }
    node->assignParent(parent);
    if (node->getKind() != KIND_DYNAMIC)
    {
        // A dynamic node keeps its client's id wherever it goes.
        node->setId(static_cast<int>(parent->childCount()));
    }
    return node;
}

// Joins two nodes and returns the survivor. Children of source move to destination, like-named
// ones being merged recursively. A menu destination is then replaced by source; a static or
// dynamic one stays and source is deleted. Example: source S has x and y, menu D has y and z. The
// two y are merged, x moves, and S ends with x, y and z under D's name and in D's place.
CGViewTree* CGViewTree::merge(CGViewTree* source, CGViewTree* destination)
{
    if (source == nullptr || destination == nullptr)
    {
        return nullptr;
    }
    if (source == destination || isAncestor(source, destination))
    {
        // Never a node into its own subtree: that would be a cycle.
        return nullptr;
    }
    EngTrace::message(sMove, "move: node %s,%s to %s,%s", source->getPath().c_str(), source->kindWord(),
                      destination->getPath().c_str(), destination->kindWord());
    CGViewTree* const formerParent = source->parentNode();
    std::size_t i = 0;
    while (i < source->childCount())
    {
        CGViewTree* const c = source->child(i);
        CGViewTree* const same = c->getName().empty() ? nullptr : destination->childNamed(c->getName());
        if (same != nullptr)
        {
            merge(c, same);
        }
        else
        {
            c->assignParent(destination);
        }
        // When c has left, the next child has moved up to index i, so the index advances only if c
        // is still there.
        if (source->child(i) == c)
        {
            ++i;
        }
    }
    if (destination->getKind() == KIND_MENU)
    {
        replaceNode(destination, source);
        renumber(*source);
        // If source was already a sibling of destination, replaceNode has renumbered that parent.
        if (formerParent != nullptr && formerParent != source->parentNode())
        {
            renumber(*formerParent);
        }
        return source;
    }
    EngTrace::message(sMove, "No operation");
    deleteNode(source);
    renumber(*destination);
    if (formerParent != nullptr)
    {
        renumber(*formerParent);
    }
    return destination;
}

// Gives replacement the parent, name and children of old and, unless one of the two is dynamic,
// its id; then deletes old. An old above replacement is refused, since moving its children down
// could close a cycle.
void CGViewTree::replaceNode(CGViewTree* old, CGViewTree* replacement)
{
    if (old == nullptr || replacement == nullptr || old == replacement || isAncestor(old, replacement))
    {
        return;
    }
    EngTrace::message(sDebug, "replaceNode: node %s,%s with %s,%s", old->getPath().c_str(), old->kindWord(),
                      replacement->getPath().c_str(), replacement->kindWord());
    while (old->childCount() > 0u)
    {
        old->child(0)->assignParent(replacement);
    }
    // Appended: the siblings keep their numbers, the replacement takes the
    // one that comes free.
    CGViewTree* const parent = old->parentNode();
    replacement->assignParent(parent);
    replacement->setName(old->getName());
    int const oldId = old->getId();
    bool const keepOwn = old->getKind() == KIND_DYNAMIC || replacement->getKind() == KIND_DYNAMIC;
    deleteNode(old);
    if (parent != nullptr)
    {
        // Example: of siblings 1, 2, 3 the second is replaced by a node numbered 7. The children
        // are now 1, 3, 7; 1 and 3 stay and 7 gets the free 2.
        renumber(*parent);
    }
    if (!keepOwn)
    {
        // Also covers a root, which has no parent to renumber it.
        replacement->setId(oldId);
    }
}

// Brings the children's ids into 1 to n and leaves those that fit. After 2 is removed from 1, 2,
// 3, n is 2: 1 stays and 3 becomes 2. Of two equal ids the first child keeps it. Dynamic children
// count towards n but keep their id, so numbers may be left over.
void CGViewTree::renumber(CGViewTree& parent)
{
    std::size_t const n = parent.childCount();
    std::vector<int> left;
    left.reserve(n);
    for (std::size_t i = 1; i <= n; ++i)
    {
        left.push_back(static_cast<int>(i));
    }
    for (std::size_t i = 0; i < n; ++i)
    {
        CGViewTree* const c = parent.child(i);
        if (c->getKind() == KIND_DYNAMIC)
        {
            continue;
        }
        auto const own = std::find(left.begin(), left.end(), c->getId());
        if (c->getId() != 0 && own != left.end())
        {
            left.erase(own);
        }
        else if (!left.empty())
        {
            c->setId(left.front());
            left.erase(left.begin());
        }
    }
}

void CGViewTree::removeNode(CGViewTree* node)
{
    if (node == nullptr || node->parentNode() == nullptr)
    {
        return;
    }
    CGViewTree* const parent = node->parentNode();
    deleteNode(node);
    renumber(*parent);
}

// Moves node with its subtree to target, whose last component becomes its name. An empty menu
// placeholder is added at target first, so that addNode creates the parents or finds an existing
// node; merge then joins node with the result. A path refused here leaves node where it was. If
// target is a static or dynamic node, that one survives with the children and node is deleted.
CGViewTree* CGViewTree::moveNode(CGViewTree* node, std::string const& target)
{
    if (node == nullptr)
    {
        return nullptr;
    }
    std::string const canon = canonical(target);
    CGViewTree* const placeholder = new CGViewTree(leafOf(canon));
    EngTrace::message(sMove, "move: node %s to %s", node->getPath().c_str(), canon.c_str());
    // The slash appended in the comparison matters: from "/A", the target "/A/B" is refused but
    // "/AB" is allowed.
    std::string const from = node->getPath();
    // A root, the node itself or a place below it cannot take the node.
    bool const ownSubtree =
        node->parentNode() == nullptr || canon == from || canon.compare(0, from.size() + 1u, from + "/") == 0;
    if (ownSubtree || !isAcceptablePath(canon))
    {
        EngTrace::error(sMove, "Can not move menu %s to %s", from.c_str(), canon.c_str());
        deleteNode(placeholder);
        return nullptr;
    }
    // Out of the tree first: the target may lie above it.
    CGViewTree* const tree = node->topmost();
    CGViewTree* const formerParent = node->parentNode();
    // Once detached, node is its own root, so tree had to be fetched before. Moving "/A/B" to "/A"
    // thus merges with an A that no longer contains B.
    node->assignParent(nullptr);
    renumber(*formerParent);
    CGViewTree* const there = addNode(*tree, canon, placeholder);
    EngTrace::message(sMove, there == placeholder ? "New node created in tree" : "Node already existing");
    return merge(node, there);
}

// More lenient than addNode: empty components are skipped, so "/A/B", "A/B" and "//A/B/" find the
// same node, and "" or "/" gives the root. A missing component gives null.
CGViewTree* CGViewTree::findByPath(CGViewTree& tree, std::string const& path)
{
    CGViewTree* current = tree.topmost();
    std::size_t position = 0;
    while (current != nullptr && position < path.size())
    {
        std::size_t next = path.find('/', position);
        if (next == std::string::npos)
        {
            next = path.size();
        }
        if (next > position)
        {
            current = current->childNamed(path.substr(position, next - position));
        }
        position = next + 1u;
    }
    return current;
}

void CGViewTree::dump(bool withWidgets)
{
    dumpRec(withWidgets, depth());
}

void CGViewTree::dumpRec(bool withWidgets, int d)
{
    // Three columns a level, less one for the slash before the name: depth 1 gives 2, depth 2
    // gives 5. Depth 25 would give 74 and is the first to be cut to 72.
    std::string const indent(d == 0 ? 0u : static_cast<std::size_t>(std::min(3 * d - 1, 72)), ' ');
    EngTrace::message(sDebug, parentNode() == nullptr ? "%s%s:%d:%s" : "%s/%s:%d:%s", indent.c_str(), mName.c_str(),
                      mId, kindWord());
    if (withWidgets && getView().containers.size() > 0u)
    {
        EngTrace::message(sDebug, "%s|", indent.c_str());
        for (std::string const& w : EngTraceForm::widgets(getView().containers))
        {
            EngTrace::message(sDebug, "%s%s", indent.c_str(), w.c_str());
        }
    }
    for (std::size_t i = 0; i < childCount(); ++i)
    {
        child(i)->dumpRec(withWidgets, d + 1);
    }
}

CGStaticViewNode::CGStaticViewNode(std::string const& name, View const& view)
    : CGViewTree(name, KIND_STATIC), mView(view)
{
}

CGStaticViewNode::~CGStaticViewNode() = default;

bool CGStaticViewNode::buildHmiView(View& out)
{
    EngTrace::message(sDebug, "buildHmiView(StaticView=%d)", static_cast<int>(mView.id));
    // Works on a copy: the child links go into out, not mView, so repeated calls do not pile them
    // up. The name is the node's current one, which addNode may have changed; the id stays that of
    // the stored view.
    out = mView;
    out.name = CZyString(getName().c_str());
    appendChildReferences(out);
    return true;
}

CGDynamicViewNode::CGDynamicViewNode(std::string const& name, int id) : CGViewTree(name, KIND_DYNAMIC)
{
    // The client's id serves as node id and view id alike; renumber leaves it alone, because
    // updateHmiView matches answers by it.
    setId(id);
    mView.id = static_cast<ViewId>(id);
}

CGDynamicViewNode::~CGDynamicViewNode() = default;

// Returns false because the view has to come from the client first: the answer is handed to
// updateHmiView later. Without a requester at the root nothing is asked.
bool CGDynamicViewNode::buildHmiView(View&)
{
    EngTrace::message(sDebug, "buildHmiView(DynamicView=%d)", getId());
    IGDynamicViewRequester* const requester = topmost()->viewRequester();
    if (requester != nullptr)
    {
        requester->requestDynamicView(static_cast<ViewId>(getId()));
    }
    return false;
}

bool CGDynamicViewNode::updateHmiView(View const& received, View& out)
{
    if (static_cast<int>(received.id) != getId())
    {
        EngTrace::warning(sRequest, "The id:%d got from the client, does not correspond with the current view id:%d",
                          static_cast<int>(received.id), getId());
        return false;
    }
    out = received;
    out.name = CZyString(getName().c_str());
    appendChildReferences(out);
    return true;
}

namespace GViewTreeCounters
{
int menus()
{
    return gCount[CGViewTree::KIND_MENU].load();
}
int statics()
{
    return gCount[CGViewTree::KIND_STATIC].load();
}
int dynamics()
{
    return gCount[CGViewTree::KIND_DYNAMIC].load();
}
} // namespace GViewTreeCounters
