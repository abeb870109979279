/*
 * Drives model hosts and client processes for tests over their stdin and stdout, and searches a
 * board's log for expected records. A HostProcess is spawned in its constructor and counts as
 * ready once it prints "ready"; later commands are one line out and one line back. The log
 * matchers read the log file afresh on each poll, so they need no link to the process that writes
 * it. Time-outs pass through scaledTimeout before use.
 */
#include <devsim/test/Host.hpp>

#include <plat/test/Probe.hpp>

#include <plat/fd.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>

namespace devsim
{
namespace test
{

using plat::test::scaledTimeout;

// A host that does not come up is not reported from here; the caller has to check ready().
HostProcess::HostProcess(plat::test::World& world, std::string node, std::vector<std::string> argv, int timeout_ms)
    : m_world(world), m_node(std::move(node)), m_argv(std::move(argv))
{
    m_ready = start(timeout_ms);
}

HostProcess::~HostProcess()
{
    if (m_proc && m_proc->running())
        stop();
}

bool HostProcess::start(int timeout_ms)
{
    m_proc = m_world.spawn(m_node, m_argv);
    return m_proc->expect("ready", nullptr, scaledTimeout(timeout_ms));
}

// An empty result can mean a failed write, a time-out or an empty answer line.
std::string HostProcess::command(const std::string& line, int timeout_ms)
{
    std::string answer;
    if (!m_proc->writeLine(line) || !m_proc->readLine(answer, scaledTimeout(timeout_ms)))
        return "";
    return answer;
}

bool HostProcess::powerCycle(int timeout_ms)
{
    m_proc->kill(SIGKILL);
    // The old host is waited for before the new one starts with the same node and arguments, so
    // the two do not serve the same paths at once.
    m_proc->wait(scaledTimeout(timeout_ms));
    m_ready = start(timeout_ms);
    return m_ready;
}

int HostProcess::stop(int timeout_ms)
{
    m_proc->kill(SIGTERM);
    return m_proc->wait(scaledTimeout(timeout_ms));
}

Client::Client(plat::test::World& world, const std::string& node)
{
    m_proc = world.spawn(node, {"devsim_client"});
}

std::string Client::ask(const std::string& command, int timeout_ms)
{
    std::string answer;
    if (!m_proc->writeLine(command) || !m_proc->readLine(answer, scaledTimeout(timeout_ms)))
        return "no answer";
    return answer;
}

std::string controlAsk(const std::string& board, const std::string& command)
{
    int fd = plat_open(("/dev/devsim/" + board).c_str(), command.empty() ? O_RDONLY : O_RDWR);
    if (fd < 0)
        return "open failed";
    std::string answer;
    // The status report needs no write. After a short or failed write nothing is read and the
    // answer stays empty.
    if (command.empty() || plat_write(fd, command.data(), command.size()) == (ssize_t)command.size())
    {
        char buf[4096];
        ssize_t n;
        // Reads until the end or an error, so an answer longer than the buffer still comes back
        // whole.
        while ((n = plat_read(fd, buf, sizeof buf)) > 0)
            answer.append(buf, (size_t)n);
    }
    plat_close(fd);
    return answer;
}

std::string logPath(const plat::test::World& world, const std::string& node, const std::string& board)
{
    return world.nodeDir(node) + "/devsim/" + board + ".log";
}

std::vector<std::string> logTexts(const std::string& path)
{
    std::vector<std::string> v;
    for (auto& r : LogReader(path).readAll())
        v.push_back(r.text());
    return v;
}

bool waitForLog(const std::string& path, const std::string& prefix, LogRecord* out, int timeout_ms)
{
    // The log is searched from its start, so a record written before the call counts as well.
    return plat::test::waitUntil(
        [&]
        {
            for (auto& r : LogReader(path).readAll())
                if (r.text().compare(0, prefix.size(), prefix) == 0)
                {
                    if (out)
                        *out = r;
                    return true;
                }
            return false;
        },
        scaledTimeout(timeout_ms));
}

::testing::AssertionResult logHasInOrder(const std::string& path, const std::vector<std::string>& want, int timeout_ms)
{
    // A model logs what it read when it read it, which may be after the
    // program under test has finished: wait for the tail to arrive.
    std::vector<std::string> have;
    size_t at = 0;
    plat::test::waitUntil(
        [&]
        {
            have = logTexts(path);
            // Each poll reads the whole log again, so the count has to start over with it.
            at = 0;
            // One record satisfies at most one entry: A and B are found in A, C, B, while A and A
            // need two records.
            for (auto& h : have)
                if (at < want.size() && h == want[at])
                    ++at;
            return at == want.size();
        },
        scaledTimeout(timeout_ms));
    if (at == want.size())
        return ::testing::AssertionSuccess();
    // Here at is the index of the first entry that was not found, so it is within want.
    auto r = ::testing::AssertionFailure() << "missing in order: \"" << want[at] << "\"; the log has:";
    for (auto& h : have)
        r << "\n  " << h;
    return r;
}

} // namespace test
} // namespace devsim
