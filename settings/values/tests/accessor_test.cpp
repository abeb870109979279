// The client data cache (sessions, pending and cookie lists) and the data
// accessor's order of sources: cache, settings page, defaults.
#include <cfgvalues/SysetClientDataAccessor.hpp>
#include <cfgvalues/SysetDataCache.hpp>

#include "ValuesTestBytes.hpp"

#include <cfgpage/SysetPageGet.h>
#include <pagemirror/SysetPageBld.h>
#include <pagemirror/SysetPageUpd.h>
#include <sysetdefaults/SysetDefaults.h>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyRefCountPointer.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

using NSyset::CSysetClientDataAccessor;
using NSyset::CSysetDataCache;

namespace
{

using CacheBytes = std::vector<uint8_t>;

CacheBytes lookUp(CSysetDataCache& cache, int session, unsigned id)
{
    CZyBuffer out;
    return cache.lookUpInCache(session, id, out) ? fromCZyBuffer(out) : CacheBytes{0xEE};
}

// Counts the assertions raised by body, none of them reported.
unsigned assertionsOf(const std::function<void()>& body)
{
    const unsigned before = CZyAsserter::getOccuredAssertions();
    CZyAsserter::setExpectedAssertions(before + 100u);
    body();
    const unsigned raised = CZyAsserter::getOccuredAssertions() - before;
    CZyAsserter::setExpectedAssertions(0u);
    return raised;
}

} // namespace

TEST(SysetDataCache, ValuesBelongToTheirSessionAndAnIdOccursOnce)
{
    CSysetDataCache cache;
    const int s = cache.startCacheSession();
    const int other = cache.startCacheSession();
    ASSERT_GE(s, 0);
    ASSERT_NE(s, other);
    cache.insertCacheItem(s, 5, toCZyBuffer({1}));
    cache.insertCacheItem(s, 5, toCZyBuffer({2, 3}));
    cache.insertCacheItem(-1, 5, toCZyBuffer({9}));
    EXPECT_EQ(CacheBytes({2, 3}), lookUp(cache, s, 5));
    EXPECT_EQ(CacheBytes{0xEE}, lookUp(cache, other, 5));
    EXPECT_EQ(CacheBytes{0xEE}, lookUp(cache, -1, 5));
    const CSysetDataCache::tKeyValueList pending = cache.getPendingCache(s);
    ASSERT_EQ(1u, pending.size());
    EXPECT_EQ(CacheBytes({2, 3}), fromCZyBuffer(pending[0].value));
    EXPECT_EQ(1u, cache.getCache().size()); // the negative session entered nothing
    cache.endCacheSession(s);
    EXPECT_EQ(CacheBytes{0xEE}, lookUp(cache, s, 5));
    EXPECT_TRUE(cache.getPendingCache(s).empty());
}

TEST(SysetDataCache, CookiesKeepValuesAndComeBackMergedAsPending)
{
    CSysetDataCache cache;
    const int s = cache.startCacheSession();
    cache.insertCacheItem(s, 5, toCZyBuffer({1}));
    cache.insertCacheItem(s, 6, toCZyBuffer({6}));
    cache.pendingCache2Normal(s, 7);
    EXPECT_TRUE(cache.getPendingCache(s).empty());
    EXPECT_EQ(CacheBytes{6}, lookUp(cache, s, 6)); // from the cookie's list
    cache.insertCacheItem(s, 5, toCZyBuffer({2}));
    EXPECT_EQ(CacheBytes{2}, lookUp(cache, s, 5)); // pending before cookies
    // a later cookie pair wins over an earlier one
    cache.pendingCache2Normal(s, 8);
    cache.insertCacheItem(s, 9, toCZyBuffer({0}));
    EXPECT_EQ(CacheBytes{2}, lookUp(cache, s, 5));

    cache.clearCachePair(s, 8, true);
    EXPECT_EQ(CacheBytes{1}, lookUp(cache, s, 5));
    cache.normalCache2Pending(s, 7); // pending {9} merged into cookie 7's {5, 6}
    const CSysetDataCache::tKeyValueList merged = cache.getPendingCache(s);
    ASSERT_EQ(3u, merged.size());
    EXPECT_EQ(5u, merged[0].id);
    EXPECT_EQ(CacheBytes{1}, fromCZyBuffer(merged[0].value));
    EXPECT_EQ(9u, merged[2].id);
    ASSERT_NE(nullptr, cache.findCacheSession(s));
    EXPECT_EQ(1u, cache.findCacheSession(s)->size());

    // the newer pending value replaces the cookie's
    cache.pendingCache2Normal(s, 3);
    cache.insertCacheItem(s, 5, toCZyBuffer({4}));
    cache.normalCache2Pending(s, 3);
    EXPECT_EQ(CacheBytes{4}, lookUp(cache, s, 5));
    EXPECT_EQ(3u, cache.getPendingCache(s).size());
}

