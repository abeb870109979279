// The menu tree: adding by path, merging, replacing, renumbering, moving,
// finding, the views built for the HMI, the dump and the node counters.
#include "EngTestLines.hpp"
#include "EngTestValues.hpp"

#include <techmenu/GCfgTree.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace DSYSEngineeringTypes;

using engtest::leafOf;

namespace
{
// Builds menu trees by path and checks their structure, ids, HMI views, trace dump and node
// counters. The fixture's helpers hand a new node to addNode and return what then lies at the
// path, which may be an older node or null. Since nodes are deleted inside the tree calls, the
// tests read GViewTreeCounters before and after to see whether a refused or replaced node is gone.
// The function here supplies the content of static nodes and stands in for a view delivered by a
// client.
View viewWith(int id, char const* text)
{
    View v;
    v.id = static_cast<ViewId>(id);
    // Differs from the node names in use, so a test can see that an HMI view carries the node's
    // name in its place.
    v.name = "given";
    v.layout.tag = 2;
    GuiContainer c;
    // Tag 6 selects textField, the member filled below.
    c.tag = 6;
    c.textField.id = 1;
    c.textField.label = "t";
    c.textField.text = text;
    v.containers.push_back(c);
    return v;
}

// Records the requested ids in order and delivers nothing, so a test can see who was asked and
// then hand in a view itself.
class CRequests : public IGDynamicViewRequester
{
public:
    void requestDynamicView(ViewId id) override { asked.push_back(static_cast<int>(id)); }
    std::vector<int> asked;
};

class EngViewTree : public ::testing::Test
{
protected:
    void SetUp() override
    {
        menus0 = GViewTreeCounters::menus();
        tree.reset(new CGCfgTree());
    }

    CGViewTree* menuAt(std::string const& path)
    {
        // The new node belongs to the tree call from here on and is deleted if it is refused or a
        // view already holds the path. Only the returned pointer may be used.
        return CGViewTree::addNode(*tree, path, new CGViewTree(leafOf(path)));
    }
    CGViewTree* staticAt(std::string const& path, char const* text = "s")
    {
        // The view gets id 5 whatever number the node receives, which keeps the two ids apart in
        // the checks.
        return CGViewTree::addNode(*tree, path, new CGStaticViewNode(leafOf(path), viewWith(5, text)));
    }
    CGViewTree* dynamicAt(std::string const& path, int id)
    {
        return CGViewTree::addNode(*tree, path, new CGDynamicViewNode(leafOf(path), id));
    }
    CGViewTree* at(std::string const& path) { return CGViewTree::findByPath(*tree, path); }
    std::vector<int> childIds(CGViewTree* node)
    {
        std::vector<int> ids;
        for (std::size_t i = 0; i < node->childCount(); ++i)
        {
            ids.push_back(node->child(i)->getId());
        }
        return ids;
    }

    // Declared before the tree, so it still exists while the tree is destroyed.
    CEngLineRecorder lines;
    std::unique_ptr<CGCfgTree> tree;
    int menus0 = 0;
};
} // namespace

