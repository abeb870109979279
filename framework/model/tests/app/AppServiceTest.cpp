// A real framework process (the test service program) through its start-up,
// signals, shutdown and restart.
#include <model/ZyErrorHandlerThread.hpp>

#include <corekit/ZyChannelAccess.hpp>

#include <plat/neutrino.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
struct SServiceRun
{
    std::vector<std::string> lines;
    int status = -1;
};

std::string const kService = "fw_app_service";

// Lines up to "ready", then the rest after the action, until "exit".
class AppService : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mWorld.reset(new plat::test::World());
        mWorld->enableSlog("local");
    }

    std::unique_ptr<plat::test::Process> start(std::vector<std::string> args)
    {
        args.insert(args.begin(), plat::test::World::binary(kService));
        return mWorld->spawn("local", args);
    }

    // Everything the program prints until it ends.
    static SServiceRun finish(plat::test::Process& process)
    {
        SServiceRun run;
        std::string line;
        while (process.readLine(line, 20000))
        {
            run.lines.push_back(line);
            if (line.rfind("exit ", 0) == 0)
            {
                break;
            }
        }
        run.status = process.wait(20000);
        return run;
    }

    // The first line with each prefix, a then b, once both came.
    static std::vector<std::string> untilBoth(plat::test::Process& process, std::string const& a, std::string const& b)
    {
        std::string lineA, lineB, line;
        while ((lineA.empty() || lineB.empty()) && process.readLine(line, 20000))
        {
            if (lineA.empty() && line.rfind(a, 0) == 0)
            {
                lineA = line;
            }
            else if (lineB.empty() && line.rfind(b, 0) == 0)
            {
                lineB = line;
            }
        }
        if (lineA.empty() || lineB.empty())
        {
            return {};
        }
        return {lineA, lineB};
    }

    static std::vector<std::string> with(SServiceRun const& run, std::string const& prefix)
    {
        std::vector<std::string> found;
        for (std::string const& line : run.lines)
        {
            if (line.rfind(prefix, 0) == 0)
            {
                found.push_back(line);
            }
        }
        return found;
    }

    std::unique_ptr<plat::test::World> mWorld;
};

TEST_F(AppService, SignalsBecomeOneTerminateRequestAndAnOrderedExit)
{
    struct SCase
    {
        int signal;
        char const* reason;
    };
    SCase const cases[] = {{SIGTERM, "1"}, {SIGQUIT, "1"}, {SIGINT, "2"}, {SIGPWR, "0"}};
    for (SCase const& c : cases)
    {
        SCOPED_TRACE(c.signal);
        std::unique_ptr<plat::test::Process> process = start({"alpha", "beta"});
        // The boot runs in the root thread while the main thread begins to wait.
        std::vector<std::string> const first = untilBoth(*process, "boot ", "ready");
        ASSERT_EQ(2u, first.size());
        EXPECT_EQ("boot 0 3 " + plat::test::World::binary(kService) + "|alpha|beta", first[0]);
        ASSERT_TRUE(process->kill(c.signal));
        SServiceRun const run = finish(*process);
        EXPECT_EQ(std::vector<std::string>{std::string("terminate ") + c.reason}, with(run, "terminate "));
        // Service threads first, the error handler next, the sender last.
        EXPECT_EQ((std::vector<std::string>{"down Root", "down Watchdog", "down DSISend"}), with(run, "down "));
        ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
        EXPECT_EQ(0, WEXITSTATUS(run.status));
    }
}

// The system-log lines of one process that contain the text.
std::vector<std::string> slogOf(plat::test::World& world, pid_t pid, std::string const& needle)
{
    std::vector<std::string> found;
    for (plat::test::SlogRecord const& record : world.slog("local"))
    {
        if (record.pid == pid && record.text.find(needle) != std::string::npos)
        {
            found.push_back(record.text);
        }
    }
    return found;
}

