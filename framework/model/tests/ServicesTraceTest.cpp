// Names of result and request codes, the service-interface trace filters,
// their five debug commands run as the trace client runs them, and the
// trace lines they let through.
#include "ModelTestSupport.hpp"

#include <model/ZyServicesTrace.hpp>

#include <corekit/ZyByteStream.hpp>
#include <tapclient/ZyTraceCallbackDef.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cstring>

using fwtest::FrameworkTest;

namespace
{
struct STrParam
{
    bool text;
    int number;
    std::string value;
};
STrParam trInt(int n)
{
    return {false, n, ""};
}
STrParam trText(std::string s)
{
    return {true, 0, std::move(s)};
}

CZyTraceCallbackDef* trCommand(char const* name)
{
    CZyTraceCallbackManager* const manager = CZyTraceCallbackManager::getInstance();
    for (unsigned i = 0; i < manager->getNumberOfCallbacks(); ++i)
    {
        if (std::strcmp(manager->getCallbackDef(i)->getName(), name) == 0)
        {
            return manager->getCallbackDef(i);
        }
    }
    return nullptr;
}

// The command's byte form: argument, then per parameter its position,
// row 0 and the value (texts with their length).
int trRun(char const* name, std::vector<STrParam> const& params)
{
    CZyTraceCallbackManager* const manager = CZyTraceCallbackManager::getInstance();
    int index = -1;
    for (unsigned i = 0; i < manager->getNumberOfCallbacks(); ++i)
    {
        if (std::strcmp(manager->getCallbackDef(i)->getName(), name) == 0)
        {
            index = static_cast<int>(i);
        }
    }
    EXPECT_GE(index, 0) << name;
    CZyByteStream data;
    int const argument = 77;
    data.write(&argument, 4);
    for (std::size_t i = 0; i < params.size(); ++i)
    {
        unsigned char const position = static_cast<unsigned char>(i);
        unsigned short const row = 0;
        data.write(&position, 1);
        data.write(&row, 2);
        if (params[i].text)
        {
            unsigned short const length = static_cast<unsigned short>(params[i].value.size() + 1);
            data.write(&length, 2);
            data.write(params[i].value.c_str(), length);
        }
        else
        {
            data.write(&params[i].number, 4);
        }
    }
    return manager->executeCallback(1, static_cast<unsigned short>(index), data);
}

CZyComponentRegistry::CZyEntry const kTrEntries[] = {
    {"Srv.TestIf", CZyComponentAddress(1, 1), 1, false, false, 1, 0, true, true, true, false},
    {"Other.TestIf", CZyComponentAddress(3, 2), 1, false, false, 1, 0, true, true, true, false},
};
CZyComponentRegistry const kTrRegistry(kTrEntries, 2);

class TraceFilterTest : public FrameworkTest
{
protected:
    void SetUp() override
    {
        FrameworkTest::SetUp();
        ZyServices::clearTraceFilters();
        ZyServices::setUpTracing(nullptr);
    }
    void TearDown() override
    {
        ZyServices::clearTraceFilters();
        ZyServices::setUpTracing(nullptr);
        modeltest::enableTrace("sys_orvex_comm_component_ZyServices", "trace", 0);
        FrameworkTest::TearDown();
    }
};
} // namespace