TEST_F(EngViewTree, PathCreatesMenuNodesNumberedByPosition)
{
    // One call creates three levels. Ids count from 1 among siblings, so A, B and C have the id 1
    // each.
    CGViewTree* const c = staticAt("/A/B/C");
    ASSERT_NE(nullptr, c);
    CGViewTree* const a = at("/A");
    CGViewTree* const b = at("/A/B");
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(tree.get(), a->parentNode());
    EXPECT_EQ(a, b->parentNode());
    EXPECT_EQ(b, c->parentNode());
    EXPECT_EQ(CGViewTree::KIND_MENU, a->getKind());
    EXPECT_EQ(CGViewTree::KIND_MENU, b->getKind());
    EXPECT_EQ(CGViewTree::KIND_STATIC, c->getKind());
    EXPECT_EQ(1, a->getId());
    EXPECT_EQ(1, b->getId());
    EXPECT_EQ(1, c->getId());
    EXPECT_EQ("/A/B/C", c->getPath());
    EXPECT_EQ("/", tree->getPath());

    CGViewTree* const d = staticAt("/A/B/D");
    EXPECT_EQ(2, d->getId());
    EXPECT_EQ(b, d->parentNode());
    EXPECT_EQ(1u, tree->childCount());
    // The mark after the name gives the kind: SN for a static node, as TN for a menu in the dump.
    EXPECT_TRUE(lines.has("addNode: C,SN to /A/B/C"));
    // A dynamic node keeps its client's id; the next position stays free.
    EXPECT_EQ(-100, dynamicAt("/A/B/E", -100)->getId());
    // Positions and not used numbers count: C is 1, D is 2, E stands third with -100, so F in
    // fourth place gets 4 and not 3.
    EXPECT_EQ(4, staticAt("/A/B/F")->getId());
}

TEST_F(EngViewTree, StaticViewTakesThePlaceOfAMenuWithChildren)
{
    // Comes first so that A gets 2. An id of 1 could not be told from a fresh numbering.
    staticAt("/Z");
    staticAt("/A/X");
    dynamicAt("/A/Y", -100);
    CGViewTree* const oldA = at("/A");
    // oldA is read only here. The next call replaces that node, and the pointer must not be used
    // afterwards.
    ASSERT_EQ(2, oldA->getId());

    CGViewTree* const a = staticAt("/A", "mine");
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(CGViewTree::KIND_STATIC, a->getKind());
    EXPECT_EQ(a, at("/A"));
    EXPECT_EQ("A", a->getName());
    EXPECT_EQ(2, a->getId());
    // The children move over to the new node in their order, with their ids and with the parent
    // link set to it.
    ASSERT_EQ(2u, a->childCount());
    EXPECT_EQ("X", a->child(0)->getName());
    EXPECT_EQ("Y", a->child(1)->getName());
    EXPECT_EQ(a, a->child(1)->parentNode());
    EXPECT_EQ(-100, a->child(1)->getId());
    EXPECT_EQ(2u, tree->childCount());
    EXPECT_EQ(std::string("mine"), a->getView().containers[0].textField.text.getBuffer());
}

TEST_F(EngViewTree, SecondViewAtAViewIsDeletedAndTheFirstStays)
{
    CGViewTree* const first = staticAt("/A", "first");
    // Taken after the first view exists. The two calls that follow each create a node, so equal
    // counts afterwards mean that both were deleted again.
    int const statics = GViewTreeCounters::statics();
    int const dynamics = GViewTreeCounters::dynamics();
    EXPECT_EQ(first, staticAt("/A", "second"));
    EXPECT_EQ(first, dynamicAt("/A", -101));
    EXPECT_EQ(statics, GViewTreeCounters::statics());
    EXPECT_EQ(dynamics, GViewTreeCounters::dynamics());
    EXPECT_EQ(std::string("first"), first->getView().containers[0].textField.text.getBuffer());
    EXPECT_EQ(1u, tree->childCount());
    EXPECT_TRUE(lines.has("No operation"));
}

TEST_F(EngViewTree, EmptyMenuReplacingADynamicNodeGetsTheFirstFreeNumber)
{
    staticAt("/A");
    CGViewTree* const dyn = dynamicAt("/D", -100);
    staticAt("/B");
    EXPECT_EQ((std::vector<int>{1, -100, 3}), childIds(tree.get()));
    int const dynamics = GViewTreeCounters::dynamics();

    // The name has to be read before replaceNode, which deletes the dynamic node, as the counter
    // shows.
    CGViewTree* const empty = new CGViewTree(dyn->getName());
    CGViewTree::replaceNode(dyn, empty);
    EXPECT_EQ(dynamics - 1, GViewTreeCounters::dynamics());
    EXPECT_EQ(empty, at("/D"));
    EXPECT_EQ(CGViewTree::KIND_MENU, empty->getKind());
    // The siblings hold 1 and 3 and keep them, so the menu gets 2, the lowest number left.
    EXPECT_EQ(2, empty->getId());
    EXPECT_EQ(1, at("/A")->getId());
    EXPECT_EQ(3, at("/B")->getId());
}