TEST(SysetDataCache, AMissingCookieIsAssertedAndKeepsThePendingValues)
{
    CSysetDataCache cache;
    const int s = cache.startCacheSession();
    cache.insertCacheItem(s, 5, toCZyBuffer({1}));
    EXPECT_EQ(1u, assertionsOf([&] { cache.normalCache2Pending(s, 42); }));
    EXPECT_EQ(1u, assertionsOf([&] { cache.normalCache2Pending(s, CSysetDataCache::mscPendingCookie); }));
    ASSERT_EQ(1u, cache.getPendingCache(s).size());
    EXPECT_EQ(CacheBytes{1}, lookUp(cache, s, 5));
}

TEST(SysetDataCache, StartedSessionsGetDistinctIdsAtOnce)
{
    CSysetDataCache::tSessionTable table;
    CSysetDataCache cache(table);
    std::set<int> ids;
    for (int i = 0; i < 2000; ++i)
    {
        const int id = cache.startCacheSession();
        ASSERT_GE(id, 0);
        ASSERT_TRUE(ids.insert(id).second) << "id " << id << " issued twice";
    }
}

namespace
{

// A world whose settings page the test writes as the page writer does.
struct AccessorWorld : ::testing::Test
{
    plat::test::World world;

    void SetUp() override
    {
        world.enableSlog("local");
        world.enter();
    }
    // The page reader is attached once per process: the next test's world
    // has a page of its own, or none.
    void TearDown() override { SysetShAcc_resetAttachStatus(); }

    // Writes items (id, value bytes) as one complete page image.
    void writePage(const std::vector<std::pair<uint32_t, CacheBytes>>& items)
    {
        std::vector<uint8_t> image(8192);
        SysetPageBld_Context ctx{image.data(), 8192, std::malloc, std::free, nullptr};
        ASSERT_EQ(0, SysetPageBld_init(&ctx, static_cast<uint32_t>(items.size())));
        for (const auto& it : items)
            ASSERT_EQ(0, SysetPageBld_setItem(&ctx, it.first, it.second.data(), uint32_t(it.second.size())));
        SysetPageBld_release(&ctx);
        ASSERT_GE(SysetPageUpd_createPage("/sysetpage"), 0);
        ASSERT_EQ(0, SysetPageUpd_attachShMemInternal("/sysetpage", "/sysetpage-lock"));
        ASSERT_EQ(0, SysetPageUpd_write(image.data()));
    }

    bool logged(const std::string& text) const
    {
        for (const plat::test::SlogRecord& r : world.slog("local"))
            if (r.text.find(text) != std::string::npos)
                return true;
        return false;
    }
};

// group 5 (150 bytes, data version 0x0600 in the defaults), function at
// byte 3 with mask 0x30; adjust-block field at offset 12, two bytes
const uint32_t kFunction = 0x42800000u | (3u << 11) | (0x30u << 3);
const uint32_t kField = 0x800C0002u;
const uint32_t kKey = 0xF0004105u;

struct GetCase
{
    const char* what;
    int session;
    uint32_t id;
    int result;
    CacheBytes value;
};

} // namespace

