// The facade registry in framework threads of the test process, and outside
// them.
#include "OrvexFrameworkThreads.hpp"

#include <sqlstore_orvexclient/DmsClientFacade.hpp>
#include <sqlstore_orvexclient/DmsProxyMux.hpp>

#include <testkit/FrameworkTest.hpp>

#include <gtest/gtest.h>

#include <plat/test/World.hpp>

namespace
{
// hasMap is static and answers for the thread that calls it, so the tests ask it inside the thread
// they mean.
typedef TDmsProxyMux<IDmsClientFacadeImpl> COrvexMux;

TEST(OrvexFacadeRegistry, OutsideAFrameworkThreadGivesNull)
{
    EXPECT_EQ(nullptr, CDmsClientFacade::getFacade("Dms", nullptr, nullptr));
    EXPECT_EQ(nullptr, IDmsClientFacadeImpl::getFacadeImpl("Dms", nullptr, nullptr));
    // The two refused lookups must not leave a registry behind in this thread either.
    EXPECT_FALSE(COrvexMux::hasMap());
}

TEST(OrvexFacadeRegistry, EachFrameworkThreadHasItsOwnFacadeAndRegistry)
{
    plat::test::World world;
    world.enableSlog("local");
    world.enter();
    std::unique_ptr<plat::test::Process> const registry = fwtest::startNameregistry(world);
    ASSERT_NE(nullptr, registry);
    ofacadetest::CDmsFrameworkThreads threads(2);
    ASSERT_TRUE(threads.start("ofacade_registry"));
    unsigned short const first = ofacadetest::CDmsFrameworkThreads::kFirstThread;
    unsigned short const second = first + 1;

    IDmsClientFacadeImpl* a = nullptr;
    IDmsClientFacadeImpl* again = nullptr;
    IDmsClientFacadeImpl* b = nullptr;
    // Both flags start as the opposite of what is expected later, so a lambda that never ran would
    // fail the test instead of passing it by chance.
    bool firstHasMap = false;
    bool secondHadMap = true;
    ASSERT_TRUE(fwtest::runInThread(first,
                                    [&]
                                    {
                                        a = IDmsClientFacadeImpl::getFacadeImpl("Dms", nullptr, nullptr);
                                        // The reference keeps the facade alive after the lambda
                                        // returns, until the matching removeReference further
                                        // down.
                                        a->addReference();
                                        again = IDmsClientFacadeImpl::getFacadeImpl("Dms", nullptr, nullptr);
                                        firstHasMap = COrvexMux::hasMap();
                                    }));
    ASSERT_TRUE(fwtest::runInThread(second,
                                    [&]
                                    {
                                        // Read before the lookup below, which creates this
                                        // thread's registry. The first thread already has one by
                                        // now, so false here shows that the registry is not shared
                                        // between threads.
                                        secondHadMap = COrvexMux::hasMap();
                                        b = IDmsClientFacadeImpl::getFacadeImpl("Dms", nullptr, nullptr);
                                        b->addReference();
                                    }));
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    // The same name looked up twice in one thread gives one facade, while the same name in the
    // other thread gives a different one.
    EXPECT_EQ(a, again);
    EXPECT_NE(a, b);
    EXPECT_TRUE(firstHasMap);
    EXPECT_FALSE(secondHadMap);

    // Each released in its own thread: that thread's registry goes, the
    // other one's stays.
    bool secondHasMap = false;
    fwtest::runInThread(first,
                        [&]
                        {
                            // One call is enough to end the facade: again is the same pointer as a
                            // and took no reference of its own. firstHasMap, true until now, must
                            // turn false.
                            a->removeReference();
                            firstHasMap = COrvexMux::hasMap();
                        });
    fwtest::runInThread(second,
                        [&]
                        {
                            // Asked after the first thread's release but before b's own. Asked any
                            // later, the registry would be gone because of b, and the check would
                            // say nothing about the first thread.
                            secondHasMap = COrvexMux::hasMap();
                            b->removeReference();
                        });
    EXPECT_FALSE(firstHasMap);
    EXPECT_TRUE(secondHasMap);
    // Neither was used outside its thread.
    EXPECT_EQ(0, fwtest::countSlog(world, "DMSFacade is used in a thread"));
    // Stopped last, since both facades have to be released inside their running threads.
    EXPECT_EQ(0, threads.stop());
}
} // namespace
