// Persistency is killed while a client stores and flushes in a loop: after
// each restart the client's file reads with a valid checksum and holds one
// of the generations it stored, never one older than the last flushed.
#include "PersProgramKit.hpp"

#include <csignal>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>

namespace
{
using namespace persprog;

class PersStoreCut : public PersProgramBase
{
protected:
    // The generation in App/If's normal general file: -1 without a file,
    // -2 when it does not read as done or holds no generation.
    int fileGeneration()
    {
        struct stat st;
        if (::stat((base + "/persistence/normal/pers_AppIf").c_str(), &st) != 0)
            return -1;
        std::string data;
        if (readBack("App", "If", 2, 1, data) != eIoDone || data.size() < 2 || data[0] != 'g')
            return -2;
        return std::stoi(data.substr(1, data.find('.') - 1));
    }
};

TEST_F(PersStoreCut, KilledWhileStoringAndFlushingLeavesAStoredGeneration)
{
    int const kRuns = 8;
    svcMkdirs(base);
    std::mt19937 random(std::random_device{}());
    // The last generation a flush answered for, and the last one sent.
    int flushed = -1, sent = -1, generation = 0, cutsBeforeTheLast = 0;
    for (int run = 1; run <= kRuns; ++run)
    {
        SCOPED_TRACE("run " + std::to_string(run));
        std::unique_ptr<Process> p;
        std::string line;
        std::unique_ptr<CLines> c = loggedIn(p, {}, &line);
        ASSERT_TRUE(c != nullptr);
        int const before = fileGeneration();
        if (before > 0)
        {
            EXPECT_NE(std::string::npos, line.find(" 1:1.0.0:g" + std::to_string(before) + ".")) << line;
        }

        // After a random number of rounds the cut comes right after a store
        // was sent, while its temporary file is there (or once it is
        // written), or after a flush was answered, in turn.
        int const rounds = std::uniform_int_distribution<int>(1, 10)(random);
        int const cut = run % 3;
        std::string const final = base + "/persistence/normal/pers_AppIf";
        std::string const temporary = final + "tmp";
        for (int round = 1; round <= rounds; ++round)
        {
            std::string const g = std::to_string(++generation);
            struct stat old = {};
            ::stat(final.c_str(), &old);
            ASSERT_TRUE(c->say("fill 1 1 1 60000 g" + g));
            sent = generation;
            if (round == rounds && cut == 1)
            {
                // The first sign of the write: its temporary file, or any
                // change of the final one.
                ASSERT_TRUE(fwtest::waitUntil(
                    [&]
                    {
                        struct stat now = {};
                        return ::stat(temporary.c_str(), &now) == 0 ||
                               (::stat(final.c_str(), &now) == 0 &&
                                (now.st_ino != old.st_ino || now.st_size != old.st_size ||
                                 now.st_mtim.tv_nsec != old.st_mtim.tv_nsec));
                    },
                    kBound));
                break;
            }
            if (round == rounds && cut == 0)
                break;
            ASSERT_TRUE(c->say("flush 1 " + g + " 1"));
            ASSERT_TRUE(c->see("flush 0 " + g));
            flushed = generation;
        }
        ASSERT_TRUE(p->kill(SIGKILL));
        p->wait(kBound);
        ASSERT_TRUE(c->process->kill(SIGKILL));
        c->process->wait(kBound);

        int const after = fileGeneration();
        ASSERT_TRUE(after >= flushed && after <= sent)
            << "reads " << after << ", flushed " << flushed << ", sent " << sent;
        cutsBeforeTheLast += after < sent ? 1 : 0;
    }
    // Some cuts fell before the last store reached the file.
    EXPECT_GT(cutsBeforeTheLast, 0);
}
} // namespace