TEST_F(EngViewTree, RenumberKeepsFreeNumbersInChildOrder)
{
    struct SCase
    {
        std::vector<int> before;
        std::vector<int> after;
    };
    // A usable number stays with its first holder and the rest get the lowest free ones. In {2, 2,
    // 0} the first 2 stays, the second becomes 1 and the 0 becomes 3. In {7, -100, 7} both sevens
    // are too high for three children and become 1 and 2, while -100 stays and uses up no number.
    SCase const cases[] = {
        {{2, 2, 0}, {2, 1, 3}},       {{0, 1}, {1, 2}}, {{3, 1, 2}, {3, 1, 2}}, {{7, -100, 7}, {1, -100, 2}},
        {{-101, 0, 0}, {-101, 1, 2}},
    };
    for (SCase const& c : cases)
    {
        CGCfgTree parent;
        for (std::size_t i = 0; i < c.before.size(); ++i)
        {
            // Ids from -100 downwards make a dynamic node here. The cast gives both branches of
            // the conditional one pointer type.
            CGViewTree* const n = c.before[i] < -99 ? static_cast<CGViewTree*>(new CGDynamicViewNode("d", c.before[i]))
                                                    : new CGViewTree("m");
            n->assignParent(&parent);
            // Set after attaching, so the starting id is the one in the table whatever attaching
            // did. Duplicates and zeros can be set up only this way.
            n->setId(c.before[i]);
        }
        CGViewTree::renumber(parent);
        EXPECT_EQ(c.after, childIds(&parent));
    }
}

TEST_F(EngViewTree, HmiViewOfAMenuReferencesItsChildren)
{
    menuAt("/Empty");
    staticAt("/S");
    staticAt("/Full/Leaf");
    View v;
    ASSERT_TRUE(tree->buildHmiView(v));
    EXPECT_EQ(1, v.layout.tag);
    EXPECT_EQ(std::string("/"), v.name.getBuffer());
    ASSERT_EQ(3u, v.containers.size());
    struct SRef
    {
        char const* label;
        int id;
        Mode mode;
    };
    // A menu without children can be seen but not selected. A static view can be selected even
    // without children, and a menu as soon as it has one.
    SRef const expected[] = {{"Empty", 1, MODE_VISIBLE}, {"S", 2, MODE_SELECTABLE}, {"Full", 3, MODE_SELECTABLE}};
    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(1, v.containers[i].tag);
        EXPECT_EQ(std::string(expected[i].label), v.containers[i].viewReference.label.getBuffer());
        EXPECT_EQ(expected[i].id, v.containers[i].viewReference.id);
        EXPECT_EQ(expected[i].mode, v.containers[i].viewReference.mode);
    }
    // A menu without children is reported as a client that is not connected. It is the only
    // warning, so the static node without children does not count as one.
    EXPECT_EQ(
        (std::vector<std::string>{"The dynamic client: Empty is not currently connected to the Engineering Server"}),
        lines.texts(ZyTraceLevel::WARNING));

    // A static view: its own widgets, its node's name, then the references.
    int const fullId = at("/Full")->getId();
    // Replaces the menu Full but keeps its id 3 and its child Leaf.
    CGViewTree* const s = staticAt("/Full", "w");
    ASSERT_EQ(fullId, s->getId());
    ASSERT_TRUE(s->buildHmiView(v));
    EXPECT_EQ(std::string("Full"), v.name.getBuffer());
    // The id is the one inside the stored view, 5, and not the node's 3, whereas the name comes
    // from the node.
    EXPECT_EQ(5, v.id);
    // v still held three references from the root. Two containers now show that the content was
    // replaced and not appended to.
    ASSERT_EQ(2u, v.containers.size());
    EXPECT_EQ(6, v.containers[0].tag);
    EXPECT_EQ(std::string("Leaf"), v.containers[1].viewReference.label.getBuffer());
}

