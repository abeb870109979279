// Navigation between real processes: the HMI client enters and leaves the
// views that application clients registered, widget updates travel only
// between the HMI and the owner of the shown view, and switching the menu.
#include "TechMenuHostKit.hpp"

namespace tmhtest
{
TEST_F(TechMenuHostTest, StaticViewsAreEnteredAndLeftLevelByLevel)
{
    startHost();
    std::unique_ptr<Process> a = probe({"--app", "--static=/m/s/leaf#7", "--static=/m/s/leaf/child#8"});
    ASSERT_TRUE(waitHost("Customer Menu: menu /m/s/leaf/child registered"));
    std::unique_ptr<Process> h = hmi();
    for (char const* c : {"enter 0", "enter @m", "enter @s", "enter @leaf"})
    {
        ASSERT_TRUE(h->writeLine(c));
    }
    // The static view's widgets, then a reference per child with its mode.
    std::vector<std::string> const leaf = view(*h, "view\t7\t");
    ASSERT_EQ(3u, leaf.size()) << leaf[0];
    EXPECT_EQ("view\t7\tleaf\t1", leaf[0]);
    EXPECT_EQ("entry\t6\t1\tstatic\tMODE_SELECTABLE\t/m/s/leaf", leaf[1]);
    EXPECT_EQ("entry\t1\t1\tchild\tMODE_SELECTABLE", leaf[2]);
    EXPECT_EQ("currentView\t/m/s/leaf", next(*h, "currentView\t/m/s/leaf"));

    // Refused while active: the root's id, an update for a static view, and
    // an application's update for a view that is not shown.
    ASSERT_TRUE(h->writeLine("enter 0"));
    EXPECT_TRUE(waitHost("Menu with id=0 not found!"));
    ASSERT_TRUE(h->writeLine("update 7 6,1,x,2,y"));
    EXPECT_TRUE(waitHost("Client with id=7 not found!"));
    ASSERT_TRUE(a->writeLine("update 55 6,1,x,2,y"));
    EXPECT_TRUE(waitHost("EngineeringMenu client with id 55 sends unnecessary updates, its menu is not active"));

    // Up level by level; above the root the menu is left.
    for (char const* shown : {"view\t1\ts\t", "view\t1\tm\t", "view\t0\t/\t"})
    {
        ASSERT_TRUE(h->writeLine("exit -1"));
        EXPECT_NE("none", next(*h, shown)) << shown;
    }
    ASSERT_TRUE(h->writeLine("exit -1"));
    EXPECT_EQ("currentView\tinvalid", next(*h, "currentView\t"));
    ASSERT_TRUE(h->writeLine("exit -1"));
    EXPECT_TRUE(waitHost("Engineering Menu not active"));
    // Nothing reached the application: its next line is the answer to this.
    ASSERT_TRUE(a->writeLine("dynamic /late"));
    std::vector<std::string> const seen = until(*a, "registered\t");
    EXPECT_FALSE(hasPrefix(seen, "update\t"));
    EXPECT_EQ("registered\t-100\t/late\t/late:/late", seen.back());
}

TEST_F(TechMenuHostTest, EachApplicationGetsOnlyTheRequestsOfItsOwnView)
{
    startHost();
    std::unique_ptr<Process> one = probe({"--app", "--dynamic=/d/one"});
    EXPECT_EQ("registered\t-100\t/d/one\t/d/one:/d/one", next(*one, "registered\t"));
    std::unique_ptr<Process> two = probe({"--app", "--no-answer", "--dynamic=/d/two"});
    EXPECT_EQ("registered\t-101\t/d/two\t/d/two:/d/two", next(*two, "registered\t"));
    std::unique_ptr<Process> h = hmi();
    for (char const* c : {"enter 0", "enter @d", "enter @one"})
    {
        ASSERT_TRUE(h->writeLine(c));
    }
    // Shown only once its owner delivered the view.
    EXPECT_EQ("requestEnterView\t-100", next(*one, "requestEnterView\t"));
    std::vector<std::string> const shown = view(*h, "view\t-100\t");
    ASSERT_EQ(2u, shown.size());
    EXPECT_EQ("view\t-100\tone\t1", shown[0]);
    EXPECT_EQ("entry\t6\t1\tdynamic\tMODE_SELECTABLE\t-100", shown[1]);

    // Updates both ways, and the exit, between the HMI and the owner.
    ASSERT_TRUE(h->writeLine("update -100 2,4,box,2,1"));
    EXPECT_EQ((std::vector<std::string>{"update\t-100", "entry\t2\t4\tbox\tMODE_SELECTABLE\t1"}),
              view(*one, "update\t"));
    ASSERT_TRUE(one->writeLine("update -100 6,1,dynamic,2,later"));
    EXPECT_EQ((std::vector<std::string>{"update\t-100", "entry\t6\t1\tdynamic\tMODE_SELECTABLE\tlater"}),
              view(*h, "update\t"));
    ASSERT_TRUE(h->writeLine("exit -1"));
    EXPECT_EQ("exitView\t-100", next(*one, "exitView\t"));

    // The other view: not shown before its owner answers, and an answer
    // with another id is refused.
    ASSERT_TRUE(h->writeLine("enter @two"));
    std::vector<std::string> const seen = until(*two, "requestEnterView\t");
    EXPECT_EQ("requestEnterView\t-101", seen.back());
    EXPECT_FALSE(hasPrefix(seen, "update\t"));
    EXPECT_FALSE(hasPrefix(seen, "exitView\t"));
    ASSERT_TRUE(two->writeLine("respond -100"));
    EXPECT_TRUE(waitHost("The id:-100 got from the client, does not correspond with the current view id:-101"));
    ASSERT_TRUE(two->writeLine("respond -101"));
    EXPECT_EQ("view\t-101\ttwo\t1", next(*h, "view\t-101\t"));
}

TEST_F(TechMenuHostTest, SwitchingToTheCustomerMenuLeavesTheMakerMenu)
{
    writeConfig("<engineering><menus name=\"Customer\"><menu path=\"zyas-only\"><op-remove/></menu></menus>"
                "</engineering>\n");
    startHost();
    std::unique_ptr<Process> a = probe({"--app", "--static=/both", "--static=/zyas-only"});
    ASSERT_TRUE(waitHost("menu /zyas-only registered"));
    std::unique_ptr<Process> h = hmi();
    ASSERT_TRUE(h->writeLine("enter 0"));
    std::vector<std::string> const maker = view(*h);
    EXPECT_EQ(3u, maker.size());
    // The value it has already: the menu stays.
    ASSERT_TRUE(h->writeLine("switch 1"));
    ASSERT_TRUE(h->writeLine("enter @both"));
    EXPECT_EQ("view\t7\tboth\t1", next(*h, "view\t"));
    ASSERT_TRUE(h->writeLine("switch 2"));
    EXPECT_EQ("currentView\t/both", next(*h, "currentView\t"));
    EXPECT_EQ("currentView\tinvalid", next(*h, "currentView\t"));
    EXPECT_EQ("rootMenu\t2", next(*h, "rootMenu\t"));
    ASSERT_TRUE(h->writeLine("enter 0"));
    std::vector<std::string> const customer = view(*h);
    EXPECT_EQ(2u, customer.size());
    EXPECT_EQ("entry\t1\t1\tboth\tMODE_SELECTABLE", customer.back());
}
} // namespace tmhtest
