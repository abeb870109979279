/*
 * Checks that constructing a key starts ICU once, even from several threads, and that cleanup lets
 * a later key start it again. The data directory ICU reports shows which key's path was used.
 * Flags and directory belong to the whole process, so each test depends on the cleanup calls it
 * makes itself.
 */
#include <sortkey_icu40/CollationKey.hpp>
#include <sortkey_icu40/IcuCollationKey.hpp>

#include <gtest/gtest.h>

#include <unicode/putil.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

TEST(CollationStartup, ConcurrentConstructionStartsIcuOnce)
{
    // Whatever ran before in this process: ICU unloaded, both flags clear.
    IcuCollationKey::cleanup();
    CCollationKey::cleanup();
    ASSERT_FALSE(IcuCollationKey::getCollationKeyStartup());
    const int kThreads = 8;
    std::vector<std::thread> threads;
    // Sized before the threads start, and each thread writes only its own element, so no lock is
    // needed. The starting values differ from the expected ones and reveal a thread that wrote
    // nothing.
    std::vector<int> errors(kThreads, -1);
    std::vector<int> results(kThreads, 99);
    std::set<std::string> paths;
    for (int i = 0; i < kThreads; ++i)
    {
        paths.insert("path" + std::to_string(i));
    }
    for (int i = 0; i < kThreads; ++i)
    {
        threads.emplace_back(
            [i, &errors, &results]
            {
                ICollationKey::CollationErrors err = ICollationKey::COLLATION_ERROR_UNSPECIFIED;
                const std::string path = "path" + std::to_string(i);
                const IcuCollationKey key(path.c_str(), "de", "DE", err);
                errors[i] = err;
                results[i] = key.compare("Äpfel", -1, "Birne", -1, err);
            });
    }
    for (std::thread& t : threads)
    {
        t.join();
    }
    for (int i = 0; i < kThreads; ++i)
    {
        EXPECT_EQ(0, errors[i]);
        EXPECT_EQ(-1, results[i]);
    }
    EXPECT_TRUE(IcuCollationKey::getCollationKeyStartup());
    // One of the threads gave its path; later keys do not hand theirs to ICU.
    const std::string chosen = u_getDataDirectory();
    EXPECT_EQ(1u, paths.count(chosen));
    ICollationKey::CollationErrors err = ICollationKey::COLLATION_ERROR_NONE;
    const IcuCollationKey later("later", err);
    EXPECT_EQ(chosen, u_getDataDirectory());
    // The older key starts ICU through its own flag.
    EXPECT_FALSE(CCollationKey::getCollationKeyStartup());
    const CCollationKey older("older", err);
    EXPECT_TRUE(CCollationKey::getCollationKeyStartup());
    EXPECT_EQ("older", std::string(u_getDataDirectory()));
}

TEST(CollationStartup, CleanupLetsTheNextKeyStartAgain)
{
    ICollationKey::CollationErrors err = ICollationKey::COLLATION_ERROR_NONE;
    {
        const IcuCollationKey key("first", "de", "DE", err);
        ASSERT_EQ(0, err);
    }
    ASSERT_TRUE(IcuCollationKey::getCollationKeyStartup());
    IcuCollationKey::cleanup();
    EXPECT_FALSE(IcuCollationKey::getCollationKeyStartup());
    const IcuCollationKey key("again", "de", "DE", err);
    EXPECT_EQ(0, err);
    EXPECT_TRUE(IcuCollationKey::getCollationKeyStartup());
    // The new path replaces "first", so the second start handed its directory to ICU again.
    EXPECT_EQ("again", std::string(u_getDataDirectory()));
    EXPECT_EQ(-1, key.compare("Äpfel", -1, "Birne", -1, err));
    EXPECT_EQ(0, err);
}
