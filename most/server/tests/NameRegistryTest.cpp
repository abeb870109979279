// The MOST name registry: its communication state and the requests that it
// hands to the registry provider.
#include "RegistryTestSupport.hpp"

#include <gtest/gtest.h>

#include <climits>

namespace
{
using mosttest::keys;
using mosttest::table;
// Drives the registry facade and looks at what arrives in the provider behind it. One test follows
// a registration through the real provider: it is held back until the communication state is set,
// then published. The other swaps in a provider that logs its calls, and compares the log of each
// request with the expected one. Both work inside act(), and the events gathered by the fixture
// are drained with takeEvents() before the step whose events matter.
typedef CGRegistryRecord R;
using namespace GMOSTNameRegistry;

class NameRegistry : public mosttest::RegistryTest
{
};

TEST_F(NameRegistry, RegistrationsWaitForTheCommunicationState)
{
    // No communication state has been set yet, so the facade passes on status 0. The record
    // reaches the full registry but stays out of the public one.
    act([&] { names().requestRegisterFBlockKeys(keys({0x5201}), SFBlockEntry::NO_CLIENT, 0x0101, false); });
    R const* const r = record(0x0101, 0x5201);
    // The assertion ends the test on a null record, because the following lines dereference it.
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(0, r->mEntry.status);
    EXPECT_EQ(R::HELD_BACK, r->mVisibility);
    EXPECT_EQ(1, provider().getFullRegistry().size());
    EXPECT_EQ(0, provider().getPublicRegistry().size());
    ASSERT_TRUE(provider().getSubnetEntries().empty());
    // Drains the events of the registration, so that the later comparison sees just those of the
    // state change.
    takeEvents();

    // State 1 does two things here: it adds an entry for subnet 0 and releases the record that was
    // held back.
    act([&] { names().requestSetSubnetCommunicationState(0, 1); });
    EXPECT_EQ(1u, names().getCommunicationState());
    ASSERT_EQ(1u, provider().getSubnetEntries().size());
    EXPECT_EQ(0, provider().getSubnetEntries()[0].getSubnetID());
    // The subnet entry carries NO_CLIENT, 0x7FFFFFFF, cut to 16 bits. The cast gives the expected
    // side the same value, 0xFFFF.
    EXPECT_EQ(static_cast<tZyUInt16>(INT_MAX), provider().getSubnetEntries()[0].getClientID());
    EXPECT_EQ(1, provider().getPublicRegistry().size());
    // UPD_ID_FullRegistry is absent because the record was already in the full registry; its
    // visibility is what changed.
    EXPECT_EQ(std::vector<tZyUInt32>({UPD_ID_Subnet, UPD_ID_Delta, UPD_ID_PublicRegistry}), takeEvents());
    EXPECT_EQ(std::vector<tZyUInt8>{0}, mEvents->lastValidSubnets);

    // Later registrations are visible at once; no further subnet is added.
    act([&] { names().requestRegisterFBlockKeys(keys({0x2201}), SFBlockEntry::NO_CLIENT, 0x0102, false); });
    EXPECT_EQ(2, provider().getPublicRegistry().size());
    // Setting the same state again must not add a second entry for subnet 0.
    act([&] { names().requestSetSubnetCommunicationState(0, 1); });
    EXPECT_EQ(1u, provider().getSubnetEntries().size());
}

// Records each operation that reaches it from outside (not the calls it
// makes to itself), then does it.
class CSpyProvider : public CGRegistryProvider
{
public:
    using CGRegistryProvider::CGRegistryProvider;

// Generates an override that logs, then forwards to the base class. The depth is raised after the
// note and lowered after the base call, so an operation that the base reaches through another
// virtual call finds a depth above 0 and is not logged. The text is evaluated inside the override,
// which is why it can use the parameter names.
#define SPY(name, params, args, text)                                                                                  \
    void name params override                                                                                          \
    {                                                                                                                  \
        note(text);                                                                                                    \
        ++mDepth;                                                                                                      \
        CGRegistryProvider::name args;                                                                                 \
        --mDepth;                                                                                                      \
    }
    // std::to_string turns the 8-bit subnet and the flags into decimal numbers, so the expected
    // texts are decimal too: client 0x30 appears as 48 and address 0x2005 as 8197.
    SPY(registerSubnet, (tZyUInt8 s, tZyInt32 c), (s, c),
        "registerSubnet " + std::to_string(s) + " " + std::to_string(c))
    SPY(registerFBlockKeys, (TZyVector<tZyUInt16> const& k, tZyInt32 c, tZyUInt16 d, tZyInt32 v, bool f),
        (k, c, d, v, f), "registerFBlockKeys " + std::to_string(v) + " " + std::to_string(f))
    SPY(registerMostDevice, (CGFBlockEntryTable const& t, bool f, bool i), (t, f, i),
        "registerMostDevice " + std::to_string(f) + " " + std::to_string(i))
    SPY(unregisterMostDevice, (CGFBlockEntryTable const& t, bool f), (t, f),
        "unregisterMostDevice " + std::to_string(f))
    SPY(changeFBlock, (SFBlockEntry const& e, tZyUInt8 n), (e, n), "changeFBlock " + std::to_string(n))
    SPY(invalidateService, (tZyInt32 c, int m), (c, m),
        "invalidateService " + std::to_string(c) + " " + std::to_string(m))
    SPY(invalidateSubnet, (tZyUInt8 s), (s), "invalidateSubnet " + std::to_string(s))
    SPY(setSubnetCommunicationState, (tZyUInt8 s, tZyUInt32 v), (s, v),
        "setSubnetCommunicationState " + std::to_string(s) + " " + std::to_string(v))
    SPY(resolveDeferred, (tZyUInt8 s), (s), "resolveDeferred " + std::to_string(s))
    SPY(registerLogDev, (TZyVector<tZyUInt16> const& k, tZyUInt32 o), (k, o), "registerLogDev " + std::to_string(o))
    SPY(unregisterLogDev, (TZyVector<tZyUInt16> const& k, tZyUInt32 o), (k, o), "unregisterLogDev " + std::to_string(o))
    SPY(processNCEValidEntries, (), (), "processNCEValidEntries")
    SPY(cleanUpIgnoredEntries, (bool c), (c), "cleanUpIgnoredEntries " + std::to_string(c))
#undef SPY