TEST_F(EngViewTree, DynamicViewIsAskedForAndAcceptsOnlyItsOwnId)
{
    CRequests requests;
    tree->setViewRequester(&requests);
    CGViewTree* const d = dynamicAt("/D", -105);
    staticAt("/D/Sub");
    View v;
    // False means that there is no view to show yet. The call has instead asked the requester for
    // the node's own id, once.
    EXPECT_FALSE(d->buildHmiView(v));
    EXPECT_EQ(std::vector<int>{-105}, requests.asked);

    View out;
    EXPECT_FALSE(d->updateHmiView(viewWith(-104, "x"), out));
    EXPECT_TRUE(lines.has(ZyTraceLevel::WARNING,
                          "The id:-104 got from the client, does not correspond with the current view id:-105"));
    // With the matching id the delivered view is passed on under the node's name. The reference to
    // Sub follows the text field the client sent.
    ASSERT_TRUE(d->updateHmiView(viewWith(-105, "x"), out));
    EXPECT_EQ(std::string("D"), out.name.getBuffer());
    ASSERT_EQ(2u, out.containers.size());
    EXPECT_EQ(std::string("Sub"), out.containers[1].viewReference.label.getBuffer());
    // Menu and static nodes take no delivered view.
    EXPECT_FALSE(at("/D/Sub")->updateHmiView(viewWith(1, "x"), out));
    // Here and in the check before, the ids 0 and 1 are the nodes' own. The refusal comes from
    // their kind and not from a mismatch.
    EXPECT_FALSE(tree->updateHmiView(viewWith(0, "x"), out));
}

TEST_F(EngViewTree, DumpIndentsByLevelUpToSeventyTwoBlanks)
{
    std::string path;
    for (int i = 1; i <= 30; ++i)
    {
        path += "/n" + std::to_string(i);
    }
    CGViewTree* const deep = staticAt(path);
    ASSERT_EQ(30, deep->depth());
    // Drops the lines written while the path was built, so the indexes below count from the root's
    // line.
    lines.clear();
    tree->dump(true);
    std::vector<std::string> const out = lines.texts(ZyTraceLevel::MESSAGE);
    // The root and 30 nodes give 31 lines. The text field of the last node adds two, a separator
    // and its own.
    ASSERT_EQ(33u, out.size());
    EXPECT_EQ("/:0:TN", out[0]);
    EXPECT_EQ("  /n1:1:TN", out[1]);
    EXPECT_EQ("     /n2:1:TN", out[2]);
    // The indent is 2 blanks at level 1 and 5 at level 2. With three more per level it would be 89
    // at level 30, so the limit of 72 applies.
    EXPECT_EQ(std::string(72, ' ') + "/n30:1:SN", out[30]);
    EXPECT_EQ(std::string(72, ' ') + "|", out[31]);
    EXPECT_EQ(std::string(72, ' ') + "TextField: [label=t, mode=MODE_UNKNWON, id=1]; text=s", out[32]);

    lines.clear();
    // Without the flag the widget lines are left out. A dump of a subtree still uses the path and
    // indent counted from the root.
    deep->parentNode()->dump(false);
    EXPECT_EQ((std::vector<std::string>{std::string(72, ' ') + "/n29:1:TN", std::string(72, ' ') + "/n30:1:SN"}),
              lines.texts(ZyTraceLevel::MESSAGE));
}

