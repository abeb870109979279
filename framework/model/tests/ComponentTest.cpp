// Component references, component infos, client-base reports and the
// component registry.
#include "ModelTestSupport.hpp"

#include <model/ZyComponentRegistry.hpp>

#include <corekit/ZyIODevice.hpp>

#include <memory>
#include <thread>
#include <tapclient/ZyTraceScopeDef.hpp>

using fwtest::FrameworkTest;
using modeltest::log;

namespace
{
typedef CZyComponentRegistry::CZyEntry Entry;

// name, address, creator, exported, imported, major, minor, load on
// notification, to be registered, use sender thread, export over TCP
Entry const kRegEntries[] = {
    {"R1.IfX", CZyComponentAddress(2, 1), 1, true, false, 2, 3, false, false, false, true},
    {"R2.IfX", CZyComponentAddress(2, 1), 1, false, true, 1, 0, true, true, true, false},
    {"R1.IfX", CZyComponentAddress(2, 2), 1, false, true, 1, 0, true, true, true, false},
    {"Other.IfY", CZyComponentAddress(2, 3), 3, false, true, 1, 0, true, true, true, false},
};
// The table holds deliberate duplicates: R1.IfX appears at (2, 1) and (2, 2), and (2, 1) is shared
// by R1 and R2 with different versions and switches. The lookups below depend on the order of
// these entries.
CZyComponentRegistry const kRegRegistry(kRegEntries, 4);

// An entry with a null name matches names that have no entry of their own. Placed last, it also
// overrides the exact entry, because the later match wins.
Entry const kCatchAllLast[] = {
    {"R1.IfX", CZyComponentAddress(2, 1), 1, false, true, 1, 0, true, true, true, false},
    {nullptr, CZyComponentAddress(2, 7), 7, false, true, 1, 0, true, true, true, false},
};
// In this order the exact entry comes later and wins for R1.IfX, while other names still fall back
// to (2, 7).
Entry const kCatchAllFirst[] = {
    {nullptr, CZyComponentAddress(2, 7), 7, false, true, 1, 0, true, true, true, false},
    {"R1.IfX", CZyComponentAddress(2, 1), 1, false, true, 1, 0, true, true, true, false},
};

// Stands in for the mux of thread 2 and logs the load requests that the registry sends there.
class CEventRecorder : public IZyComponentConsumer
{
public:
    void processEvent(CZyComponentEvent const& event) override
    {
        CZyServiceRequestEvent const* const r =
            runtime_cast<CZyServiceRequestEvent>(const_cast<CZyComponentEvent*>(&event));
        // Fields are request type, target index and source as thread/index: "load:259:3:1/0" is a
        // load of index 3 requested from thread 1, index 0.
        log().add("load:" + std::to_string(r->getRequestType()) + ":" + std::to_string(event.getTarget().getIndex()) +
                  ":" + std::to_string(event.getSource().getContextID()) + "/" +
                  std::to_string(event.getSource().getIndex()));
    }
};

std::uint32_t sUnsetReference = 0;
// Thread body that stores the reference a new framework thread starts with. The caller joins the
// thread before reading the variable, so the two accesses do not overlap.
void readReference(void*, CZyThread&)
{
    sUnsetReference = CZyComponent::getCurrentComponentReference();
}
} // namespace

