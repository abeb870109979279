// Withdrawn views, the configuration file in the world, the debug commands
// through the trace viewer, and a client lost in the middle of a request.
#include "TechMenuHostKit.hpp"

namespace tmhtest
{
TEST_F(TechMenuHostTest, AKilledOwnersShownViewBecomesAnEmptyMenuAtOnce)
{
    startHost();
    std::unique_ptr<Process> a = probe({"--app", "--dynamic=/d/one", "--dynamic=/d/one/inner"});
    EXPECT_NE("none", next(*a, "registered\t-101\t/d/one/inner"));
    std::unique_ptr<Process> h = hmi();
    for (char const* c : {"enter 0", "enter @d", "enter @one"})
    {
        ASSERT_TRUE(h->writeLine(c));
    }
    EXPECT_EQ("view\t-100\tone\t1", next(*h, "view\t-100\t"));
    // The framework drops the dead client's registrations.
    ASSERT_TRUE(a->kill(SIGKILL));
    a->wait(kBound);
    // The menu node in its place, its empty child only visible.
    EXPECT_EQ("view\t1\tone\t1", next(*h, "view\t"));
    EXPECT_NE("none", nextWith(*h, "\tinner\tMODE_VISIBLE"));
}

TEST_F(TechMenuHostTest, WithdrawingTheAdHocViewLeavesTheMenu)
{
    startHost();
    std::unique_ptr<Process> a = probe({"--app", "--dynamic=/d/one"});
    EXPECT_NE("none", next(*a, "registered\t-100\t"));
    std::unique_ptr<Process> h = hmi();
    // Entered by id, without a menu above it (debug mode).
    ASSERT_TRUE(h->writeLine("enter -100"));
    EXPECT_EQ("view\t-100\tone\t1", next(*h, "view\t"));
    EXPECT_EQ("currentView\t/d/one", next(*h, "currentView\t"));
    ASSERT_TRUE(a->writeLine("unregister 1"));
    EXPECT_EQ("currentView\tinvalid", next(*h, "currentView\t"));
    EXPECT_EQ("currentView\tinvalid", next(*a, "currentView\tinvalid"));
    // Nothing of the old node is left: leaving finds the menu inactive and
    // the root can be entered again.
    ASSERT_TRUE(h->writeLine("exit 0"));
    EXPECT_TRUE(waitHost("Engineering Menu not active"));
    ASSERT_TRUE(h->writeLine("enter 0"));
    std::vector<std::string> const root = view(*h, "view\t0\t");
    ASSERT_EQ(2u, root.size());
    EXPECT_EQ("entry\t1\t1\td\tMODE_SELECTABLE", root[1]);
}

TEST_F(TechMenuHostTest, TheConfigurationShapesEachMenu)
{
    writeConfig("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<engineering>\n"
                "<menus name=\"ZYAS\"><menu path=\"gone\"><op-remove/></menu></menus>\n"
                "<menus name=\"Customer\"><menu path=\"a\"><op-move path=\"b/c\"/></menu></menus>\n"
                "</engineering>\n");
    startHost();
    std::unique_ptr<Process> a = probe({"--app", "--dynamic=/gone", "--dynamic=/a"});
    EXPECT_EQ("registered\t-100\t/gone\t:/gone", next(*a, "registered\t"));
    EXPECT_EQ("registered\t-101\t/a\t/a:/b/c", next(*a, "registered\t"));
}

TEST_F(TechMenuHostTest, AMalformedConfigurationLeavesBothMenusUnconfigured)
{
    writeConfig("<engineering>\n<menus name=\"ZYAS\">\n<menu path=\"a\"><op-remove/>\n</engineering>\n");
    startHost();
    std::unique_ptr<Process> a = probe({"--app", "--dynamic=/a"});
    EXPECT_EQ("registered\t-100\t/a\t/a:/a", next(*a, "registered\t"));
    EXPECT_EQ(1, hostLines("libxml engine error: "));
    EXPECT_EQ(1, hostLines("Premature end of data in tag menus line 2 (line 5, column 1)"));
}

TEST_F(TechMenuHostTest, DebugCommandsThroughTheTraceViewer)
{
    fwtest::CTraceTool tool(world);
    ASSERT_TRUE(tool.start());
    startHost();
    std::unique_ptr<Process> a = probe({"--app", "--dynamic=/d/one", "--static=/s"});
    EXPECT_NE("none", next(*a, "registered\t-100\t"));
    ASSERT_TRUE(waitHost("Customer Menu: menu /s registered"));
    std::unique_ptr<Process> h = hmi();
    ASSERT_TRUE(tool.waitForProcess(host->pid(), kBound));
    int const pid = host->pid();

    EXPECT_TRUE(tool.call(pid, "Engineering_App_dumpTree", 0).answered);
    ASSERT_TRUE(waitHost("/one:-100:DN"));
    EXPECT_EQ(1, hostLines("/s:1:SN"));

    // The views the applications deliver are kept for the dump with leaves.
    EXPECT_TRUE(tool.call(pid, "Engineering_App_enterAllDynamicViews", 0).answered);
    EXPECT_EQ("requestEnterView\t-100", next(*a, "requestEnterView\t"));
    ASSERT_TRUE(waitHost(">> responseEnterView"));
    EXPECT_TRUE(tool.call(pid, "Engineering_App_dumpTreeWithLeaves", 0).answered);
    ASSERT_TRUE(waitHost("TextField: [label=dynamic, mode=MODE_SELECTABLE, id=1]; text=-100"));

    EXPECT_TRUE(tool.callWith(pid, "Engineering_App_registerDynamicView", "MenuPath=/sys/test").answered);
    EXPECT_TRUE(tool.call(pid, "Engineering_App_dumpTree", 0).answered);
    EXPECT_TRUE(waitHost("/test:-200:DN"));

    EXPECT_TRUE(tool.call(pid, "Engineering_HMI_requestSwitchMenu", 2).answered);
    EXPECT_EQ("rootMenu\t2", next(*h, "rootMenu\t2"));
    EXPECT_TRUE(tool.call(pid, "Engineering_App_getIfStatus").answered);
    EXPECT_TRUE(waitHost("<< rootMenu: MENU_CUSTOMER"));
    EXPECT_EQ(1, hostLines("<< degbugMode: true"));
    EXPECT_EQ(1, hostLines("<< invalid currentView"));
}

TEST_F(TechMenuHostTest, AClientLostBeforeItsAnswerLeavesTheServiceServing)
{
    startHost();
    // It dies once the service has its request, before or while the answer
    // goes out.
    std::unique_ptr<Process> lost = probe({"--app", "--no-answer", "--dynamic=/lost"});
    ASSERT_TRUE(waitHost(">> registerDynamicView : /lost"));
    ASSERT_TRUE(lost->kill(SIGKILL));
    lost->wait(kBound);
    std::unique_ptr<Process> a = probe({"--app", "--dynamic=/next"});
    EXPECT_EQ("registered\t-101\t/next\t/next:/next", next(*a, "registered\t"));
    std::unique_ptr<Process> h = hmi();
    ASSERT_TRUE(h->writeLine("enter 0"));
    ASSERT_TRUE(h->writeLine("enter @next"));
    EXPECT_EQ("view\t-101\tnext\t1", next(*h, "view\t-101\t"));
}
} // namespace tmhtest