TEST_F(EngViewTree, ReplacementTakesTheOldIdUnlessADynamicNodeIsInvolved)
{
    struct SCase
    {
        int oldKind;
        int newKind;
        bool takesOldId;
    };
    // Kind 0 is a menu, 1 a static and 2 a dynamic node. The old id passes on only where neither
    // side is 2, which leaves four of the nine pairs.
    SCase const cases[] = {
        {0, 0, true},  {0, 1, true},  {0, 2, false}, {1, 0, true},  {1, 1, true},
        {1, 2, false}, {2, 0, false}, {2, 1, false}, {2, 2, false},
    };
    auto make = [](int kind, std::string const& name, int id) -> CGViewTree*
    {
        CGViewTree* n = kind == 0   ? new CGViewTree(name)
                        : kind == 1 ? static_cast<CGViewTree*>(new CGStaticViewNode(name, View()))
                                    : new CGDynamicViewNode(name, id);
        n->setId(id);
        return n;
    };
    for (SCase const& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.oldKind) + " by " + std::to_string(c.newKind));
        CGCfgTree root;
        make(0, "first", 1)->assignParent(&root);
        // An id that renumbering would not give it.
        CGViewTree* const old = make(c.oldKind, "old", c.oldKind == 2 ? -100 : 7);
        old->assignParent(&root);
        make(0, "last", 2)->assignParent(&root);
        (new CGViewTree("child"))->assignParent(old);
        CGViewTree* const replacement = make(c.newKind, "new", c.newKind == 2 ? -200 : 0);
        // Read before the replacement, which may renumber the node. For a dynamic node it is -200.
        int const own = replacement->getId();
        CGViewTree::replaceNode(old, replacement);
        EXPECT_EQ(&root, replacement->parentNode());
        // The replacement gives up its own name and takes over name, place and children of the old
        // node.
        EXPECT_EQ("old", replacement->getName());
        ASSERT_EQ(1u, replacement->childCount());
        EXPECT_EQ("child", replacement->child(0)->getName());
        EXPECT_EQ(3u, root.childCount());
        // Otherwise its own id: a dynamic one stays, another is renumbered
        // to the number left free among the siblings.
        int const expectedId = c.takesOldId ? 7 : c.newKind == 2 ? own : 3;
        EXPECT_EQ(expectedId, replacement->getId());
    }
}

TEST_F(EngViewTree, FindByPathFollowsExactNames)
{
    CGViewTree* const b = staticAt("/A/B");
    // The path of the root finds the root itself, though nothing can be added there.
    EXPECT_EQ(tree.get(), at("/"));
    EXPECT_EQ(b, at("/A/B"));
    EXPECT_EQ(b->parentNode(), at("/A"));
    EXPECT_EQ(nullptr, at("/A/missing"));
    EXPECT_EQ(nullptr, at("/missing/B"));
    // Names are compared with case, so a does not find A.
    EXPECT_EQ(nullptr, at("/a/B"));
}

TEST_F(EngViewTree, MoveIntoItsOwnSubtreeIsRefused)
{
    CGViewTree* const a = staticAt("/A");
    staticAt("/A/B");
    int const menus = GViewTreeCounters::menus();
    // The node itself, an existing child, a path below that child and a new child: each would hang
    // the node below or onto itself.
    for (std::string const target : {"/A", "/A/B", "/A/B/C", "/A/new"})
    {
        SCOPED_TRACE(target);
        EXPECT_EQ(nullptr, CGViewTree::moveNode(a, target));
        EXPECT_TRUE(lines.has(ZyTraceLevel::ERROR, "Can not move menu /A to " + target));
        EXPECT_EQ(a, at("/A"));
        EXPECT_EQ(tree.get(), a->parentNode());
        // The refusal comes before any change: no menu node is created on the way to the target.
        EXPECT_EQ(menus, GViewTreeCounters::menus());
    }
    // A root goes nowhere.
    EXPECT_EQ(nullptr, CGViewTree::moveNode(tree.get(), "/X"));
    EXPECT_EQ(nullptr, at("/X"));
}