TEST_F(FrameworkTest, ResultAndRequestNames)
{
    struct
    {
        std::uint32_t value;
        char const* result;
        char const* request;
    } const names[] = {
        {0, "RESULT_NOP", "REQUEST_NOP"},
        {1, "RESULT_DSI_IMPORT", "REQUEST_CONNECT"},
        {2, "RESULT_DSI_REGISTER", "REQUEST_DSI_REGISTER"},
        {3, "UNKNOWN", "REQUEST_CONNECT_SB"},
        {4, "UNKNOWN", "UNKNOWN"},
        {256, "UNKNOWN", "REQUEST"},
        {257, "UNKNOWN", "REQUEST_NOTIFY"},
        {258, "UNKNOWN", "REQUEST_STOP_NOTIFY"},
        {259, "UNKNOWN", "REQUEST_LOAD_COMPONENT"},
        {260, "UNKNOWN", "REQUEST_STOP_ALL_NOTIFY"},
        {261, "UNKNOWN", "REQUEST_REGISTER_NOTIFY"},
        {262, "UNKNOWN", "REQUEST_STOP_REGISTER_NOTIFY"},
        {263, "UNKNOWN", "REQUEST_STOP_ALL_REGISTER_NOTIFY"},
        {512, "RESULT_OK", "UNKNOWN"},
        {513, "RESULT_INVALID", "UNKNOWN"},
        {514, "RESULT_DATA_OK", "UNKNOWN"},
        {515, "RESULT_DATA_INVALID", "UNKNOWN"},
        {516, "RESULT_REQUEST_ERROR", "UNKNOWN"},
        {517, "RESULT_REQUEST_BUSY", "UNKNOWN"},
        {518, "UNKNOWN", "UNKNOWN"},
    };
    for (auto const& n : names)
    {
        EXPECT_STREQ(n.result, ZyServices::toString(static_cast<ZyServices::ResultType>(n.value))) << n.value;
        EXPECT_STREQ(n.request, ZyServices::toString(static_cast<ZyServices::RequestType>(n.value))) << n.value;
    }
}

TEST_F(TraceFilterTest, CommandsAreRegisteredWithTheirParameters)
{
    struct
    {
        char const* name;
        char const* description;
        std::vector<std::pair<char const*, unsigned char>> params;
    } const commands[] = {
        {"ZyDebug_sitrace_filters_add_byName",
         "Adds a Service Interface trace filter.",
         {{"componentName", 2}, {"interfaceName", 2}, {"callID", 1}}},
        {"ZyDebug_sitrace_filters_add_byId",
         "Adds a Service Interface trace filter.",
         {{"threadID", 1}, {"componentID", 1}, {"callID", 1}}},
        {"ZyDebug_sitrace_filters_remove_byName",
         "Removes a Service Interface trace filter.",
         {{"componentName", 2}, {"interfaceName", 2}, {"callID", 1}}},
        {"ZyDebug_sitrace_filters_remove_byId",
         "Removes a Service Interface trace filter.",
         {{"threadID", 1}, {"componentID", 1}, {"callID", 1}}},
        {"ZyDebug_sitrace_filters_remove_all", "Clears all filters", {}},
    };
    for (auto const& c : commands)
    {
        CZyTraceCallbackDef const* const def = trCommand(c.name);
        ASSERT_NE(nullptr, def) << c.name;
        EXPECT_STREQ(c.description, def->getDescription()) << c.name;
        ASSERT_EQ(c.params.size(), def->getParamCount()) << c.name;
        for (unsigned i = 0; i < def->getParamCount(); ++i)
        {
            EXPECT_STREQ(c.params[i].first, def->getParam(i)->getName()) << c.name;
            EXPECT_EQ(c.params[i].second, def->getParam(i)->getType()) << c.name;
        }
    }
}

