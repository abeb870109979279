// A process saving or loading a database is killed at a random step: the
// destination then holds the old or the new database in full, never a torn
// file, and no stale journal stands beside a new one.
#include "ActionTestSupport.hpp"

#include <plat/test/World.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <iostream>
#include <random>

using acttest::fileExists;

namespace
{
// Inode, size and change time: a file replaced or written since differs.
std::string identity(std::string const& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
    {
        return "missing";
    }
    return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_ctim.tv_sec) +
           "." + std::to_string(st.st_ctim.tv_nsec);
}

struct SScenario
{
    int mode;
    char const* destination;
    bool compressed;
};

// Saves write images from the databases, loads write databases from images.
SScenario const sScenarios[] = {
    {4, "save.gz", true}, {5, "save.db", false}, {1, "load.db", false}, {2, "load2.db", false}};
} // namespace

class PowerCutTest : public ActionFixture
{
protected:
    std::vector<std::string> filesToCheck() const override { return {}; }

    void SetUp() override
    {
        ActionFixture::SetUp();
        for (char const* name : {"a", "b"})
        {
            std::string const db = mDir + "/" + name + ".db";
            // About 5 MB of text that compresses to about half.
            std::string const fill =
                "create table t(v); with recursive c(x) as (select 1 union all select x + 1 from c where x < 40000) "
                "insert into t select hex(randomblob(32)) || substr(quote(x), 1) || '" +
                std::string(name) + "' || printf('%060d', x) from c;";
            ASSERT_EQ(sql(fill, db), "");
            mContents.push_back(readAll(db, false));
            ASSERT_GT(mContents.back().size(), 5000000u);
            ASSERT_EQ(run("gzip -c -6 '" + db + "' > '" + db + ".gz' && echo ok"), "ok\n");
        }
        ASSERT_NE(mContents[0], mContents[1]);
    }

    // Which of the two databases the file holds, -1 for neither; a changed
    // file is checked by the engine too.
    int whichDatabase(std::string const& path, bool compressed, int before)
    {
        std::vector<unsigned char> bytes;
        if (compressed)
        {
            if (run("gzip -t '" + path + "' 2>&1 && echo ok") != "ok\n")
            {
                return -1;
            }
            bytes = readAll("zcat '" + path + "'", true);
        }
        else
        {
            bytes = readAll(path, false);
        }
        int const which = bytes == mContents[0] ? 0 : (bytes == mContents[1] ? 1 : -1);
        if (which >= 0 && which != before)
        {
            std::string checked = "file:" + path + "?immutable=1";
            if (compressed)
            {
                checked = mDir + "/unzipped.db";
                writeAll(checked, bytes);
            }
            EXPECT_EQ(run("sqlite3 '" + checked + "' 'PRAGMA integrity_check'"), "ok\n") << path;
        }
        return which;
    }

