// Test kit: a temporary world (runtime directory with nodes and links) and
// real processes started in it, for multi-process tests.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat
{
namespace test
{

struct SlogRecord
{
    int64_t ns = 0;
    std::string node;
    pid_t pid = 0;
    int tid = 0;
    int code = 0;
    int severity = 0;
    std::string text;
};

struct KtraceRecord
{
    int64_t ns = 0;
    std::string node;
    pid_t pid = 0;
    int tid = 0;
    char kind = 0; // 'S' (two ints), 'C' (hex bytes), 'T' (text)
    int event = 0;
    std::string payload;
};

// Every bound of the kit's waits is multiplied by ZY_TEST_TIME_FACTOR (a
// whole number from 1 to 100, default 1), for machines so loaded that
// programs start slower than the bounds allow. A time that a test measures
// itself stays as it is.
int timeFactor();
// timeout_ms times the factor; 0 and negative ones stay.
int scaledTimeout(int timeout_ms);

// The mode a file created here with `requested` gets: less this process's
// umask, which a child inherits too.
unsigned createdMode(unsigned requested);

// Waits up to timeout_ms (times the factor) for pid, a child of this
// process, to end, and reaps it: its wait status, or -1 when it did not end
// in time (it is killed and reaped then, so that none outlives the test) or
// is no child of this process.
int reapChild(pid_t pid, int timeout_ms = 10000);

// A process started by World::spawn, with its stdin and stdout piped to the test.
class Process
{
public:
    Process(pid_t pid, int in_fd, int out_fd);
    ~Process(); // kills and reaps a process still running
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return m_pid; }
    bool kill(int sig);
    // Wait status once the process ended, -1 when it still runs after timeout_ms.
    int wait(int timeout_ms = 10000);
    bool running();
    // One line of its stdout without the newline; false on EOF or time-out.
    bool readLine(std::string& line, int timeout_ms = 10000);
    // Reads lines until one starts with prefix; the whole line goes to *line.
    bool expect(const std::string& prefix, std::string* line = nullptr, int timeout_ms = 10000);
    bool writeLine(const std::string& line);

private:
    pid_t m_pid;
    int m_in;
    int m_out;
    bool m_reaped = false;
    int m_status = 0;
    std::string m_buf;
};

// A world's directory is a new "plat-world-*" folder in $TMPDIR (/tmp when
// that is unset or not absolute); a world made in the child of a
// "threadsafe" death test goes inside the world of the test's own process,
// which removes it with its own.
class World
{
public:
    // A world with one node "local" and no topology file.
    World();
    // A world from topology.conf text ("node <name> <id>", "link <a> <b> [f-l]").
    explicit World(const std::string& topology);
    // Ends every process of the world still running (the test's own process
    // aside): those serving a path of its nodes and those whose environment
    // names it, what they started too. Then this process leaves the world and
    // the directory is removed, in this process (it forks nothing, so it is
    // safe at the test process's exit with threads running).
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    const std::string& dir() const { return m_dir; }
    std::string nodeDir(const std::string& node) const;
    // The node's file-system root (PLAT_FS_ROOT of its processes).
    std::string fsRoot(const std::string& node) const;
    std::vector<std::string> nodes() const { return m_nodes; }

    // Makes the calling (test) process a member of node: later platform
    // calls of this process act on that node of this world.
    void enter(const std::string& node = "local");

    void enableSlog(const std::string& node);
    void enableKtrace(const std::string& node);
    void writeFile(const std::string& node, const std::string& name, const std::string& text);

    // Starts argv[0] (a path, or a helper name looked up in ZY_BIN_DIR) on node.
    // The process is killed when the calling thread ends (the test's end,
    // however it comes).
    std::unique_ptr<Process> spawn(const std::string& node, const std::vector<std::string>& argv,
                                   const std::vector<std::string>& env = {});

    std::vector<SlogRecord> slog(const std::string& node) const;
    std::vector<KtraceRecord> ktrace(const std::string& node) const;

    // Path of a program built beside the tests (ZY_BIN_DIR).
    static std::string binary(const std::string& name);

private:
    void create(const std::string& topology);
    void endServers();

    std::string m_dir;
    std::vector<std::string> m_nodes;
};

} // namespace test
} // namespace plat
