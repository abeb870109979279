// A node's power cycle for the update tests.
#include <swdljobs/testkit/NodePower.hpp>

#include <testkit/FrameworkTest.hpp>

#include <sbclient/SBClient.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>

namespace swdljobtest
{
namespace fs = std::filesystem;

// Plays the parts of a node's power cycle: processes are killed and shared memory is emptied, then
// registry, flash driver and boot check can be started again in the same world. The registry and
// driver starts wait until the service answers, so the next step can rely on it, and give null
// when that does not happen in time. A boot check ended by a signal has no exit status and gives
// -1.
std::pair<std::vector<std::string>, int> bootcheck(plat::test::World& world, std::vector<std::string> args,
                                                   std::string const& node)
{
    args.insert(args.begin(), plat::test::World::binary("swdl-bootcheck"));
    std::unique_ptr<plat::test::Process> p = world.spawn(node, args);
    std::vector<std::string> lines;
    std::string line;
    while (p->readLine(line))
    {
        lines.push_back(line);
    }
    int const status = p->wait();
    return {lines, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

void cutPower(plat::test::World& world, std::string const& node,
              std::vector<std::unique_ptr<plat::test::Process>*> const& running)
{
    for (std::unique_ptr<plat::test::Process>* p : running)
    {
        // An empty pointer stands for a process that does not run. SIGKILL leaves a process no
        // chance to clean up, and wait() makes sure it is gone before the shared memory is
        // removed.
        if (*p)
        {
            (*p)->kill(SIGKILL);
            (*p)->wait();
            p->reset();
        }
    }
    std::string const shm = world.nodeDir(node) + "/shm";
    std::error_code ignored;
    fs::remove_all(shm, ignored);
    // Only the shared memory is lost and comes back empty; the node's file root is not touched.
    fs::create_directories(shm);
}

std::unique_ptr<plat::test::Process> startRegistry(plat::test::World& world, std::string const& node, int timeoutMs)
{
    std::unique_ptr<plat::test::Process> p =
        world.spawn(node, {plat::test::World::binary("nameregistry"), "-d", "-p", "/srv/nameregistry", "-m",
                           "/net/local/srv/nameregistry"});
    std::string const path = "/net/" + node + "/srv/nameregistry";
    int handle = -1;
    // The open is repeated until the registry answers; the handle is only a probe and is closed
    // again.
    if (!fwtest::waitUntil([&] { return (handle = SBOpen(path.c_str())) >= 0; }, plat::test::scaledTimeout(timeoutMs)))
    {
        return nullptr;
    }
    SBClose(handle);
    return p;
}

std::unique_ptr<plat::test::Process> startFlashDriver(plat::test::World& world, std::string const& node, int timeoutMs)
{
    std::unique_ptr<plat::test::Process> p = world.spawn(node, {plat::test::World::binary("devf-generic"), "-r"});
    return p->expect("ready", nullptr, plat::test::scaledTimeout(timeoutMs)) ? std::move(p) : nullptr;
}

std::pair<std::string, int> startSecondCore(plat::test::World& world, std::string const& node)
{
    std::pair<std::vector<std::string>, int> const r =
        bootcheck(world, {"--second-core", "--record", "/dev/shmem/JacintoBolo.info"}, node);
    // front() needs an element, so a run without output gives an empty line.
    return {r.first.empty() ? "" : r.first.front(), r.second};
}

std::string probeFinished(plat::test::Process& probe, int reg, std::string const& id, plat::test::Process& writer,
                          int quietMs)
{
    std::string const prefix = "status reg=" + std::to_string(reg) + " id=" + id + " error=";
    std::string l;
    for (int waited = 0; waited < plat::test::scaledTimeout(quietMs); waited += 200)
    {
        if (probe.readLine(l, 200))
        {
            // Only quiet time counts: each line starts the count again, so a long job that keeps
            // reporting does not time out.
            waited = 0;
            if (l.compare(0, prefix.size(), prefix) == 0 && l.find("finished=1") != std::string::npos)
            {
                // With "status reg=3 id=0x20000001 error=0x0 finished=1" this gives "0x0".
                return l.substr(prefix.size(), l.find(' ', prefix.size()) - prefix.size());
            }
        }
        else if (!writer.running())
        {
            // Asked only after 200 ms without a line, so results already printed are read before
            // the end of the writer counts.
            return "cut";
        }
    }
    return "";
}

namespace
{
// Runs argv on node with flashit on the search path; the exit status, -1
// when it did not end within timeoutMs. Its output goes to the test's log.
int runScript(plat::test::World& world, std::string const& node, std::vector<std::string> const& argv, int timeoutMs)
{
    std::string const bin = fs::path(plat::test::World::binary("flashit")).parent_path();
    char const* const path = getenv("PATH");
    std::unique_ptr<plat::test::Process> p =
        world.spawn(node, argv, {"PATH=" + bin + ":" + (path != nullptr ? path : "/usr/bin:/bin")});
    std::string line;
    while (p->readLine(line, plat::test::scaledTimeout(timeoutMs)))
    {
        std::printf("%s: %s\n", argv[1].c_str(), line.c_str());
    }
    int const status = p->wait(plat::test::scaledTimeout(timeoutMs));
    // A signal gives 128 plus its number, as in a shell: SIGKILL (9) becomes 137.
    return status == -1 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
} // namespace

int runBootIfsBackup(plat::test::World& world, std::string const& node, int timeoutMs)
{
    // The script copies itself to "/dev/shmem" and starts the copy with
    // "flashit"; without the target's shell that start fails, so the copy
    // runs with sh as well.
    int const copied =
        runScript(world, node, {"/bin/sh", world.fsRoot(node) + "/var/opt/sys/backupBootIFS.sh"}, timeoutMs);
    std::string const copy = world.nodeDir(node) + "/shm/recoverBootIfs.sh";
    // A first run that succeeds needs no second, and without the copy its own status is the
    // answer.
    if (copied == 0 || !fs::exists(copy))
    {
        return copied;
    }
    return runScript(world, node, {"/bin/sh", copy, "flashit"}, timeoutMs);
}
} // namespace swdljobtest