// The events a thread of the process left unhandled when it ended.
int discarded(plat::test::World& world, pid_t pid, int contextId)
{
    int count = 0;
    std::string const prefix = "thread " + std::to_string(contextId) + " ended with ";
    for (std::string const& text : slogOf(world, pid, prefix))
    {
        count += std::atoi(text.c_str() + text.find(prefix) + prefix.size());
    }
    return count;
}

TEST_F(AppService, StartupSendsTheRequestsOfEachCombination)
{
    // Kind 2 is the registration request. An application that boots ends
    // itself in its boot; one that does not is ended from outside. A
    // shutdown in the boot may stop the sender before it took the
    // registration: the request is then discarded with the sender's queue,
    // and said so. A sender that takes no events refuses it at once, and the
    // application does not start.
    struct SCase
    {
        std::vector<std::string> args;
        char const* bootActions;
        bool boots;
        int registrations; // taken by the sender or discarded at its end
        int refused = 0;
        int status = 0;
    };
    SCase const cases[] = {
        {{"--no-root-service"}, "shut0", true, 1},
        {{"--no-root-service", "--dsiwaitforboot=1"}, "", false, 1},
        {{}, "shut0", true, 1},
        // The root service registers after its boot, once.
        {{"--dsiwaitforboot=1"}, "shut0", true, 1},
        {{"--sender=32767"}, "shut0", true, 0},
        {{"--dsiwaitforboot=1"}, "suppress,shut0", true, 0},
        {{"--dsiwaitforboot=1"}, "suppress,register,shut0", true, 1},
        // Thread 5 was never started.
        {{"--sender=5"}, "shut0", true, 0, 1, 255},
    };
    for (SCase const& c : cases)
    {
        std::vector<std::string> args = c.args;
        args.push_back(std::string("--boot=") + c.bootActions);
        std::string joined;
        for (std::string const& a : args)
        {
            joined += a + " ";
        }
        SCOPED_TRACE(joined);
        std::unique_ptr<plat::test::Process> process = start(args);
        // The root thread prints while the main thread goes on: keep every line.
        // Ended from outside only once the registration it sends was taken:
        // "ready" may come first, and the end stops the sender.
        std::vector<std::string> early;
        std::string line;
        bool ready = false;
        bool registered = c.registrations == 0;
        while (!c.boots && process->readLine(line, 20000))
        {
            early.push_back(line);
            ready = ready || line == "ready";
            registered = registered || line.rfind("sender 2", 0) == 0;
            if (ready && registered)
            {
                ASSERT_TRUE(process->kill(SIGTERM));
                break;
            }
        }
        SServiceRun run = finish(*process);
        run.lines.insert(run.lines.begin(), early.begin(), early.end());
        EXPECT_EQ(c.boots ? 1u : 0u, with(run, "boot ").size());
        // The test sender gets nothing but registrations.
        int const taken = static_cast<int>(with(run, "sender 2").size());
        EXPECT_EQ(c.registrations, taken + discarded(*mWorld, process->pid(), 3)) << taken << " taken";
        EXPECT_EQ(static_cast<std::size_t>(c.refused),
                  slogOf(*mWorld, process->pid(), "cannot queue the registration request to thread 5").size());
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == c.status) << run.status;
    }
}

TEST_F(AppService, RestartRunsAgainWithTheCountOneHigher)
{
    std::unique_ptr<plat::test::Process> process = start({"--boot=restart"});
    ASSERT_TRUE(process->expect("boot 0 "));
    ASSERT_TRUE(process->expect("boot 1 "));
    // Taken by the second run's wait, whenever it begins.
    ASSERT_TRUE(process->kill(SIGTERM));
    SServiceRun const run = finish(*process);
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(0, WEXITSTATUS(run.status));

    // A restart after a shutdown with a code is refused; the first code wins.
    struct SCase
    {
        char const* actions;
        int status;
    };
    SCase const cases[] = {{"--boot=shut3,restart", 3}, {"--boot=shut3,shut5", 3}, {"--boot=shut3,shut5,shut0", 3}};
    for (SCase const& c : cases)
    {
        SCOPED_TRACE(c.actions);
        std::unique_ptr<plat::test::Process> p = start({c.actions});
        SServiceRun const r = finish(*p);
        EXPECT_EQ(1u, with(r, "boot ").size());
        EXPECT_EQ(1u, with(r, "options parsed").size());
        ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
        EXPECT_EQ(c.status, WEXITSTATUS(r.status));
    }
}

