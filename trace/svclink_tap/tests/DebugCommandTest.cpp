// The filter commands as the trace client runs them: found by name, with
// their parameters in the command's byte form.
#include "TestSupport.hpp"

#include <corekit/ZyByteStream.hpp>
#include <tapclient/ZyTraceCallbackDef.hpp>

#include <cstring>
#include <string>

namespace
{
int indexOf(char const* name)
{
    CZyTraceCallbackManager* manager = CZyTraceCallbackManager::getInstance();
    for (unsigned i = 0; i < manager->getNumberOfCallbacks(); ++i)
    {
        if (std::strcmp(manager->getCallbackDef(i)->getName(), name) == 0)
        {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Argument, then per parameter: position, row 0, length and the text.
int run(char const* name, std::vector<std::string> const& params, int argument = 5)
{
    int const index = indexOf(name);
    EXPECT_GE(index, 0) << name;
    CZyByteStream data;
    data.write(&argument, 4);
    for (std::size_t i = 0; i < params.size(); ++i)
    {
        unsigned char const position = static_cast<unsigned char>(i);
        unsigned short const row = 0;
        unsigned short const length = static_cast<unsigned short>(params[i].size() + 1);
        data.write(&position, 1);
        data.write(&row, 2);
        data.write(&length, 2);
        data.write(params[i].c_str(), length);
    }
    return CZyTraceCallbackManager::getInstance()->executeCallback(1, static_cast<unsigned short>(index), data);
}
} // namespace

TEST_F(FilterTableTest, CommandsAreRegisteredWithTheirParameters)
{
    struct
    {
        char const* name;
        unsigned params;
        unsigned results;
    } const commands[] = {
        {"ZyDebug_addDSIFilter", 3, 1},        {"ZyDebug_removeDSIFilter", 2, 1}, {"ZyDebug_checkDSIFilter", 2, 1},
        {"ZyDebug_removeAllDSIFilters", 0, 0}, {"ZyDebug_dumpDSIFilters", 0, 0},  {"ZyDebug_printDSIVersion", 0, 0},
        {"ZyDebug_storeDSIPersistence", 0, 0},
    };
    for (auto const& c : commands)
    {
        int const index = indexOf(c.name);
        ASSERT_GE(index, 0) << c.name;
        CZyTraceCallbackDef* def = CZyTraceCallbackManager::getInstance()->getCallbackDef(static_cast<unsigned>(index));
        EXPECT_EQ(c.params, def->getParamCount()) << c.name;
        EXPECT_EQ(c.results, def->getRetValCount()) << c.name;
    }
    CZyTraceCallbackDef* add =
        CZyTraceCallbackManager::getInstance()->getCallbackDef(static_cast<unsigned>(indexOf("ZyDebug_addDSIFilter")));
    EXPECT_STREQ("servicename", add->getParam(0)->getName());
    EXPECT_STREQ("updateID", add->getParam(1)->getName());
    EXPECT_STREQ("mode", add->getParam(2)->getName());
    EXPECT_EQ(2, add->getParam(2)->getType());
    EXPECT_STREQ("rolename.servicename - * means all components/services\r\nupdateID - *, ATT, REQ or RES\r\n"
                 "mode - i:input, o:output, p:payload, s:statistics",
                 add->getDescription());
}

TEST_F(FilterTableTest, CommandsChangeTheTable)
{
    EXPECT_EQ(5, run("ZyDebug_addDSIFilter", {"a.b", "REQ", "io"}));
    EXPECT_EQ(0x03u, ZyDebug::getDSITraceFlags("a.b", 3));
    run("ZyDebug_addDSIFilter", {"a", "REQ", "io"}); // invalid name: nothing changes
    EXPECT_EQ(0x00u, ZyDebug::getDSITraceFlags("a.x", 3));
    run("ZyDebug_removeDSIFilter", {"a.b", "REQ"});
    EXPECT_EQ(0x00u, ZyDebug::getDSITraceFlags("a.b", 3));
    run("ZyDebug_addDSIFilter", {"*", "*", "s"});
    EXPECT_EQ(0x40u, ZyDebug::getDSITraceFlags("x.y", 3));
    EXPECT_EQ(7, run("ZyDebug_removeAllDSIFilters", {}, 7));
    EXPECT_EQ(0x00u, ZyDebug::getDSITraceFlags("x.y", 3));
    EXPECT_EQ(0, run("ZyDebug_dumpDSIFilters", {}, 0));
    EXPECT_EQ(0, run("ZyDebug_storeDSIPersistence", {}, 0)); // no persistence: warns only
}

#include <tapclient/ZyTraceHelper.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

extern CZyTraceScopeDef gsTraceServerScopeDef_DSI_trace_ZyDebug_dumpDSIFilters;

namespace
{
std::vector<std::string> gTraced;

void capture(CZyTraceHelper::tTraceMessageInfo const& info, char const*)
{
    gTraced.push_back(info.text != nullptr ? info.text : "");
}

// Trace messages of one scope go to gTraced while it lives.
class CTraceCapture
{
public:
    explicit CTraceCapture(CZyTraceScopeDef& def) : mDef(def), mLevel(def.mLevel), mMedia(def.mMedia)
    {
        CZyTraceHelper* helper = CZyTraceHelper::getInstancePtr();
        mHandler = helper->getHandler(ZyTraceMedia::TRACE_CLIENT, &mName);
        helper->setHandler(ZyTraceMedia::TRACE_CLIENT, capture, "test");
        mMask = def.mEnableMask;
        def.mMedia = ZyTraceMedia::TRACE_CLIENT;
        def.setEnableMask(0xFF);
        def.setLevel(ZyTraceLevel::MESSAGE | ZyTraceLevel::WARNING | ZyTraceLevel::ERROR);
        gTraced.clear();
    }
    ~CTraceCapture()
    {
        CZyTraceHelper::getInstancePtr()->setHandler(ZyTraceMedia::TRACE_CLIENT, mHandler, mName);
        mDef.setLevel(mLevel);
        mDef.setEnableMask(mMask);
        mDef.mMedia = mMedia;
    }

private:
    CZyTraceScopeDef& mDef;
    unsigned char mLevel;
    unsigned char mMedia;
    unsigned char mMask = 0;
    CZyTraceHelper::tOutputHandler mHandler = nullptr;
    char const* mName = nullptr;
};
} // namespace

TEST_F(FilterTableTest, DumpListsTheTableInOrder)
{
    CTraceCapture trace(gsTraceServerScopeDef_DSI_trace_ZyDebug_dumpDSIFilters);
    ZyDebug::dumpDSIFilters();
    EXPECT_EQ(std::vector<std::string>{"No DSI Filters set"}, gTraced);

    gTraced.clear();
    ZyDebug::addDSIFilter("a.b", ZyDebug::DSI_UPDATE_REQUESTS, 0x05);
    ZyDebug::addDSIFilter("z.y", 0x10, 0x42);
    ZyDebug::addDSIFilter("a.b", ZyDebug::DSI_UPDATE_ALL, 0x47);
    ZyDebug::dumpDSIFilters();
    std::vector<std::string> const expected = {
        "DSI Filters:",
        " 0 Name z.y Function 0x00000010 (output, statistics)",
        " 1 Name a.b Function ALL (input, output, payload, statistics)",
        " 2 Name a.b Function REQUESTS (input, payload)",
    };
    EXPECT_EQ(expected, gTraced);
}