    static std::vector<unsigned char> readAll(std::string const& source, bool command)
    {
        std::vector<unsigned char> bytes;
        FILE* const f = command ? popen(source.c_str(), "r") : std::fopen(source.c_str(), "rb");
        if (f == nullptr)
        {
            return bytes;
        }
        unsigned char chunk[65536];
        std::size_t n = 0;
        while ((n = std::fread(chunk, 1u, sizeof chunk, f)) > 0u)
        {
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
        command ? pclose(f) : std::fclose(f);
        return bytes;
    }

    static void writeAll(std::string const& path, std::vector<unsigned char> const& bytes)
    {
        if (FILE* const f = std::fopen(path.c_str(), "wb"))
        {
            std::fwrite(bytes.data(), 1u, bytes.size(), f);
            std::fclose(f);
        }
    }

    std::string sourceFor(SScenario const& s, int content) const
    {
        std::string const db = mDir + (content == 0 ? "/a.db" : "/b.db");
        return s.mode == 1 ? db + ".gz" : db;
    }

    // Runs the helper to its end.
    void complete(SScenario const& s, int content)
    {
        std::unique_ptr<plat::test::Process> p =
            mWorld.spawn("local", {"sqlstored_actions_FileCopyRunner", std::to_string(s.mode), sourceFor(s, content),
                                   mDir + "/" + s.destination, "262144"});
        ASSERT_TRUE(p->expect("done 0", nullptr, 60000));
        ASSERT_EQ(p->wait(60000), 0);
    }

    plat::test::World mWorld;
    std::vector<std::vector<unsigned char>> mContents;
};

TEST_F(PowerCutTest, KilledSaveOrLoadLeavesOldOrNewFile)
{
    unsigned int seed = static_cast<unsigned int>(std::chrono::steady_clock::now().time_since_epoch().count());
    if (char const* const fixed = std::getenv("DMS_POWERCUT_SEED"))
    {
        seed = static_cast<unsigned int>(std::strtoul(fixed, nullptr, 10));
    }
    std::cout << "power-cut seed " << seed << " (DMS_POWERCUT_SEED repeats it)" << std::endl;
    std::mt19937 random(seed);
    int holds[4];
    std::string seen[4];
    for (int k = 0; k < 4; ++k)
    {
        complete(sScenarios[k], 0);
        holds[k] = 0;
        ASSERT_EQ(whichDatabase(mDir + "/" + sScenarios[k].destination, sScenarios[k].compressed, -1), 0);
        seen[k] = identity(mDir + "/" + sScenarios[k].destination);
    }
    int killed = 0;
    for (int run = 0; run < 100; ++run)
    {
        int const k = run % 4;
        SScenario const& s = sScenarios[k];
        std::string const destination = mDir + "/" + s.destination;
        int const next = 1 - holds[k];
        // A stale journal of the old file: it must not stay beside the new one.
        acttest::writeText(destination + "-journal", "stale journal");
        // About 20 steps move the database; the kill may also come before or after.
        int const killAfter = static_cast<int>(random() % 26u);
        std::cout << "run " << run << " mode " << s.mode << " kill after step " << killAfter << std::endl;
        std::unique_ptr<plat::test::Process> p =
            mWorld.spawn("local", {"sqlstored_actions_FileCopyRunner", std::to_string(s.mode), sourceFor(s, next),
                                   destination, "262144"});
        std::string line;
        bool finished = false;
        ASSERT_TRUE(p->readLine(line, 60000)) << run;
        for (int step = 0; step < killAfter && !finished; ++step)
        {
            ASSERT_TRUE(p->readLine(line, 60000)) << run;
            finished = line.compare(0, 5, "done ") == 0;
        }
        if (finished)
        {
            EXPECT_EQ(line, "done 0") << run;
            EXPECT_EQ(p->wait(60000), 0);
        }
        else
        {
            p->kill(SIGKILL);
            int const status = p->wait(60000);
            ASSERT_NE(status, -1);
            killed += WIFSIGNALED(status) ? 1 : 0;
        }
        // An untouched destination is the old one; anything else is read in full.
        std::string const after = identity(destination);
        int const now = after == seen[k] ? holds[k] : whichDatabase(destination, s.compressed, holds[k]);
        seen[k] = after;
        ASSERT_TRUE(now == holds[k] || now == next) << "torn file after run " << run << " seed " << seed;
        if (now == next)
        {
            EXPECT_FALSE(fileExists(destination + "-journal")) << "stale journal after run " << run;
        }
        holds[k] = now;
    }
    EXPECT_GT(killed, 0);
    // A temporary file left by a kill goes with the next operation.
    for (int k = 0; k < 4; ++k)
    {
        complete(sScenarios[k], 1 - holds[k]);
        EXPECT_FALSE(fileExists(mDir + "/" + sScenarios[k].destination + ".temp"));
        EXPECT_EQ(whichDatabase(mDir + "/" + sScenarios[k].destination, sScenarios[k].compressed, holds[k]),
                  1 - holds[k]);
    }
}