TEST_F(TraceFilterTest, CommandsChangeTheFilterSet)
{
    CZyComponentAddress const srv(1, 1);
    // Names resolve only once the registry is set.
    EXPECT_EQ(-1, trRun("ZyDebug_sitrace_filters_add_byName", {trText("Srv"), trText("TestIf"), trInt(5)}));
    EXPECT_EQ(-1, trRun("ZyDebug_sitrace_filters_remove_byName", {trText("Srv"), trText("TestIf"), trInt(5)}));
    ZyServices::setUpTracing(&kTrRegistry);
    EXPECT_EQ(-1, trRun("ZyDebug_sitrace_filters_add_byName", {trText("Nope"), trText("TestIf"), trInt(5)}));
    EXPECT_EQ(0, trRun("ZyDebug_sitrace_filters_add_byName", {trText("Srv"), trText("TestIf"), trInt(5)}));
    EXPECT_TRUE(ZyServices::isTraced(srv, 5));
    EXPECT_FALSE(ZyServices::isTraced(srv, 6));
    EXPECT_FALSE(ZyServices::isTraced(CZyComponentAddress(1, 2), 5));
    EXPECT_EQ(0, trRun("ZyDebug_sitrace_filters_remove_byName", {trText("Srv"), trText("TestIf"), trInt(5)}));
    EXPECT_FALSE(ZyServices::isTraced(srv, 5));

    // Twice added is one entry; removing an absent entry still succeeds.
    EXPECT_EQ(0, trRun("ZyDebug_sitrace_filters_add_byId", {trInt(1), trInt(1), trInt(-1)}));
    EXPECT_EQ(0, trRun("ZyDebug_sitrace_filters_add_byId", {trInt(1), trInt(1), trInt(-1)}));
    EXPECT_TRUE(ZyServices::isTraced(srv, 123));
    EXPECT_EQ(0, trRun("ZyDebug_sitrace_filters_remove_byId", {trInt(1), trInt(1), trInt(-1)}));
    EXPECT_FALSE(ZyServices::isTraced(srv, 123));
    EXPECT_EQ(0, trRun("ZyDebug_sitrace_filters_remove_byId", {trInt(1), trInt(1), trInt(-1)}));

    // A whole thread, then everything.
    EXPECT_EQ(0, trRun("ZyDebug_sitrace_filters_add_byId", {trInt(3), trInt(-1), trInt(-1)}));
    EXPECT_TRUE(ZyServices::isTraced(CZyComponentAddress(3, 2), 9));
    EXPECT_TRUE(ZyServices::isTraced(CZyComponentAddress(3, 7), 0));
    EXPECT_FALSE(ZyServices::isTraced(CZyComponentAddress(4, 2), 9));
    EXPECT_EQ(0, trRun("ZyDebug_sitrace_filters_add_byId", {trInt(65535), trInt(-1), trInt(-1)}));
    EXPECT_TRUE(ZyServices::isTraced(CZyComponentAddress(4, 2), 9));
    EXPECT_EQ(0, trRun("ZyDebug_sitrace_filters_remove_all", {}));
    EXPECT_FALSE(ZyServices::isTraced(CZyComponentAddress(3, 2), 9));
    EXPECT_FALSE(ZyServices::isTraced(CZyComponentAddress(4, 2), 9));
}

TEST_F(TraceFilterTest, LinesOnlyWithTheLevelBitAndAMatchingFilter)
{
    char const* const sender =
        CZyComponentInfo::getComponentInfo(CZyComponent::getCurrentComponentReference())->getName();
    std::string const request = std::string(sender) + " -> Srv.TestIf: requestEcho ,#5";
    auto traceAll = []
    {
        ZyServices::traceRequest(CZyComponent::getCurrentComponentReference(), CZyComponentAddress(1, 1), 0, "Echo", 5);
        ZyServices::traceResponse(CZyComponentAddress(1, 1), 0x80000000, "Echo", 5, ZyServices::RESULT_OK);
        ZyServices::traceNotification(CZyComponentAddress(3, 2), static_cast<int>(0xC0000000u), "Level",
                                      ZyServices::RESULT_DATA_OK);
    };
    ZyServices::addTraceFilter(CZyComponentAddress(1, 1), -1);
    ZyServices::addTraceFilter(CZyComponentAddress(3, -1), -1);

    // Everything but the bit on: nothing, filters or not.
    modeltest::enableTrace("sys_orvex_comm_component_ZyServices", "trace", 0xF7);
    ZyServices::setUpTracing(&kTrRegistry);
    traceAll();
    ZyServices::setUpTracing(nullptr);
    traceAll();
    EXPECT_EQ(0, fwtest::countSlog(world(), " -> "));
    EXPECT_EQ(0, fwtest::countSlog(world(), "invalid component registry pointer"));

    modeltest::enableTrace("sys_orvex_comm_component_ZyServices", "trace", 0x08);
    traceAll();
    EXPECT_EQ(3, fwtest::countSlog(world(), "invalid component registry pointer"));
    ZyServices::setUpTracing(&kTrRegistry);
    traceAll();
    EXPECT_EQ(1, fwtest::countSlog(world(), request));
    EXPECT_EQ(1, fwtest::countSlog(world(), std::string("Srv.TestIf -> ") + sender + ": responseEcho ,#5 type 200"));
    EXPECT_EQ(1, fwtest::countSlog(world(), std::string("Other.TestIf -> ") + sender + ": notify Level type 202"));
    // Without a matching filter: nothing more.
    ZyServices::clearTraceFilters();
    traceAll();
    EXPECT_EQ(3, fwtest::countSlog(world(), " -> "));
}