TEST_F(EngViewTree, MoveTakesTheTargetsPlaceNameAndId)
{
    staticAt("/First");
    CGViewTree* const x = staticAt("/A/X");
    staticAt("/A/X/Keep");
    CGViewTree* const moved = CGViewTree::moveNode(x, "/B/C");
    ASSERT_EQ(x, moved);
    EXPECT_EQ(x, at("/B/C"));
    EXPECT_EQ("C", x->getName());
    EXPECT_EQ(1, x->getId());
    EXPECT_EQ(CGViewTree::KIND_MENU, at("/B")->getKind());
    // First is 1 and A is 2, so B, created for the move, becomes 3. The moved node is 1 as the
    // only child of B.
    EXPECT_EQ(3, at("/B")->getId());
    EXPECT_NE(nullptr, at("/B/C/Keep"));
    // The menu it came from stays, even though it is empty now.
    EXPECT_EQ(0u, at("/A")->childCount());

    // Up onto its own ancestor: it takes that place, no cycle.
    CGViewTree* const deep = staticAt("/P/Q/R");
    // R replaces the menu P and takes over its child Q, from which it has just been taken. Q
    // therefore remains below it without children.
    ASSERT_EQ(deep, CGViewTree::moveNode(deep, "/P"));
    EXPECT_EQ(deep, at("/P"));
    EXPECT_EQ(tree.get(), deep->parentNode());
    ASSERT_NE(nullptr, at("/P/Q"));
    EXPECT_EQ(0u, at("/P/Q")->childCount());

    // Onto a view: the moved node goes.
    CGViewTree* const y = staticAt("/Y");
    int const statics = GViewTreeCounters::statics();
    // A view at the target keeps its place, and the moved node is deleted. The result is the node
    // already there, so the caller must go on with the returned pointer and not with y.
    EXPECT_EQ(at("/First"), CGViewTree::moveNode(y, "/First"));
    EXPECT_EQ(statics - 1, GViewTreeCounters::statics());
    EXPECT_EQ(nullptr, at("/Y"));
}

TEST_F(EngViewTree, PathsBeyondTheLimitsAreRefused)
{
    auto components = [](int n, std::size_t length)
    {
        std::string p;
        for (int i = 0; i < n; ++i)
        {
            // A component has length characters besides its slash. The last letter changes with
            // the position, so neighbours differ.
            p += "/" + std::string(length - 1u, 'c') + static_cast<char>('a' + i % 26);
        }
        return p;
    };
    struct SCase
    {
        std::string path;
        bool accepted;
    };
    // The pairs lie on both sides of the limits: 32 components pass and 33 do not, 255 characters
    // in a component pass and 256 do not. For the whole path, 3 times 256 plus 255 gives 1023,
    // which passes, and 4 times 256 plus 2 gives 1026, which does not.
    SCase const cases[] = {
        {components(32, 2), true},
        {components(33, 2), false},
        {components(1, 255), true},
        {components(1, 256), false},
        {components(3, 255) + components(1, 255).substr(0, 255), true}, // 1023 bytes
        {components(4, 255) + "/x", false},                             // 1026 bytes
        {"/", false},
        {"", false},
    };
    for (SCase const& c : cases)
    {
        SCOPED_TRACE(c.path.size());
        int const menus = GViewTreeCounters::menus();
        int const statics = GViewTreeCounters::statics();
        lines.clear();
        CGViewTree* const n = staticAt(c.path);
        EXPECT_EQ(c.accepted, n != nullptr);
        if (!c.accepted)
        {
            // Equal counts show that the refused node was deleted and that no menus were left for
            // the first components of the path.
            EXPECT_EQ(menus, GViewTreeCounters::menus());
            EXPECT_EQ(statics, GViewTreeCounters::statics());
            EXPECT_TRUE(lines.has(ZyTraceLevel::ERROR, "ZYAS Menu: " + c.path + "  error in path specification"));
        }
        // The move target is checked the same way.
        CGViewTree* const m = staticAt("/mover");
        // Where the path is accepted, the static node added above already lies there. The result
        // is then that node, and the mover is deleted.
        EXPECT_EQ(c.accepted && c.path.size() > 1u, CGViewTree::moveNode(m, c.path) != nullptr);
        // After an accepted move there is no /mover any more, so removeNode gets null here and has
        // to accept it.
        CGViewTree::removeNode(at("/mover"));
        tree.reset(new CGCfgTree());
    }
}

