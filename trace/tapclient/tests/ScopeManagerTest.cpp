// Scope numbering, silent mode and configuration by index, range and name.
#include <tapclient/ZyTraceHelper.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>
#include <tapclient/ZyTraceScopeManager.hpp>

#include <corekit/ZyString.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{
CZyTraceScopeManager& manager()
{
    return *CZyTraceScopeManager::getInstance();
}

int gChanges = 0;
void countChange()
{
    ++gChanges;
}

class ScopeManager : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CZyTraceHelper::getInstance();
        manager().setSilent(false);
        gChanges = 0;
        manager().setTraceScopeDefChangeHandler(countChange);
    }
    void TearDown() override { manager().setTraceScopeDefChangeHandler(nullptr); }
};
} // namespace

TEST_F(ScopeManager, NamesAndTheirLengths)
{
    CZyTraceScopeDef ab("a", "b");
    CZyTraceScopeDef a("a", nullptr);
    EXPECT_STREQ("a_b", ab.getScopeName().getBuffer());
    EXPECT_EQ(3u, ab.getScopeNameLength());
    EXPECT_STREQ("a", a.getScopeName().getBuffer());
    EXPECT_EQ(1u, a.getScopeNameLength());
    char small[3];
    EXPECT_EQ(3, ab.getScopeName(small, sizeof small)); // snprintf's result, text cut
    EXPECT_STREQ("a_", small);
    EXPECT_EQ(0, ab.getScopeName(nullptr, 4));
    EXPECT_EQ(0, isFlagSet(nullptr, 0xFF));
}