    std::vector<std::string> calls;

private:
    void note(std::string const& text)
    {
        if (mDepth == 0)
        {
            calls.push_back(text);
        }
    }
    // Number of operations in progress on this object; 0 means that the next call comes from
    // outside.
    int mDepth = 0;
};

// The whole call list is compared, so a missing call, an extra one or a wrong order fails the
// case.
TEST_F(NameRegistry, EveryRequestReachesItsOperationOnce)
{
    SFBlockEntry const entry(5, 0x5201, 0x2005, 1);
    // Pairs a request on the facade with the log it must leave. Setting the communication state is
    // the one case with two calls, since subnet 0 is registered first, even when the request names
    // subnet 2.
    struct SCase
    {
        std::function<void(CGMOSTNameRegistryImpl&)> request;
        std::vector<std::string> calls;
    };
    std::vector<SCase> const cases = {
        {[&](CGMOSTNameRegistryImpl& n) { n.requestRegisterMostDevice(table({entry}), true, true); },
         {"registerMostDevice 1 1"}},
        {[](CGMOSTNameRegistryImpl& n) { n.requestRegisterFBlockKeys(keys({0x5201}), 5, 0x2005, true); },
         {"registerFBlockKeys 0 1"}},
        {[](CGMOSTNameRegistryImpl& n)
         { n.requestRegisterFBlockKeysWithCommState(keys({0x5201}), 5, 0x2005, 1, false); },
         {"registerFBlockKeys 1 0"}},
        {[&](CGMOSTNameRegistryImpl& n) { n.requestUnregisterMostDevice(table({entry}), true); },
         {"unregisterMostDevice 1"}},
        {[](CGMOSTNameRegistryImpl& n) { n.requestResolveDeferred(3); }, {"resolveDeferred 3"}},
        {[&](CGMOSTNameRegistryImpl& n) { n.requestMostDeviceChange(entry, 4); }, {"changeFBlock 4"}},
        {[](CGMOSTNameRegistryImpl& n) { n.requestSetSubnetCommunicationState(2, 1); },
         {"registerSubnet 0 2147483647", "setSubnetCommunicationState 2 1"}},
        {[](CGMOSTNameRegistryImpl& n) { n.requestInvalidateService(5, 2); }, {"invalidateService 5 2"}},
        {[](CGMOSTNameRegistryImpl& n) { n.requestInvalidateSubnet(3); }, {"invalidateSubnet 3"}},
        {[](CGMOSTNameRegistryImpl& n) { n.requestRegisterLogDev(keys({0x0F01}), 0x2005); }, {"registerLogDev 8197"}},
        {[](CGMOSTNameRegistryImpl& n) { n.requestUnregisterLogDev(keys({0x0F01}), 0x2005); },
         {"unregisterLogDev 8197"}},
        {[](CGMOSTNameRegistryImpl& n) { n.requestRegisterSubnet(3, 0x30); }, {"registerSubnet 3 48"}},
        {[](CGMOSTNameRegistryImpl& n) { n.processNCEValidEntries(); }, {"processNCEValidEntries"}},
        {[](CGMOSTNameRegistryImpl& n) { n.requestCleanUpIgnoredEntries(); }, {"cleanUpIgnoredEntries 0"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        std::vector<std::string> calls;
        act(
            [&]
            {
                // The facade takes ownership through the unique_ptr, so the raw pointer is good
                // just until the facade goes out of scope at the end of this lambda.
                CSpyProvider* const spy = new CSpyProvider(mOwner, mConfig);
                // The braces matter: with parentheses this line would declare a function taking a
                // parameter named spy.
                CGMOSTNameRegistryImpl facade{std::unique_ptr<CGRegistryProvider>(spy)};
                cases[i].request(facade);
                // Copied out here because the spy and its log are destroyed together with the
                // facade.
                calls = spy->calls;
            });
        EXPECT_EQ(cases[i].calls, calls) << "case " << i;
    }
}
} // namespace