TEST_F(AccessorWorld, ReadsTheCacheThenThePageThenTheDefaults)
{
    CacheBytes group(2 + 150);
    group[0] = 0x00; // version 0x0600, low byte first
    group[1] = 0x06;
    group[2 + 3] = 0xA7;
    CacheBytes block(2036);
    block[8] = 3; // stored layout 3, the defaults know 2
    block[12] = 0x34;
    writePage({{5u, group}, {0x800007F4u, block}});

    TZyRefCountPointer<CSysetClientDataAccessor> acc(new CSysetClientDataAccessor("/sysetpage", "/sysetpage-lock"));
    ASSERT_TRUE(acc->isAttachedToShmem());
    acc->update();
    const int s = acc->startCacheSession();
    acc->insertCacheItem(s, kFunction | 8u, toCZyBuffer({0xA7})); // another mask, same byte
    const GetCase cases[] = {
        {"cached function, as inserted", s, kFunction | 8u, 0, {0xA7}},
        {"page function, masked and shifted", s, kFunction, 0, {0x02}},
        {"page function for another session", -1, kFunction, 0, {0x02}},
        {"key missing on the page: default", s, kKey, 5, {0x00}},
        {"field of a block of another layout: default", s, kField, 4, {0x00, 0x00}},
        {"id nobody knows", s, 0xC1234567u, 1, {0x55}},
    };
    for (const GetCase& c : cases)
    {
        CZyBuffer out = toCZyBuffer({0x55});
        EXPECT_EQ(c.result, acc->getBuffer(c.session, c.id, out)) << c.what;
        EXPECT_EQ(c.value, fromCZyBuffer(out)) << c.what;
    }
    EXPECT_TRUE(logged("CSysetClientDataAccessor::getBuffer() item version mismatch!"));
    EXPECT_TRUE(logged("CSysetClientDataAccessor::getBuffer() invalid id: f0004105"));
}

TEST_F(AccessorWorld, WithoutThePageTheDefaultsAnswer)
{
    TZyRefCountPointer<CSysetClientDataAccessor> acc(new CSysetClientDataAccessor("/nopage", nullptr));
    EXPECT_FALSE(acc->isAttachedToShmem());
    EXPECT_TRUE(logged("CSysetClientDataAccessor::setSharedPathes() failed to attach to page: '/nopage', "
                       "pagelock: '', res: "));
    acc->update();
    CZyBuffer out = toCZyBuffer({0x55});
    EXPECT_EQ(5, acc->getBuffer(0, kField, out));
    EXPECT_EQ(CacheBytes({0, 0}), fromCZyBuffer(out));
    out = toCZyBuffer({0x55});
    EXPECT_EQ(1, acc->getBuffer(0, 0xC1234567u, out));
    EXPECT_EQ(CacheBytes{0x55}, fromCZyBuffer(out));
}

TEST_F(AccessorWorld, ADefaultLongerThanItsItemIsAnErrorNotAnOverrun)
{
    world.writeFile("local", "defaults.txt",
                    "0xC0000010 1 0 AABBCCDD 1\n"
                    "0x00000005 4 0x0600 A7A7A7A7 1\n");
    const std::string path = world.nodeDir("local") + "/defaults.txt";
    ::setenv("SYSET_DEFAULTS_FILE", path.c_str(), 1);
    sysetDefaults_reload(); // the table is read once per process
    CSysetClientDataAccessor acc;
    CZyBuffer out = toCZyBuffer({0x55});
    EXPECT_EQ(1, acc.getBuffer(0, 0xC0000010u, out));
    EXPECT_EQ(CacheBytes{0x55}, fromCZyBuffer(out));
    EXPECT_TRUE(logged("too long"));
    // a function's default is decoded like the page's byte
    EXPECT_EQ(5, acc.getBuffer(0, 0x42800000u | (1u << 11) | (0x30u << 3), out));
    EXPECT_EQ(CacheBytes{0x02}, fromCZyBuffer(out));
    ::unsetenv("SYSET_DEFAULTS_FILE");
    sysetDefaults_reload();
}
