// A device driven by rules: "on a request matching these bytes: answer /
// set a line / trigger an interrupt / wait". A write (or a devctl of a
// given code) whose leading bytes match a rule runs its actions in order:
// `answer HEX` queues bytes for the next read (for a devctl: its answer),
// `line NAME 0|1` sets a line of the board, `irq N` runs the board command
// "irq N", `wait MS` lets the request's answer go and runs the actions
// after it MS later. The first matching rule wins; a read returns one
// queued answer, or 0 bytes.
#pragma once

#include <devsim/Device.hpp>

#include <condition_variable>
#include <deque>
#include <thread>

namespace devsim
{

class ScriptedDevice : public Device
{
public:
    struct Action
    {
        enum Kind
        {
            Answer,
            SetLine,
            Irq,
            Wait
        } kind;
        Bytes bytes;      // Answer
        std::string name; // SetLine
        long value = 0;   // SetLine level, Irq number, Wait ms
    };
    struct Rule
    {
        bool devctl = false;
        uint32_t dcmd = 0;
        std::vector<int> match; // -1 for ??
        std::vector<Action> actions;
    };

    explicit ScriptedDevice(std::string path);
    ~ScriptedDevice() override;

    void addRule(const Rule& rule);
    // "[devctl=XXXXXXXX] MATCH ACTION..." (the words of an `on` line after the path): "" or why not.
    static std::string parseRule(const std::vector<std::string>& words, Rule& out);

    std::string status() override;

protected:
    void reset() override;
    int read(plat_resmgr_context_t* ctp, plat_io_read_t* msg, OpenFile& file) override;
    int write(plat_resmgr_context_t* ctp, plat_io_write_t* msg, OpenFile& file) override;
    int devctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, OpenFile& file) override;

private:
    const Rule* match(bool devctl, uint32_t dcmd, const Bytes& data) const;
    // Runs actions up to the first wait (lock held); the rest go to the worker.
    void run(const std::vector<Action>& actions, Bytes* devctlAnswer);
    void apply(const Action& a, Bytes* devctlAnswer); // lock held
    void worker();

    std::vector<Rule> m_rules;
    std::deque<Bytes> m_answers;
    std::deque<std::vector<Action>> m_later;
    std::condition_variable m_cv;
    std::thread m_thread;
    bool m_stop = false;
};

} // namespace devsim