int slogCount(plat::test::World& world, std::string const& needle)
{
    int count = 0;
    for (plat::test::SlogRecord const& record : world.slog("local"))
    {
        count += record.text.find(needle) != std::string::npos ? 1 : 0;
    }
    return count;
}

TEST_F(AppService, ErrorChannelMessagesReachTheRootOrEndTheApplication)
{
    // Thread 3 is the sender thread, thread 1 the root thread.
    struct SCase
    {
        std::vector<std::string> args;
        std::vector<std::string> events; // error and warning lines
        bool endsItself;
        int status;
    };
    SCase const cases[] = {
        {{"--err=2:3,2:3,2:3"}, {"warning 3", "warning 3", "warning 3"}, false, 0},
        {{"--err=1:3"}, {"error 1 3"}, true, 255},
        {{"--err=1:1"}, {}, true, 255},
        {{"--err=1:3", "--root32767"}, {}, false, 0},
        {{"--err=7:0"}, {}, false, 0},
    };
    for (SCase const& c : cases)
    {
        SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args.back() : ""));
        std::unique_ptr<plat::test::Process> process = start(c.args);
        std::vector<std::string> seen;
        std::string line;
        // Every message is answered before the test goes on, unless the
        // application ends first.
        int answered = 0;
        int const messages = static_cast<int>(std::count(c.args.front().begin(), c.args.front().end(), ':'));
        bool ended = false;
        std::size_t reached = 0;
        // Warnings reach the root after their answer: wait for them too.
        while ((answered < messages || reached < c.events.size()) && !ended && process->readLine(line, 20000))
        {
            seen.push_back(line);
            answered += line.rfind("errsent 0", 0) == 0 ? 1 : 0;
            reached += line.rfind("warning ", 0) == 0 || line.rfind("error ", 0) == 0 ? 1 : 0;
            ended = line.rfind("exit ", 0) == 0;
        }
        if (!c.endsItself)
        {
            ASSERT_EQ(messages, answered);
            ASSERT_TRUE(process->kill(SIGTERM));
        }
        SServiceRun run = ended ? SServiceRun() : finish(*process);
        if (ended)
        {
            run.status = process->wait(20000);
        }
        seen.insert(seen.end(), run.lines.begin(), run.lines.end());
        std::vector<std::string> events;
        for (std::string const& l : seen)
        {
            if (l.rfind("warning ", 0) == 0 || l.rfind("error ", 0) == 0)
            {
                events.push_back(l);
            }
        }
        EXPECT_EQ(c.events, events);
        ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
        EXPECT_EQ(c.status, WEXITSTATUS(run.status));
    }
    EXPECT_EQ(1, slogCount(*mWorld, "watchdog warning timeout of thread 3 ["));
    EXPECT_EQ(1, slogCount(*mWorld, "received invalid command (7)"));
}

TEST_F(AppService, TheErrorChannelRefusesOtherProcesses)
{
    std::unique_ptr<plat::test::Process> process = start({});
    std::string line;
    ASSERT_TRUE(process->expect("errorchannel ", &line));
    int const chid = std::atoi(line.substr(13).c_str());
    mWorld->enter();
    int coid = -1;
    ASSERT_TRUE(ZyChannelAccess::attach(coid, chid, process->pid(), PLAT_ND_LOCAL_NODE));
    CZyErrorHandlerThread::SZyMessage const message = {1, 1, 0};
    errno = 0;
    EXPECT_EQ(-1, ZyChannelAccess::send(coid, &message, sizeof(message), nullptr, 0));
    EXPECT_EQ(EPERM, errno);
    plat_connect_detach(coid);
    // The refused termination of the root thread changed nothing.
    ASSERT_TRUE(process->kill(SIGTERM));
    SServiceRun const run = finish(*process);
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(0, WEXITSTATUS(run.status));
}
} // namespace
