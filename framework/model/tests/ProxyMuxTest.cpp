// The proxy mux: indices by stub address and wildcard role, look-ups,
// delivery, consumer removal and the registry dump.
#include "ModelTestSupport.hpp"

#include <runtime/ZyDispatcher.hpp>

#include <tapclient/ZyTraceScopeDef.hpp>

using fwtest::FrameworkTest;
using modeltest::CTestProxy;
using modeltest::log;

namespace
{
typedef CZyComponentRegistry::CZyEntry Entry;
unsigned short const PX = 1;

Entry const kProxyEntries[] = {
    {"Srv.IfS", CZyComponentAddress(PX, 1), 1, false, true, 1, 0, true, true, true, false},
    {"Other.IfS", CZyComponentAddress(PX, 1), 1, false, true, 1, 0, true, true, true, false},
    {"*.IfW", CZyComponentAddress(PX, 2), 2, false, true, 1, 0, true, true, true, false},
    {"Srv.N", CZyComponentAddress(PX, 3), 3, false, true, 1, 0, true, true, true, false},
    {"Srv.XN", CZyComponentAddress(PX, 4), 4, false, true, 1, 0, true, true, true, false},
    {"N", CZyComponentAddress(PX, 5), 5, false, true, 1, 0, true, true, true, false},
};
CZyComponentRegistry const kProxyRegistry(kProxyEntries, 6);

void drainProxyEvents()
{
    CZyDispatcher::current()->dispatchInternalEvents();
}

void respond(int index, unsigned int updateId)
{
    (new CZyServiceResponseEvent(CZyProxyAddress(PX, index), ZyServices::RESULT_DATA_OK, updateId))->send();
}
} // namespace

TEST_F(FrameworkTest, ProxyMuxIndicesAndLookups)
{
    ASSERT_EQ(PX, startEventThread("EvA"));
    modeltest::enableTrace("sys_orvex_comm_component_CZyProxyMux", "find", ZyTraceLevel::WARNING);
    std::vector<std::string> seen;
    auto note = [&seen](std::string const& what, bool ok) { seen.push_back(what + (ok ? " ok" : " WRONG")); };
    runIn(PX,
          [&]
          {
              CZyProxyMux mux(kProxyRegistry, nullptr);
              CZyProxyMux::setCurrent(mux);
              CTestProxy* const s = new CTestProxy("s");
              note("plain proxy gets index 0", CZyProxyMux::registerProxy(*s, "Srv.IfS") == CZyProxyAddress(PX, 0));
              note("a second role of the same stub finds the same proxy", CZyProxyMux::findProxy("Other.IfS") == s);
              CZyComponentAddress address;
              note("the address of a plain role",
                   CZyProxyMux::findProxy("Srv.IfS", address) == s && address == CZyComponentAddress(PX, 1));

              CTestProxy* w = new CTestProxy("w");
              note("wildcard proxy gets index 1", CZyProxyMux::registerProxy(*w, "Dyn.IfW") == CZyProxyAddress(PX, 1));
              bool known = true;
              note("a wildcard role is unknown to the registry",
                   CZyProxyMux::findProxy("Dyn.IfW", known) == w && !known);
              CZyProxyMux::replaceDSIStar(*w, "Dyn.IfW", CZyComponentAddress(2, 9));
              note("the import resolves the wildcard entry",
                   CZyProxyMux::findProxy("Dyn.IfW", address) == w && address == CZyComponentAddress(2, 9));
              delete w;
              w = new CTestProxy("w2");
              note("a re-created wildcard proxy gets its index back",
                   CZyProxyMux::registerProxy(*w, "Dyn.IfW") == CZyProxyAddress(PX, 1));
              delete s;
              CTestProxy* const s2 = new CTestProxy("s2");
              note("a re-created plain proxy gets a new index",
                   CZyProxyMux::registerProxy(*s2, "Srv.IfS") == CZyProxyAddress(PX, 2));
              CTestProxy* const other = new CTestProxy("o");
              note("the index of a live role is not given twice",
                   CZyProxyMux::registerProxy(*other, "Other.IfS") == CZyProxyAddress::invalid);
              note("a role without entry or wildcard is refused",
                   CZyProxyMux::registerProxy(*other, "Nope.IfZ") == CZyProxyAddress::invalid);
              note("an unknown role finds nothing", CZyProxyMux::findProxy("Nope.IfZ") == nullptr);
              note("a proxy without name gets the next index",
                   CZyProxyMux::registerProxy(*other) == CZyProxyAddress(PX, 3));

              // Responses reach the proxy of their index; index 1's old proxy is
              // gone, index 0 has none and 99 was never given: both dropped.
              respond(0, 0xC0000001u);
              respond(99, 0xC0000002u);
              respond(2, 0xC0000003u);
              respond(1, 0xC0000004u);
              drainProxyEvents();

              CTestProxy* const n = new CTestProxy("n");
              CTestProxy* const xn = new CTestProxy("xn");
              CTestProxy* const exact = new CTestProxy("exact");
              CZyProxyMux::registerProxy(*n, "Srv.N");
              CZyProxyMux::registerProxy(*xn, "Srv.XN");
              CZyProxyMux::registerProxy(*exact, "N");
              static char consumer[] = "c1";
              CZyProxyMux::removeConsumer("N", consumer);
              CZyProxyMux::unregisterProxies();
          });
    modeltest::enableTrace("sys_orvex_comm_component_CZyProxyMux", "find", 0);
    for (std::string const& line : seen)
    {
        EXPECT_EQ(std::string::npos, line.find(" WRONG")) << line;
    }
    // Indices 0 and 99 have no proxy: their responses are dropped.
    EXPECT_EQ(std::vector<std::string>({"s2:514:c0000003:0"}), log().with("s"));
    EXPECT_EQ(std::vector<std::string>({"w2:514:c0000004:0"}), log().with("w"));
    EXPECT_EQ(std::vector<std::string>({"n:clear:c1"}), log().with("n:"));
    EXPECT_TRUE(log().with("xn:").empty());
    EXPECT_TRUE(log().with("exact:").empty());
    EXPECT_EQ(1, fwtest::countSlog(world(), "Proxy requested for unknown component 'Nope.IfZ'"));
    // Two refusals of registerProxy and nothing for the dropped responses.
    EXPECT_EQ(2, fwtest::countSlog(world(), "failed in CZyProxyMux"));
    log().clear();
}

TEST_F(FrameworkTest, ProxyMuxRegistryDump)
{
    Entry const two[] = {
        {"A.If", CZyComponentAddress(1, 3), 2, false, true, 1, 0, true, true, true, false},
        {"B.Other", CZyComponentAddress(4, 10), 7, false, true, 1, 0, true, true, true, false},
    };
    CZyComponentRegistry const registry(two, 2);
    ASSERT_EQ(PX, startEventThread("EvA"));
    CZyString dump;
    runIn(PX,
          [&]
          {
              CZyProxyMux mux(registry, nullptr);
              CZyProxyMux::setCurrent(mux);
              CZyProxyMux::getComponentRegistryDump(dump);
          });
    EXPECT_STREQ("Component Name: |     Reference | ComonentID\n"
                 " A.If    20001    3 \n"
                 " B.Other    70004    a \n",
                 dump.getBuffer());
}
