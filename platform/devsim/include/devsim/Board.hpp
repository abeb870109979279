// A board: the devices of one model process (or of a test, after the test
// kit's World::enter), served as libplat resource managers on this
// process's node, with its fault rules, its transaction log and its control
// node "/dev/devsim/<board>".
#pragma once

#include <devsim/Device.hpp>
#include <devsim/FaultRules.hpp>
#include <devsim/TransactionLog.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace devsim
{

class ControlNode;

// A control command's handler: the command's words (the verb first) to the
// answer: "" for "ok", else the text after "error " -- or, for commands that
// report, the report itself when the handler sets *report.
using CommandFn = std::function<std::string(Board& board, const std::vector<std::string>& words, bool* report)>;

// Commands every board takes besides the built-in ones (line, irq, ...),
// registered by the source file that implements them.
void registerCommand(const std::string& verb, CommandFn fn);

class Board
{
public:
    // name: the board's name (control node, log file); see validName
    // ("board" stands in for an invalid one).
    explicit Board(std::string name);
    ~Board(); // stops serving
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    const std::string& name() const { return m_name; }
    // "/dev/devsim/<name>".
    std::string controlPath() const;

    // Adds a device (served at once when the board serves): the device.
    Device& add(std::unique_ptr<Device> device);
    template <class D, class... A> D& emplace(A&&... args)
    {
        return static_cast<D&>(add(std::unique_ptr<Device>(new D(std::forward<A>(args)...))));
    }
    // By path, or by the last path component when that names one device.
    Device* device(const std::string& pathOrName) const;
    std::vector<Device*> devices() const;

    // Withdraws a device's path from the namespace (a driver that is not
    // there: opens get ENOENT; files already open stay served) or serves it
    // again. A device withdrawn before start() is not attached by it.
    // Logged as "withdraw <path>" and "restore <path>". 0 or errno.
    int withdraw(Device& device);
    int restore(Device& device);
    bool withdrawn(const Device& device) const;

    TransactionLog& log() { return m_log; }
    FaultRules& faults() { return m_faults; }

    // Opens the log (truncated), attaches the control node and every device
    // and serves them on `threads` dispatch threads: 0 or errno.
    int start(unsigned threads = 4);
    void stop();
    // Set once every device is attached: a model's own thread waits for it
    // before it logs or looks up faults.
    bool serving() const { return m_serving.load(); }

    // Runs one control command line: its answer ("ok", "error <why>", or a report).
    std::string command(const std::string& line);
    // A command of this board only (a model's own).
    void addCommand(const std::string& verb, CommandFn fn);
    // The "status" report: one line per device, then "ok".
    std::string statusReport();

    // A model asks the host to stop (a power cut: exit status 3, message "cut").
    void requestStop(int status, const std::string& message);
    // Waits until requestStop; true with its status and message, false after timeout_ms (-1: no limit).
    bool waitStopRequest(int* status, std::string* message, int timeout_ms = -1);

    // Whether name may name a board: 1-64 of [A-Za-z0-9_.-], not "." or "..".
    static bool validName(const std::string& name);

    // Splits a command or board-file line into words (spaces and tabs).
    static std::vector<std::string> words(const std::string& line);

private:
    void serveLoop(plat_dispatch_context_t* ctp);

    std::string m_name;
    TransactionLog m_log;
    FaultRules m_faults;
    mutable std::mutex m_mu; // devices, commands
    std::vector<std::unique_ptr<Device>> m_devices;
    std::vector<const Device*> m_withdrawn;
    std::vector<std::pair<std::string, CommandFn>> m_commands;
    std::unique_ptr<ControlNode> m_control;
    plat_dispatch_t* m_dpp = nullptr;
    std::vector<std::thread> m_threads;
    std::vector<plat_dispatch_context_t*> m_contexts;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_serving{false};
    std::mutex m_stopMu;
    std::condition_variable m_stopCv;
    bool m_stopRequested = false;
    int m_stopStatus = 0;
    std::string m_stopMessage;
};

} // namespace devsim