TEST_F(ScopeManager, PrefixPatternsConfigureMatchingNames)
{
    struct Case
    {
        const char* pattern;
        bool result;
        unsigned char ax, aby, b;
    };
    const Case cases[] = {
        {"zza", true, 0x40, 0x40, 0}, {"zza_", true, 0x40, 0, 0}, {"*", true, 0x40, 0x40, 0x40},
        {"", true, 0x40, 0x40, 0x40}, {"zzc", false, 0, 0, 0},    {"zza_xy", false, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        // Other definitions of the process exist; "*" and "" reach them too.
        std::vector<unsigned char> others;
        for (unsigned i = 0; i < manager().getNumberOfScopes(); ++i)
        {
            const CZyTraceScopeDef* d = manager().getScopeDef(i);
            others.push_back(d->mLevel);
            others.push_back(d->mMedia);
            others.push_back(d->mAuxiliary);
        }
        CZyTraceScopeDef ax("zza", "x");
        CZyTraceScopeDef aby("zzab", "y");
        CZyTraceScopeDef b("zzb", nullptr);
        EXPECT_EQ(c.result, manager().configureScopesByName(c.pattern, 0x40, 0x03, 9)) << c.pattern;
        EXPECT_EQ(c.ax, ax.mLevel) << c.pattern;
        EXPECT_EQ(c.aby, aby.mLevel) << c.pattern;
        EXPECT_EQ(c.b, b.mLevel) << c.pattern;
        EXPECT_EQ(c.ax ? 9 : 0, ax.mAuxiliary) << c.pattern;
        EXPECT_EQ(c.ax ? 0x03 : 0x01, ax.mMedia) << c.pattern;
        EXPECT_EQ(0, gChanges);
        for (unsigned i = 0; i < others.size() / 3; ++i)
        {
            CZyTraceScopeDef* d = manager().getScopeDef(i);
            d->setLevel(others[3 * i]);
            d->mMedia = others[3 * i + 1];
            d->mAuxiliary = others[3 * i + 2];
        }
    }
}

TEST_F(ScopeManager, CachedNameListNeverReachesARemovedDefinition)
{
    auto first = std::make_unique<CZyTraceScopeDef>("zzq", "one");
    EXPECT_TRUE(manager().configureScopesByName("zzq_one", 0x02, 0x01));
    // Same count after removal and addition: a stale list would still hold
    // the destroyed definition.
    first.reset();
    CZyTraceScopeDef second("zzq", "two");
    EXPECT_FALSE(manager().configureScopesByName("zzq_one", 0x02, 0x01));
    EXPECT_TRUE(manager().configureScopesByName("zzq_two", 0x02, 0x01));
    EXPECT_EQ(0x02, second.mLevel);
}

TEST_F(ScopeManager, IndexesRangesAndTheDummy)
{
    const unsigned base = manager().getNumberOfScopes();
    std::vector<std::unique_ptr<CZyTraceScopeDef>> defs;
    for (int i = 0; i < 4; ++i)
        defs.push_back(std::make_unique<CZyTraceScopeDef>("zzr", "p"));
    EXPECT_EQ(base, defs[0]->mIndex);
    EXPECT_EQ(CZyTraceScopeManager::sDummyScopeDef, manager().getScopeDef(base + 4));

    manager().setFilter(base + 1, base + 2, 0x20);
    EXPECT_EQ(0, defs[0]->mLevel);
    EXPECT_EQ(0x20, defs[1]->mEffectiveLevel);
    EXPECT_EQ(0x20, defs[2]->mLevel);
    EXPECT_EQ(0, defs[3]->mLevel);
    EXPECT_EQ(1, gChanges);

    // last below first: nothing changes, the handler still runs once.
    manager().setFilter(5, 4, 0x40);
    EXPECT_EQ(2, gChanges);
    EXPECT_EQ(0, manager().getSettingsStored());
    // A range ending at the largest index ends instead of wrapping to 0.
    const unsigned char media0 = manager().getScopeDef(0)->mMedia;
    manager().setMedia(0xFFFFFFF0u, 0xFFFFFFFFu, 0x04);
    EXPECT_EQ(3, gChanges);
    EXPECT_EQ(media0, manager().getScopeDef(0)->mMedia);
    // A bad index writes to the dummy only.
    manager().setFilter(base + 100, 0x40);
    EXPECT_EQ(0x40, CZyTraceScopeManager::sDummyScopeDef->mLevel);
    CZyTraceScopeManager::sDummyScopeDef->setLevel(0);
    EXPECT_FALSE(manager().configureScope(base + 100, 1, 1));

    // Removal moves the later ones up; their own index fields stay.
    defs[2].reset();
    EXPECT_EQ(defs[3].get(), manager().getScopeDef(base + 2));
    EXPECT_EQ(base + 3, defs[3]->mIndex);
}

TEST_F(ScopeManager, SilentModeMasksEveryDefinition)
{
    CZyTraceScopeDef def("zzs", "p", 0x42);
    EXPECT_EQ(0x42, def.mEffectiveLevel);
    manager().setSilent(true);
    EXPECT_EQ(0, def.mEffectiveLevel);
    EXPECT_EQ(0, def.mEnableMask);
    manager().setFilter(def.mIndex, 0x40);
    EXPECT_EQ(0, isMessageActive(&def));
    manager().setSilent(false);
    EXPECT_EQ(1, isMessageActive(&def));
    EXPECT_EQ(255, def.mEnableMask);
    def.setLevel(0x0A);
    EXPECT_EQ(1, isBlockActive(&def));
    EXPECT_EQ(1, isErrorActive(&def));
    EXPECT_EQ(0, isWarningActive(&def));
}

TEST(Quicksort, SortsRangesInPlace)
{
    struct Case
    {
        std::vector<int> in;
        int first, last;
        std::vector<int> out;
    };
    const Case cases[] = {
        {{3, 1, 2, 1}, 0, 3, {1, 1, 2, 3}},
        {{3, 1, 2, 1}, 2, 2, {3, 1, 2, 1}},
        {{5, 4, 3, 2, 1}, 1, 3, {5, 2, 3, 4, 1}},
        {{2, 2, 2}, 0, 2, {2, 2, 2}},
        {{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, 9, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const Case& c : cases)
    {
        std::vector<int> v = c.in;
        quicksort(v, c.first, c.last, TZyLess());
        EXPECT_EQ(c.out, v);
    }
    std::vector<unsigned> big;
    for (unsigned i = 0; i < 1000; ++i)
        big.push_back((i * 7919u) % 1009u);
    quicksort(big, 0, 999, TZyLess());
    EXPECT_TRUE(std::is_sorted(big.begin(), big.end()));
}

// A library loaded later adds its scopes from the loading thread while the
// trace thread lists and configures them by name.
TEST_F(ScopeManager, ScopesAddedWhileAnotherThreadListsAndConfiguresThem)
{
    std::atomic<bool> done{false};
    std::thread lister(
        [&]
        {
            while (!done)
            {
                for (unsigned i = 0; i < manager().getNumberOfScopes(); ++i)
                    ASSERT_NE(nullptr, manager().getScopeDef(i));
                manager().configureScopesByName("Loaded", ZyTraceLevel::ERROR, 0);
            }
        });
    std::vector<std::unique_ptr<CZyTraceScopeDef>> defs;
    for (int i = 0; i < 300; ++i)
        defs.emplace_back(new CZyTraceScopeDef("LoadedLibScope", "added while listed"));
    done = true;
    lister.join();
    unsigned listed = 0;
    for (unsigned i = 0; i < manager().getNumberOfScopes(); ++i)
        for (auto const& d : defs)
            listed += manager().getScopeDef(i) == d.get() ? 1 : 0;
    EXPECT_EQ(defs.size(), listed);
}
