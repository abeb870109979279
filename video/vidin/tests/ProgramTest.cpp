// dev-vidin as a process: its options, and start-up and stop in a world on
// the video models.
#include "VidinFixture.hpp"

#include <devsim/test/Host.hpp>
#include <plat/fd.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
using vidintest::VidinTest;

struct ProgramRun
{
    int status = -1; // exit code, -1 when it did not end in time
    std::string out, err;
};

std::string readAll(const std::string& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs dev-vidin with args to its end, with stdout and stderr kept.
ProgramRun runVidin(const std::string& dir, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {plat::test::World::binary("dev-vidin")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv)
        cargv.push_back(&a[0]);
    cargv.push_back(nullptr);
    std::string outPath = dir + "/out.txt", errPath = dir + "/err.txt";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    ProgramRun r;
    int rc = posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return r;
    int st = 0;
    for (int i = 0; i < plat::test::scaledTimeout(10000) / 5; ++i)
    {
        if (waitpid(pid, &st, WNOHANG) == pid)
        {
            r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            break;
        }
        usleep(5000);
    }
    if (r.status == -1)
    {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
    }
    r.out = readAll(outPath);
    r.err = readAll(errPath);
    return r;
}

TEST_F(VidinTest, OptionsTable)
{
    // Ends reading with an error after a verbose message, so the program ends either way.
    std::string verboseBad = writeConfig("numberVPs=1\nVPidx=0,VPType=VCAP,width\nbogus=1\n", "verbose.cfg");
    struct Case
    {
        std::vector<std::string> args;
        int status;
        const char* out;  // in stdout
        const char* err;  // in stderr
        const char* slog; // in the log
    } cases[] = {
        {{"-s", "8", "-c", verboseBad},
         1,
         nullptr,
         "Slog severity out of range 0...7",
         "dev_vidin/main: Slog severity out of range 0...7"},
        {{"-s", "0x7", "-c", verboseBad}, 1, nullptr, "Error while reading the config file", nullptr},
        {{"-c", world.dir() + "/missing.cfg"},
         1,
         nullptr,
         "Error while reading the config file",
         "Error while reading the config file"},
        {{"-x"}, 0, nullptr, "is a recource manager to control the video inputs", nullptr},
        {{"-h"}, 0, "-c /opt/sys/etc/vidin_rse.cfg", nullptr, nullptr},
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        ProgramRun r = runVidin(world.dir(), c.args);
        EXPECT_EQ(r.status, c.status);
        if (c.out)
        {
            EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        }
        if (c.err)
        {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        }
        if (c.slog)
        {
            EXPECT_TRUE(slogHas(c.slog));
        }
    }
    // -x: the usage goes to standard error only.
    EXPECT_EQ(runVidin(world.dir(), {"-x"}).out, "");
}

TEST_F(VidinTest, VerboseBeforeConfigMakesItsParsingVerbose)
{
    std::string bad = writeConfig("numberVPs=1\nVPidx=0,VPType=VCAP,width\nbogus=1\n");
    EXPECT_EQ(runVidin(world.dir(), {"-c", bad}).status, 1);
    EXPECT_FALSE(slogHas("Option width requires an argument"));
    EXPECT_EQ(runVidin(world.dir(), {"-v", "-c", bad}).status, 1);
    EXPECT_TRUE(slogHas("Option width requires an argument"));
}

class VidinWorld : public VidinTest
{
protected:
    // Waits until the driver's dispatch loop answers on its node.
    bool serving(const std::string& path = "/dev/vidin")
    {
        for (int i = 0; i < plat::test::scaledTimeout(10000) / 5; ++i)
        {
            int fd = plat_open(path.c_str(), O_RDONLY);
            if (fd >= 0)
            {
                plat_close(fd);
                return true;
            }
            usleep(5000);
        }
        return false;
    }
    bool waitSlog(const std::string& text)
    {
        for (int i = 0; i < plat::test::scaledTimeout(10000) / 5; ++i)
        {
            if (slogHas(text))
                return true;
            usleep(5000);
        }
        return false;
    }
};

TEST_F(VidinWorld, StartsOnTheModelsAndStopsOnSigterm)
{
    devsim::test::HostProcess sim(world, "local", {plat::test::World::binary("video-sim")});
    ASSERT_TRUE(sim.ready());
    auto drv = world.spawn("local", {"dev-vidin", "-v", "-c", exampleConfig("vidin-one.cfg")});
    ASSERT_TRUE(serving());
    // The decoder context's set-up, in the plug-in's own record.
    auto calls = slogWith("simdecoder: ");
    std::vector<std::string> want = {"create 0", "QCND 1", "NIN1 5", "NREV coid=", "QVBR 2"};
    ASSERT_EQ(calls.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(calls[i].rfind(want[i], 0), 0u) << calls[i];
    EXPECT_NE(calls[3].find("code=0 mask=-1"), std::string::npos) << calls[3];

    // A lost signal reaches the driver as the decoder's pulse.
    EXPECT_EQ(sim.command("signal off"), "ok");
    EXPECT_TRUE(waitSlog("Unblock client for VP=0"));

    ASSERT_TRUE(drv->kill(SIGTERM));
    int st = drv->wait();
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_TRUE(slogHas("init/clean_up: signal 15 received. Shutdown!"));
    EXPECT_EQ(slogWith("simdecoder: ").back(), "destroy");
}

TEST_F(VidinWorld, PluginWithoutReleaseFrameFailsStartUp)
{
    auto drv = world.spawn("local", {"dev-vidin", "-c", exampleConfig("vidin-one.cfg", VIDIN_NORELEASE)});
    int st = drv->wait();
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1);
    EXPECT_TRUE(slogHas(std::string("unresolved symbol 'capture_release_frame' in '") + lib(VIDIN_NORELEASE) + "'"));
    EXPECT_TRUE(slogHas("decoderInitialize() failed!"));
}
} // namespace
