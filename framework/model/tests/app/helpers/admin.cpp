// Process administration in a process of its own:
//   fw_app_admin join3         a child exiting with 3 is joined: "join -1 slot -1"
//   fw_app_admin wait          waits for its one child (fw_app_admin sleeper);
//                              prints "handler <what>" per signal, "foreign"
//                              when a child outside the table ended, and
//                              "wait <result>" at the end; stdin "foreign"
//                              starts and reaps such a child, "unblock"
//                              ends the wait, "unblock-idle" unblocks first
//                              while nobody waits
//   fw_app_admin abort <ms>    arms the abort timer, then hangs in a join
//   fw_app_admin sleeper       reads stdin until it closes (wait gives it a
//                              pipe of its own)
#include <runtime/ZyAbortTimer.hpp>
#include <runtime/ZyProcess.hpp>
#include <runtime/ZyProcessAdmin.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

extern char** environ;

namespace
{
std::mutex gOut;

void say(std::string const& line)
{
    std::lock_guard<std::mutex> lock(gOut);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// With input, the child reads that descriptor instead of this process's
// standard input.
int spawn(std::vector<char const*> argv, int input = -1)
{
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0)
    {
        posix_spawn_file_actions_adddup2(&actions, input, 0);
    }
    pid_t pid = -1;
    int const rc = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

class CHandler : public CZyProcessAdmin::IZyExceptionHandler
{
public:
    void onInterrupted() override { say("handler interrupted"); }
    void onTerminateRequest() override { say("handler terminate"); }
    void onPowerFail() override { say("handler powerfail"); }
};
} // namespace

int main(int argc, char** argv)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::string const mode = argc > 1 ? argv[1] : "";
    if (mode == "-h" || mode == "--help" || mode.empty())
    {
        std::printf("usage: %s join3|wait|abort <ms>|sleeper\n", argv[0]);
        return mode.empty() ? 2 : 0;
    }
    CZyProcess::setUp();
    if (mode == "sleeper")
    {
        std::string line;
        while (std::getline(std::cin, line))
        {
        }
        return 0;
    }
    if (mode == "join3")
    {
        int pids[1];
        CZyProcessAdmin admin(pids, 1, argc, argv);
        admin.setProcess(0, spawn({"/bin/sh", "-c", "exit 3"}));
        int const result = admin.join(0);
        say("join " + std::to_string(result) + " slot " + std::to_string(admin.getProcess(0)));
        return 0;
    }
    if (mode == "abort")
    {
        CZyAbortTimer timer;
        timer.start(argc > 2 ? std::atoi(argv[2]) : 200);
        say("armed");
        // A service thread that never ends: its join never returns.
        std::thread hang([] { pause(); });
        hang.join();
        return 0;
    }
    if (mode != "wait")
    {
        std::fprintf(stderr, "%s: bad mode '%s'\n", argv[0], mode.c_str());
        return 2;
    }
    int pids[1];
    CZyProcessAdmin admin(pids, 1, argc, argv);
    // The sleeper's own input, open until this process ends: this process's
    // lines are for the control thread alone.
    int sleeperInput[2];
    if (pipe2(sleeperInput, O_CLOEXEC) != 0)
    {
        std::perror("pipe2");
        return 1;
    }
    admin.setProcess(0, spawn({argv[0], "sleeper"}, sleeperInput[0]));
    close(sleeperInput[0]);
    CHandler handler;
    admin.lock();
    std::thread control(
        [&admin]
        {
            std::string line;
            while (std::getline(std::cin, line))
            {
                if (line == "foreign")
                {
                    int const pid = spawn({"/bin/true"});
                    int status = 0;
                    // Reaped here: its SIGCHLD still reaches the loop.
                    waitpid(pid, &status, 0);
                    say("foreign done");
                }
                else if (line == "unblock")
                {
                    admin.lock();
                    admin.unblock();
                    admin.unlock();
                    return;
                }
            }
        });
    // Nobody waits yet: this does nothing.
    admin.unblock();
    say("waiting");
    int const result = admin.waitForAnyProcess(&handler);
    admin.unlock();
    control.join();
    say("wait " + std::to_string(result));
    admin.kill(0);
    return 0;
}
