/*
 * Builds the lab from forked children that do nothing but keep a network namespace open, and
 * shapes each namespace by running ip inside it. The constructor starts the lab holder and its
 * bridge first, then one holder per host, wired to that bridge. A host is afterwards known by its
 * holder's pid: wrap() and Inside reach the namespace through that pid's /proc entry, so both work
 * only while the NetLab lives.
 */
#include <someip/test/NetLab.hpp>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace SomeIP
{
namespace test
{

namespace
{

// For an unknown host the pid is -1 and the path cannot be opened, so Inside ends with ok() false.
std::string nsPath(pid_t pid)
{
    return "/proc/" + std::to_string(pid) + "/ns/net";
}

} // namespace

NetLab::NetLab(int hosts)
{
    if (geteuid() != 0)
    {
        mError = "needs root: creates network namespaces";
        return;
    }
    mLab = startHolder();
    if (mLab < 0)
        return;
    // With snooping off the bridge floods multicast to all its ports instead of tracking group
    // membership.
    if (!ipIn(mLab, {"link", "add", "br0", "type", "bridge", "mcast_snooping", "0"}) ||
        !ipIn(mLab, {"link", "set", "br0", "up"}))
        return;
    for (int n = 1; n <= hosts; ++n)
    {
        const pid_t h = startHolder();
        if (h < 0)
            return;
        // Recorded before the ip commands run, so the destructor also ends this holder when one of
        // them fails.
        mHosts.push_back(h);
        const std::string v = "v" + std::to_string(n);
        if (!ipIn(mLab, {"link", "add", v, "type", "veth", "peer", "name", "eth0", "netns", std::to_string(h)}) ||
            !ipIn(mLab, {"link", "set", v, "master", "br0"}) || !ipIn(mLab, {"link", "set", v, "up"}) ||
            !ipIn(h, {"addr", "add", address(n) + "/24", "dev", "eth0"}) || !ipIn(h, {"link", "set", "eth0", "up"}) ||
            !ipIn(h, {"link", "set", "lo", "up"}) || !ipIn(h, {"route", "add", "224.0.0.0/4", "dev", "eth0"}))
            return;
    }
}

NetLab::~NetLab()
{
    std::vector<pid_t> all = mHosts;
    if (mLab > 0)
        all.push_back(mLab);
    for (pid_t p : all)
    {
        kill(p, SIGKILL);
        // Reaping leaves no zombie behind. A namespace goes away once no process or descriptor
        // holds it, and its veth ends go too.
        waitpid(p, nullptr, 0);
    }
}

std::string NetLab::address(int host)
{
    return "10.209.0." + std::to_string(host);
}

uint32_t NetLab::ip(int host)
{
    return inet_addr(address(host).c_str());
}

pid_t NetLab::holder(int host) const
{
    return host >= 1 && host <= static_cast<int>(mHosts.size()) ? mHosts[host - 1] : -1;
}

std::vector<std::string> NetLab::wrap(int host, const std::vector<std::string>& argv) const
{
    std::vector<std::string> out = {"/usr/bin/nsenter", "--net=" + nsPath(holder(host)), "--"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

pid_t NetLab::startHolder()
{
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
    {
        mError = std::string("pipe: ") + strerror(errno);
        return -1;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0)
    {
        // The kernel sends this signal when the thread that forked ends, so the NetLab must be
        // built on a thread that outlives its use.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The getppid check covers a parent that died before prctl took effect, when no signal
        // would come. The byte is written after unshare, so the parent does not use the namespace
        // path too early.
        char ok = getppid() == parent && unshare(CLONE_NEWNET) == 0 ? 'y' : 'n';
        if (write(p[1], &ok, 1) != 1 || ok != 'y')
            _exit(1);
        for (;;)
            pause();
    }
    // Without closing this end, a child that died before writing would leave the read below
    // waiting forever.
    close(p[1]);
    char ok = 'n';
    const bool got = pid > 0 && read(p[0], &ok, 1) == 1;
    close(p[0]);
    if (!got || ok != 'y')
    {
        mError = "cannot create a network namespace";
        if (pid > 0)
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        return -1;
    }
    return pid;
}

bool NetLab::ipIn(pid_t ns, const std::vector<std::string>& args)
{
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0)
        return false;
    const std::string path = nsPath(ns);
    std::vector<std::string> argv = {"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv)
        cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
    {
        // The duplicate on descriptor 2 survives exec, while the close-on-exec originals do not.
        dup2(err[1], 2);
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || setns(fd, CLONE_NEWNET) != 0)
            _exit(126);
        execvp("ip", cargv.data());
        _exit(127);
    }
    close(err[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    // Reads to the end before waitpid, so that ip cannot block on a full pipe. Exits 126 and 127
    // write no text and are reported as "failed".
    while ((n = read(err[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    std::string cmd = "ip";
    for (const auto& a : args)
        cmd += " " + a;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    mError = cmd + ": " + (text.empty() ? "failed" : text);
    return false;
}

NetLab::Inside::Inside(const NetLab& lab, int host)
{
    // setns moves only the calling thread, hence thread-self, and hence an Inside must be
    // destroyed on the thread that made it.
    mOld = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int fd = open(nsPath(lab.holder(host)).c_str(), O_RDONLY | O_CLOEXEC);
    mOk = mOld >= 0 && fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0)
        close(fd);
}

NetLab::Inside::~Inside()
{
    if (mOld >= 0)
    {
        if (mOk)
            setns(mOld, CLONE_NEWNET);
        close(mOld);
    }
}

} // namespace test
} // namespace SomeIP