TEST_F(FrameworkTest, ComponentReferencesAndSetUp)
{
    std::uint32_t outside = 0;
    // A std::thread is not started by the framework and so has no context of its own; its upper
    // half reads 0xFFFF, where the fresh framework thread below shows 0x7FFF.
    std::thread([&] { outside = CZyComponent::getCurrentComponentReference(); }).join();
    EXPECT_EQ(0xFFFF7FFFu, outside);
    unsigned short const plain = CZyThread::start(&readReference, nullptr, "EvC");
    ASSERT_NE(CZyThread::INVALID_CONTEXT_ID, plain);
    joinThread(plain);
    EXPECT_EQ(0x7FFF7FFFu, sUnsetReference);
    unsigned short const a = startEventThread("EvA");
    std::uint32_t reference = 0;
    runIn(a,
          [&]
          {
              // After reset() and setUp() the lower half is the id of the running thread while the
              // upper half stays 0xFFFF, giving 0xFFFF0001 for thread 1.
              CZyComponentReferenceSingleton::reset();
              CZyComponent::setUp();
              reference = CZyComponent::getCurrentComponentReference();
          });
    EXPECT_EQ(0xFFFF0000u | a, reference);
    // CZyIODevice reaches the mount point lookup through this function pointer, which is expected
    // to be installed once setUp() has run.
    EXPECT_EQ(&CZyComponent::getMountPoint, CZyIODevice::spDeviceIO2MountPointFunc);
}

TEST_F(FrameworkTest, ComponentInfoTables)
{
    CZyComponentInfo info("Nav");
    EXPECT_TRUE(info.addComponentMapping("Role", "Mapped"));
    // A second mapping for the same role is refused and the first one stays. A role without a
    // mapping is returned under its own name.
    EXPECT_FALSE(info.addComponentMapping("Role", "Second"));
    EXPECT_STREQ("Mapped", info.getMappedComponentName("Role"));
    EXPECT_STREQ("Unmapped", info.getMappedComponentName("Unmapped"));
    EXPECT_TRUE(info.registerThreadIndex(4, "Worker"));
    // The name is the key: registering "Worker" again with index 5 fails and index 4 is kept.
    EXPECT_FALSE(info.registerThreadIndex(5, "Worker"));
    EXPECT_EQ(4, info.getThreadIndex("Worker"));
    EXPECT_EQ(-1, info.getThreadIndex("Nobody"));
    info.addWorkerThreadNameMapping("logical", "real");
    EXPECT_STREQ("real", info.getMappedWorkerThreadName("logical"));
    info.addLogDevMapping(1, 11);
    info.addMOSTDeviceMapping(2, 22);
    EXPECT_EQ(11u, info.getMappedLogDev(1));
    // Device 3 has no mapping and is returned unchanged, unlike device 1, which maps to 11.
    EXPECT_EQ(3u, info.getMappedLogDev(3));
    EXPECT_EQ(22u, info.getMappedMOSTDevice(2));
    info.addAllowedRegistryEntryIndex(3);
    // With index 3 on the allowed list, an index that is not listed, such as 2, is rejected.
    EXPECT_FALSE(info.isRegistryAccessRejected(3));
    EXPECT_TRUE(info.isRegistryAccessRejected(2));
    info.registerDeclaredLogDev(5);
    info.addMountPointForIdentifier("trace", "/dev/mounted");

    // Without spMap every reference answers from the empty info.
    CZyComponentInfo const* const none = CZyComponentInfo::getComponentInfo(0x00010002u);
    // The fallback is a shared empty object rather than a null pointer, so callers can query it
    // directly: names map to themselves, thread lookups give -1 and registry access is rejected.
    EXPECT_EQ(CZyComponentInfo::getNull(), none);
    EXPECT_STREQ("NoComponentInfoAvailable", none->getName());
    EXPECT_STREQ("Role", none->getMappedComponentName("Role"));
    EXPECT_EQ(-1, none->getThreadIndex("Worker"));
    EXPECT_TRUE(none->isRegistryAccessRejected(0));

    unsigned short const a = startEventThread("EvA");
    CZyComponentInfo::tInfoMap map;
    // Component index 2 in the upper half and the thread id in the lower half; for thread 1 this
    // is the id 0x00020001 expected in the log message below.
    std::uint32_t const reference = (2u << 16) | a;
    map.insert(reference, &info);
    // spMap points at a local map that holds a pointer to the local info, so it must be cleared
    // before either goes out of scope.
    CZyComponentInfo::spMap = &map;
    modeltest::enableTrace("sys_orvex_comm_component_CZyComponentInfo", "getMountPoint", ZyTraceLevel::WARNING);
    modeltest::enableTrace("sys_orvex_comm_component_CZyComponentInfo", "checkLogDevDeclaration", ZyTraceLevel::ERROR);
    bool declared = false, undeclared = true;
    std::string mounted, traceDevice, other;
    runIn(a,
          [&]
          {
              // From here on the thread runs as component Nav, which is how the static calls below
              // find the info through spMap.
              CZyComponentReferenceSingleton::setComponentReference(reference);
              declared = CZyComponentInfo::checkLogDevDeclaration(5);
              undeclared = CZyComponentInfo::checkLogDevDeclaration(6);
              // Three cases: "trace" has a mount point and is replaced, the trace device path
              // comes back unchanged without a message, and /tmp/x comes back unchanged but is
              // logged as missing from the manifest.
              mounted = CZyComponent::getMountPoint("trace");
              traceDevice = CZyComponent::getMountPoint("/dev/rq5trace/x");
              other = CZyComponent::getMountPoint("/tmp/x");
          });
    CZyComponentInfo::spMap = nullptr;
    modeltest::enableTrace("sys_orvex_comm_component_CZyComponentInfo", "getMountPoint", 0);
    modeltest::enableTrace("sys_orvex_comm_component_CZyComponentInfo", "checkLogDevDeclaration", 0);
    EXPECT_TRUE(declared);
    EXPECT_FALSE(undeclared);
    EXPECT_EQ(1, fwtest::countSlog(world(), "May not access 0x06 from component Nav , id 0x00020001"));
    EXPECT_EQ("/dev/mounted", mounted);
    EXPECT_EQ("/dev/rq5trace/x", traceDevice);
    EXPECT_EQ("/tmp/x", other);
    EXPECT_EQ(0, fwtest::countSlog(world(), "No mountpoint /dev/rq5trace/x"));
    EXPECT_EQ(1, fwtest::countSlog(world(), "No mountpoint /tmp/x defined in manifest of component Nav"));

    // The lookup key is both names joined by a dot. Without an entry for "a.b" the first name is
    // the answer; with one it is "c", and a second mapping for the same key is refused.
    EXPECT_STREQ("a", CZyComponentInfo::getSubComponentName("a", "b"));
    CZyComponentInfo::addCompositeMapping("a.b", "c");
    EXPECT_FALSE(CZyComponentInfo::addCompositeMapping("a.b", "d"));
    EXPECT_STREQ("c", CZyComponentInfo::getSubComponentName("a", "b"));
    EXPECT_STREQ("a", CZyComponentInfo::getSubComponentName("a", "x"));
    // The mappings are static and would otherwise still be present in later tests.
    CZyComponentInfo::sCompositeMappings.clear();
}

