// sqlstored killed with SIGKILL at a random moment of the image save of a
// shutdown: the image is then the old or the new database in full, and the
// next start loads it cleanly.
#include "SqlstoredProcessKit.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

using sqlproc::CProbe;
using sqlproc::SAnswer;
using sqlproc::SqlstoredProcessTest;

namespace
{
// A missing file gives -1, which stays below any cut, so the polling loop does not stop before the
// temporary file exists.
long long fileSize(std::string const& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// A rename puts another inode under the name, while writing in place keeps the old one. This tells
// a replaced image from an untouched one even when both have the same size.
long long fileInode(std::string const& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_ino) : -1;
}

// Used for the seed and again for the check, so an image that lost rows is found even if the rest
// agree on their generation.
int const kPowerCutRows = 200;
} // namespace

// Adds a judgement of the image made with gzip and sqlite3 alone, so it does not depend on
// sqlstored reading its own file.
class SqlstoredImagePowerCutTest : public SqlstoredProcessTest
{
protected:
    // The generation the image holds: -1 when torn or not one generation.
    int imageGeneration(std::string const& image, bool compressed)
    {
        std::string plain = image;
        if (compressed)
        {
            // Tested before unpacking, because zcat also writes out the front part of a cut file.
            // Any error text or a failed exit status makes the output differ from "ok".
            if (sqltest::run("gzip -t '" + image + "' 2>&1 && echo ok") != "ok\n")
            {
                return -1;
            }
            plain = dataDir + "/unpacked.db";
            sqltest::run("zcat '" + image + "' > '" + plain + "'");
        }
        if (sqltest::run("sqlite3 '" + plain + "' 'PRAGMA integrity_check' 2>&1") != "ok\n")
        {
            return -1;
        }
        std::string const rows =
            sqltest::run("sqlite3 '" + plain + "' 'SELECT count(*), min(gen), max(gen) FROM t' 2>&1");
        // The start values differ, so they cannot pass as one generation. "200|3|3" gives 3,
        // "200|3|4" is a mix and gives -1, and an empty table prints no minimum, so fewer than
        // three numbers are read.
        int n = 0, low = -1, high = -2;
        if (std::sscanf(rows.c_str(), "%d|%d|%d", &n, &low, &high) != 3 || n != kPowerCutRows || low != high)
        {
            return -1;
        }
        return low;
    }
};

TEST_F(SqlstoredImagePowerCutTest, AKillDuringTheShutdownSaveLeavesTheOldOrTheNewImage)
{
    struct SForm
    {
        // Ends in a blank because it is pasted between "load " and the path.
        char const* keyword;
        char const* name;
        bool compressed;
    } const forms[] = {{"", "cut.img", false}, {"compressed ", "cut.img.gz", true}};
    int const runsPerForm = 50;
    int cutMidway = 0;
    for (SForm const& form : forms)
    {
        std::string const image = dataDir + "/" + form.name;
        std::string const seed = dataDir + "/seed.db";
        // The old seed must go first, or CREATE TABLE would fail for the second form. Random
        // padding hardly compresses, so the gzip image stays large enough to be cut midway.
        sqltest::run("rm -f '" + seed + "' && sqlite3 '" + seed + "' 'CREATE TABLE t(gen, pad); INSERT INTO t " +
                     "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x < " +
                     std::to_string(kPowerCutRows) + ") SELECT 0, randomblob(8000) FROM c'");
        sqltest::run(form.compressed ? "gzip -c '" + seed + "' > '" + image + "'"
                                     : "cp '" + seed + "' '" + image + "'");
        long long const full = fileSize(image);
        int generation = 0;
        for (int run = 0; run < runsPerForm; ++run)
        {
            // Printed below so that the cut can be worked out again; the moment of the kill still
            // depends on scheduling. With a full size of 1000000 the cut lies between 0 and
            // 1249999.
            unsigned const runSeed = std::random_device()();
            std::mt19937 rng(runSeed);
            // Bytes of the new image written before the kill; beyond the
            // size the kill comes after the rename.
            long long const cut = static_cast<long long>(rng() % static_cast<unsigned>(full + full / 4));
            std::printf("image power cut: form %s run %d seed %u cut at %lld of %lld bytes\n",
                        form.compressed ? "gzip" : "plain", run, runSeed, cut, full);
            SCOPED_TRACE("seed " + std::to_string(runSeed));

            startService("[general]\nstate_change_timeout = 60000\ncopy_buffer_size = 16384\n");
            std::unique_ptr<CProbe> p = probe();
            ASSERT_TRUE(p);
            p->send("q create database main as " + dbPath + " load " + form.keyword + image + "\nexecute load");
            SAnswer const loaded = p->answer("load");
            ASSERT_EQ(0, loaded.code()) << loaded.get("text");
            // The start opened what the last cut left: one generation in full.
            p->send("q SELECT DISTINCT gen FROM t\nselect gen");
            SAnswer const gen = p->answer("gen");
            ASSERT_EQ(0, gen.code());
            ASSERT_EQ(1u, gen.rows.size());
            int const found = std::atoi(gen.rows[0].c_str());
            // The generation was read from the image by the tools after the last kill, so this
            // compares the service with them.
            ASSERT_TRUE(found == generation || found == generation + 1) << found << " after " << generation;
            generation = found;
            // Changes the open database, so the save at shutdown carries generation + 1 while the
            // image still holds the old one.
            p->send("q UPDATE t SET gen = gen + 1\nexecute bump");
            ASSERT_EQ(0, p->answer("bump").code());

            // Taken before the shutdown is sent, or a quick save could replace the image
            // unnoticed.
            long long const before = fileInode(image);
            p->send("state down Shutdown");
            ASSERT_TRUE(p->sent("down"));
            std::string const temporary = image + ".temp";
            auto const limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(sqlproc::kBound);
            bool replaced = false;
            while (std::chrono::steady_clock::now() < limit)
            {
                // Needed beside the size: after the rename the temporary file is gone and its size
                // reads -1, so the loop would otherwise run to the limit.
                replaced = fileInode(image) != before;
                if (replaced || fileSize(temporary) >= cut)
                {
                    break;
                }
                std::this_thread::yield();
            }
            service->kill(SIGKILL);
            // The process must be gone before the image is examined.
            service->wait(sqlproc::kBound);
            p.reset();
            service.reset();
            // A rename after the last poll leaves no temporary file and is not counted either.
            cutMidway += !replaced && fileSize(temporary) > 0 ? 1 : 0;

            int const now = imageGeneration(image, form.compressed);
            // A torn image gives -1, which matches neither value, as generations start at 0.
            ASSERT_TRUE(now == generation || now == generation + 1)
                << "image holds generation " << now << ", expected " << generation << " or " << generation + 1;
            generation = now;
        }
    }
    std::printf("image power cut: %d of %d kills met a save in the middle\n", cutMidway, 2 * runsPerForm);
    // The random cuts must have met some saves in the middle.
    EXPECT_GT(cutMidway, 0);
}
