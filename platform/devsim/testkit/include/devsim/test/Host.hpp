// Test kit of the device-model kit: model hosts and clients in a world,
// and matchers on a board's transaction log.
#pragma once

#include <devsim/LogReader.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace devsim
{
namespace test
{

// A model host (devsim-host, or a chip model's host program) on a node of a
// world, started and waited for until it prints "ready".
class HostProcess
{
public:
    HostProcess(plat::test::World& world, std::string node, std::vector<std::string> argv, int timeout_ms = 10000);
    ~HostProcess();

    bool ready() const { return m_ready; }
    plat::test::Process& process() { return *m_proc; }
    // A control command on its stdin: the first line of the answer ("" on time-out).
    std::string command(const std::string& line, int timeout_ms = 10000);
    // Power-cycles the node's models: SIGKILL (nothing is saved on the way
    // down), then the same host again; whether it serves again.
    bool powerCycle(int timeout_ms = 10000);
    // SIGTERM and the wait status (-1 when it did not end in time).
    int stop(int timeout_ms = 10000);

private:
    bool start(int timeout_ms);

    plat::test::World& m_world;
    std::string m_node;
    std::vector<std::string> m_argv;
    std::unique_ptr<plat::test::Process> m_proc;
    bool m_ready = false;
};

// A client process that drives served paths (the tests' devsim_client
// helper): ask() sends one of its commands and gives its answer line.
class Client
{
public:
    Client(plat::test::World& world, const std::string& node = "local");
    std::string ask(const std::string& command, int timeout_ms = 10000);
    plat::test::Process& process() { return *m_proc; }

private:
    std::unique_ptr<plat::test::Process> m_proc;
};

// One command written to the board's control node "/dev/devsim/<board>"
// and the whole answer read back ("" as command: the status report, read
// without a write). "open failed" when the node cannot be opened.
std::string controlAsk(const std::string& board, const std::string& command);

// "<node dir>/devsim/<board>.log".
std::string logPath(const plat::test::World& world, const std::string& node, const std::string& board);
// LogRecord::text() of every record of the log.
std::vector<std::string> logTexts(const std::string& path);
// Waits until a record whose text starts with prefix is in the log.
bool waitForLog(const std::string& path, const std::string& prefix, LogRecord* out = nullptr, int timeout_ms = 10000);
// Every text of want appears as a whole record text, in this order (other
// records may come between); waits up to timeout_ms for the last ones.
::testing::AssertionResult logHasInOrder(const std::string& path, const std::vector<std::string>& want,
                                         int timeout_ms = 5000);

} // namespace test
} // namespace devsim