TEST(EngViewTreeCounters, ReturnToZeroWhenBothTreesAreDestroyed)
{
    int const menus = GViewTreeCounters::menus();
    int const statics = GViewTreeCounters::statics();
    int const dynamics = GViewTreeCounters::dynamics();
    {
        CGCfgTree maker;
        CGCfgTree customer;
        // The root of a tree counts as a menu node, so two empty trees already add 2.
        EXPECT_EQ(menus + 2, GViewTreeCounters::menus());
        for (CGCfgTree* t : {&maker, &customer})
        {
            // In each tree the first call creates menu A, which the static A then replaces. Moving
            // D creates menu E, and B is removed at the end. That leaves the root and E as menus,
            // A as the static and F as the dynamic node, so the two trees together hold 4, 2 and
            // 2.
            CGViewTree::addNode(*t, "/A/B", new CGStaticViewNode("B", View()));
            CGViewTree::addNode(*t, "/A/D", new CGDynamicViewNode("D", -100));
            CGViewTree::addNode(*t, "/A", new CGStaticViewNode("A", View()));
            CGViewTree::moveNode(CGViewTree::findByPath(*t, "/A/D"), "/E/F");
            CGViewTree::removeNode(CGViewTree::findByPath(*t, "/A/B"));
        }
        EXPECT_EQ(menus + 4, GViewTreeCounters::menus());
        EXPECT_EQ(statics + 2, GViewTreeCounters::statics());
        EXPECT_EQ(dynamics + 2, GViewTreeCounters::dynamics());
    }
    // Compared with 0 and not with the values saved at the start, so a node left behind by an
    // earlier test in the same process makes this fail as well.
    EXPECT_EQ(0, GViewTreeCounters::menus());
    EXPECT_EQ(0, GViewTreeCounters::statics());
    EXPECT_EQ(0, GViewTreeCounters::dynamics());
}

TEST_F(EngViewTree, DynamicClientsAreKeptSortedAndUniqueById)
{
    CGViewTree* const a = dynamicAt("/A", -102);
    CGViewTree* const b = dynamicAt("/B", -100);
    CGViewTree* const c = dynamicAt("/C", -101);
    // The ids are added out of order, so the ascending result at the end comes from the list and
    // not from the calls.
    EXPECT_TRUE(tree->addDynamicClient(-102, a));
    EXPECT_TRUE(tree->addDynamicClient(-100, b));
    EXPECT_TRUE(tree->addDynamicClient(-101, c));
    // A second node for a known id is refused and the first one stays, as the lookup below shows.
    EXPECT_FALSE(tree->addDynamicClient(-100, c));
    EXPECT_EQ(b, tree->findDynamicClient(-100));
    EXPECT_EQ(c, tree->findDynamicClient(-101));
    EXPECT_EQ(nullptr, tree->findDynamicClient(-103));
    EXPECT_TRUE(tree->removeDynamicClient(-101));
    // The second removal finds nothing and says so with false. The other two entries are not
    // affected.
    EXPECT_FALSE(tree->removeDynamicClient(-101));
    std::vector<int> ids;
    for (auto const& e : tree->dynamicClients())
    {
        ids.push_back(e.first);
    }
    EXPECT_EQ((std::vector<int>{-102, -100}), ids);
}