TEST_F(FrameworkTest, ClientBaseReportsMissingHandlers)
{
    // The messages show ids relative to the first id of their kind: 0xC0000003 is reported as
    // attribute +3, 0x80000004 as response +4 and plain 6 as request +6.
    CZyClientBase::onUpdateNotImplemented("CNavClient", 0xC0000003u);
    CZyClientBase::responseInvalidNotImplemented("CNavClient", 0x80000004u);
    CZyClientBase::responseNotImplemented("CNavClient", 0x80000005u);
    CZyClientBase::requestFailedNotImplemented("CNavClient", 6);
    char const* const expected[] = {
        "CNavClient::onXYZUpdate not implemented for attribute id ZyServices::ATTRIBUTE_ID_FIRST+3",
        "CNavClient::responseInvalid not implemented, response id ZyServices::RESPONSE_ID_FIRST+4 failed",
        "CNavClient::responseXYZ not implemented for response id ZyServices::RESPONSE_ID_FIRST+5",
        "CNavClient::requestXYZFailed not implemented for request id ZyServices::REQUEST_ID_FIRST+6",
    };
    for (char const* text : expected)
    {
        EXPECT_GE(fwtest::countSlog(world(), text), 1) << text;
    }
}

TEST_F(FrameworkTest, RegistryLookups)
{
    typedef CZyComponentRegistry R;
    bool found = false;
    CZyComponentAddress const nowhere(9, 9);
    EXPECT_TRUE(R::findComponentAddress(kRegRegistry, "R1", "IfX") == CZyComponentAddress(2, 2))
        << "the later entry wins";
    modeltest::enableTrace("sys_orvex_comm_component_CZyComponentRegistry", "findComponentAddress",
                           ZyTraceLevel::WARNING);
    // An unknown role yields the invalid address; its message is counted only after the trace
    // scope has been raised to warning.
    EXPECT_TRUE(R::findComponentAddress(kRegRegistry, "R9", "IfX") == CZyComponentAddress::invalid);
    modeltest::enableTrace("sys_orvex_comm_component_CZyComponentRegistry", "findComponentAddress", 0);
    EXPECT_EQ(1, fwtest::countSlog(world(), "Could not find R9.IfX"));
    CZyComponentRegistry const last(kCatchAllLast, 2), first(kCatchAllFirst, 2);
    EXPECT_TRUE(R::findComponentAddress(last, "R1", "IfX") == CZyComponentAddress(2, 7));
    EXPECT_TRUE(R::findComponentAddress(first, "R1", "IfX") == CZyComponentAddress(2, 1));
    EXPECT_TRUE(R::findComponentAddress(first, "Zz", "IfQ") == CZyComponentAddress(2, 7));

    // Switches of an address: the last entry holding it answers.
    EXPECT_FALSE(R::isExported(kRegRegistry, CZyComponentAddress(2, 1)));
    // Entries 0 and 1 both hold (2, 1), and entry 1 answers: imported, and version 1.0 packed as
    // major << 16 | minor, 0x00010000. Entry 0 would have given 0x00020003.
    EXPECT_TRUE(R::isImported(kRegRegistry, CZyComponentAddress(2, 1)));
    EXPECT_EQ(0x00010000u, R::getIfVersion(kRegRegistry, CZyComponentAddress(2, 1), found));
    EXPECT_TRUE(found);
    EXPECT_STREQ("R2.IfX", R::getComponentInterfaceName(kRegRegistry, CZyComponentAddress(2, 1)));
    EXPECT_EQ(3, R::getCreatorNdx(kRegRegistry, CZyComponentAddress(2, 3)));
    // An address no entry holds.
    EXPECT_TRUE(R::isImported(kRegRegistry, nowhere));
    // An unknown address is treated as an imported interface: these switches default to true,
    // while exported and TCP export default to false.
    EXPECT_TRUE(R::isToBeRegistered(kRegRegistry, nowhere));
    EXPECT_TRUE(R::isToBeLoadedOnNotification(kRegRegistry, nowhere));
    EXPECT_TRUE(R::doUseDSISenderThread(kRegRegistry, nowhere));
    EXPECT_FALSE(R::isExported(kRegRegistry, nowhere));
    EXPECT_FALSE(R::doExportTCPIP(kRegRegistry, nowhere));
    EXPECT_EQ(-1, R::getCreatorNdx(kRegRegistry, nowhere));
    EXPECT_EQ(nullptr, R::getComponentInterfaceName(kRegRegistry, nowhere));
    // The value 0 comes with found set to false, so a caller can tell a missing entry from a
    // version by the flag.
    EXPECT_EQ(0u, R::getIfVersion(kRegRegistry, nowhere, found));
    EXPECT_FALSE(found);

    TZyVector<CZyString> roles;
    R::getAvailableRoles(kRegRegistry, CZyString("IfX"), roles);
    // Three entries carry IfX but two roles come back, latest entry first. The first entry adds
    // nothing, because its address (2, 1) is already represented by R2.
    ASSERT_EQ(2u, roles.size());
    EXPECT_STREQ("R1", roles[0].getBuffer()) << "address (2, 2)";
    EXPECT_STREQ("R2", roles[1].getBuffer()) << "address (2, 1): only the later role";
    EXPECT_STREQ("a.b", R::generateComponentName("a", "b").getBuffer());

    unsigned short const recorder = startEventThread("EvB");
    // The registry entries place their components in thread 2, so the recorder must own that id
    // for the load events to arrive there.
    ASSERT_EQ(2, recorder);
    std::unique_ptr<CEventRecorder> consumer;
    runIn(recorder,
          [&]
          {
              consumer.reset(new CEventRecorder);
              CZyEvent::addListener(CZyComponentEvent::sClassID, *consumer);
          });
    unsigned short const caller = startEventThread("EvA");
    TZyVector<int> indices, none;
    bool byRole = false, unknownRole = true;
    CZyComponentAddress const* loaded = nullptr;
    runIn(caller,
          [&]
          {
              // A full name and a role alone both lead to a load event. "R" is merely a prefix of
              // R1 and R2 and must not match.
              loaded = R::loadComponent(kRegRegistry, "Other.IfY");
              byRole = R::loadComponentInternal(kRegRegistry, "R2");
              unknownRole = R::loadComponentInternal(kRegRegistry, "R");
          });
    runIn(recorder,
          [&]
          {
              CZyComponentRegistry::getComponentIndices(kRegRegistry, indices, "IfX", 1);
              CZyComponentRegistry::getComponentIndices(kRegRegistry, none, "IfNone", 1);
          });
    // Indices are collected from the last entry to the first: (2, 2), then (2, 1) twice. Unlike
    // the role list, this one keeps the duplicate.
    EXPECT_EQ(std::vector<int>({2, 1, 1}), std::vector<int>(indices.begin(), indices.end()));
    EXPECT_TRUE(none.empty());
    EXPECT_GE(fwtest::countSlog(world(), "CZyComponentRegistry::getComponentIndices: Interface \"IfNone\" not found!"),
              1);
    // Has to be fatal, since the pointer is dereferenced on the next line.
    ASSERT_NE(nullptr, loaded);
    EXPECT_TRUE(*loaded == CZyComponentAddress(2, 3));
    EXPECT_TRUE(byRole);
    EXPECT_FALSE(unknownRole);
    // Two events for three calls: the unknown role reported false and sent nothing.
    ASSERT_TRUE(log().waitFor("load:", 2));
    EXPECT_EQ(std::vector<std::string>({"load:259:3:1/0", "load:259:1:1/0"}), log().with("load:"));
    runIn(recorder, [&] { consumer.reset(); });
    // This test uses the plain framework fixture and empties the shared log itself, so its lines
    // do not reach other tests.
    log().clear();
}

TEST(RegistryAccess, RejectedEntryEndsTheProcess)
{
    // In this style the child process runs the test again from its start, so the map and the
    // allowed index are set up there as well before the fatal lookup.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CZyComponentInfo guarded("Guarded");
    // Index 3 is the position of Other.IfY in kRegEntries, which makes it the one entry this
    // component may look up.
    guarded.addAllowedRegistryEntryIndex(3);
    CZyComponentInfo::tInfoMap map;
    map.insert(0xFFFF7FFFu, &guarded); // the reference outside framework threads
    CZyComponentInfo::spMap = &map;
    EXPECT_TRUE(CZyComponentRegistry::findComponentAddress(kRegRegistry, "Other", "IfY") == CZyComponentAddress(2, 3));
    // R1.IfX sits at positions 0 and 2, neither of them allowed. The process ends in the child,
    // and the parent compares the child's error output with the pattern.
    EXPECT_DEATH(CZyComponentRegistry::findComponentAddress(kRegRegistry, "R1", "IfX"),
                 "May not access R1\\.IfX from component Guarded , id 0xffff7fff");
    // The parent survives the death check and must drop the pointer to its local map itself.
    CZyComponentInfo::spMap = nullptr;
}
