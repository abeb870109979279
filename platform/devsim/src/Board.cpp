/*
 * Serves a board's devices as dispatch nodes and takes text commands for it through a control
 * node. A line written there goes to Board::command, which looks for a handler on the board, then
 * in the process-wide table, then among the built-in verbs, and the answer waits for the next
 * read. start attaches the nodes before it creates threads, and stop joins the threads before it
 * detaches and frees what they use. m_mu guards the device, withdrawn and command lists, a
 * device's own mutex its state, and m_stopMu the stop request.
 */
#include <devsim/Board.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <map>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace devsim
{

namespace
{
// A function-local static is built on first use, so a static object in another source file can
// register a command before main whatever the initialisation order.
std::mutex& commandsMutex()
{
    static std::mutex mu;
    return mu;
}
std::map<std::string, CommandFn>& globalCommands()
{
    static std::map<std::string, CommandFn> table;
    return table;
}

} // namespace

// The name becomes the last part of the control path, so a slash, "." and ".." are refused. The
// cast matters: isalnum is undefined for a negative char.
bool Board::validName(const std::string& name)
{
    if (name.empty() || name.size() > 64 || name == "." || name == "..")
        return false;
    for (char c : name)
        if (!(isalnum((unsigned char)c) || c == '_' || c == '-' || c == '.'))
            return false;
    return true;
}

namespace
{
// A dispatch thread is the hardware answering: a line, a register, a bus
// transfer answer at once on the unit, where a program may bound a line
// write at 10 ms. The fair scheduler let a woken dispatch thread wait
// behind the running tasks' slices (several ms each, a few tasks a CPU on a
// loaded machine) past such a bound; with the shortest slice it runs first
// when woken, and it still gets no more than its share. No privilege is
// needed; a kernel without custom slices ignores the request.
void askShortSlice()
{
    // The layout the system call expects, declared here by hand; the kernel reads size to learn
    // how much of it the caller filled in.
    struct
    {
        uint32_t size, policy;
        uint64_t flags;
        int32_t nice;
        uint32_t priority;
        uint64_t runtime, deadline, period;
    } attr = {};
    attr.size = sizeof attr;
    attr.policy = SCHED_OTHER;
    attr.runtime = 100 * 1000; // ns, the kernel's shortest slice
    (void)syscall(SYS_sched_setattr, 0, &attr, 0);
}

// Joins with single spaces, so blanks are not kept as typed: "set D F a   b" passes the value "a
// b".
std::string joinFrom(const std::vector<std::string>& w, size_t from)
{
    std::string s;
    for (size_t i = from; i < w.size(); ++i)
        s += (i > from ? " " : "") + w[i];
    return s;
}
} // namespace

// A later registration of the same verb replaces the earlier one, for all boards in the process.
void registerCommand(const std::string& verb, CommandFn fn)
{
    std::lock_guard<std::mutex> g(commandsMutex());
    globalCommands()[verb] = std::move(fn);
}

// "/dev/devsim/<board>": one command line per write, its answer on the next
// reads; a read before any write gives the status report.
class ControlNode : public Device
{
public:
    explicit ControlNode(Board& board) : Device("control", board.controlPath()), m_board(board) { setLogOpens(false); }

protected:
    // Kept with the open file, so two clients holding separate opens do not read each other's
    // answers.
    struct Answer : OpenState
    {
        std::string text;
        bool given = false;
    };

    static Answer& answer(OpenFile& f)
    {
        if (!f.state)
            f.state.reset(new Answer());
        // The cast relies on nothing but an Answer being stored in this node's f.state.
        return static_cast<Answer&>(*f.state);
    }

    int write(plat_resmgr_context_t* ctp, plat_io_write_t* msg, OpenFile& f) override
    {
        // Checked before the data is fetched, so an oversized line is refused without being read.
        if (msg->nbytes < 0 || msg->nbytes > 4096)
            return EINVAL;
        Bytes in;
        int err = writeData(ctp, msg, in);
        if (err)
            return err;
        std::string line(in.begin(), in.end());
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        // The new answer replaces one not yet read, and the offset goes back to 0 so the next read
        // starts at its beginning. A failed command still makes the write succeed; the failure is
        // in the "error ..." text.
        Answer& a = answer(f);
        a.text = m_board.command(line) + "\n";
        a.given = true;
        f.offset() = 0;
        // Counts the bytes as received, before the line end was stripped; a smaller count would
        // look like a partial write to the client.
        PLAT_IO_SET_WRITE_NBYTES(ctp, in.size());
        return 0;
    }

    int read(plat_resmgr_context_t* ctp, plat_io_read_t* msg, OpenFile& f) override
    {
        Answer& a = answer(f);
        // After this, given stays true, so reads past the end of the report return 0 bytes (end of
        // file) instead of a fresh report.
        if (!a.given)
        {
            a.text = m_board.statusReport() + "\n";
            a.given = true;
            f.offset() = 0;
        }
        size_t off = (size_t)std::max<int64_t>(0, f.offset());
        // With a 10-byte answer, offset 8 and room for 16, n is 2; at offset 10 it is 0.
        size_t n = off < a.text.size() ? std::min(a.text.size() - off, (size_t)std::max(0, msg->nbytes)) : 0;
        f.offset() += (int64_t)n;
        return replyRead(ctp, a.text.data() + off, n);
    }

private:
    Board& m_board;
};

Board::Board(std::string name) : m_name(std::move(name))
{
    // A bad name is replaced, not reported, so the constructor cannot fail on it.
    if (!validName(m_name))
        m_name = "board";
    m_faults.setLog(&m_log);
}

Board::~Board()
{
    // The threads use this object and must be joined before its members go; destroying a joinable
    // std::thread ends the process.
    stop();
}

std::string Board::controlPath() const
{
    return "/dev/devsim/" + m_name;
}

// Takes ownership. The reference stays valid when the vector grows, because the device itself sits
// on the heap.
Device& Board::add(std::unique_ptr<Device> device)
{
    std::lock_guard<std::mutex> g(m_mu);
    m_devices.push_back(std::move(device));
    Device& d = *m_devices.back();
    if (m_serving)
        d.attach(*this, m_dpp);
    else
        d.attach(*this, nullptr); // board known; served at start
    return d;
}

// A path match wins even over a name match found earlier in the list. A name counts only if one
// device has it: with two devices of the same name the result is null.
Device* Board::device(const std::string& pathOrName) const
{
    std::lock_guard<std::mutex> g(m_mu);
    Device* byName = nullptr;
    int named = 0;
    for (auto& d : m_devices)
    {
        if (d->path() == pathOrName)
            return d.get();
        if (d->name() == pathOrName)
        {
            byName = d.get();
            ++named;
        }
    }
    return named == 1 ? byName : nullptr;
}

// A copy of the list, so callers can walk it without holding m_mu, which device() and others lock
// again and which is not recursive.
std::vector<Device*> Board::devices() const
{
    std::lock_guard<std::mutex> g(m_mu);
    std::vector<Device*> v;
    for (auto& d : m_devices)
        v.push_back(d.get());
    return v;
}

// The device stays in m_devices and keeps its owner; the entry in m_withdrawn makes start pass it
// over. Withdrawing twice is a no-op.
int Board::withdraw(Device& device)
{
    std::lock_guard<std::mutex> g(m_mu);
    if (std::find(m_withdrawn.begin(), m_withdrawn.end(), &device) != m_withdrawn.end())
        return 0;
    m_withdrawn.push_back(&device);
    device.detach();
    device.log("withdraw", "");
    return 0;
}

int Board::restore(Device& device)
{
    std::lock_guard<std::mutex> g(m_mu);
    auto it = std::find(m_withdrawn.begin(), m_withdrawn.end(), &device);
    if (it == m_withdrawn.end())
        return 0;
    // Attached before the entry is erased, so after a failure the device still counts as withdrawn
    // and restore can be tried again. On a stopped board just the entry goes, and start attaches
    // the device later.
    int err = m_serving ? device.attach(*this, m_dpp) : 0;
    if (err)
        return err;
    m_withdrawn.erase(it);
    device.log("restore", "");
    return 0;
}

bool Board::withdrawn(const Device& device) const
{
    std::lock_guard<std::mutex> g(m_mu);
    return std::find(m_withdrawn.begin(), m_withdrawn.end(), &device) != m_withdrawn.end();
}

// Returns 0 or an errno value; starting a serving board does nothing and succeeds.
int Board::start(unsigned threads)
{
    if (m_serving)
        return 0;
    int err = m_log.open(TransactionLog::defaultPath(m_name));
    if (err)
        return err;
    m_dpp = plat_dispatch_create();
    if (!m_dpp)
        return errno ? errno : ENOMEM;
    m_control.reset(new ControlNode(*this));
    err = m_control->attach(*this, m_dpp);
    {
        std::lock_guard<std::mutex> g(m_mu);
        for (auto& d : m_devices)
        {
            if (err)
                break;
            // add() attached the device without a dispatch handle, so that attachment is dropped
            // before the real one. Withdrawn devices are left detached.
            d->detach();
            if (std::find(m_withdrawn.begin(), m_withdrawn.end(), d.get()) == m_withdrawn.end())
                err = d->attach(*this, m_dpp);
        }
        // Set under the same lock as the loop, so a device added from another thread is either
        // attached here or sees m_serving in add().
        if (!err)
            m_serving = true;
    }
    // stop() copes with a half-started board: empty lists and null handles are passed over.
    if (err)
    {
        stop();
        return err;
    }
    // A missed wake-up of stop() costs at most this long.
    struct timespec tick = {0, 200 * 1000 * 1000};
    plat_dispatch_timeout(m_dpp, &tick);
    // An earlier stop() leaves this true; the new threads would then leave their loop at once.
    m_stopping = false;
    // Asking for 0 threads gives one. If an allocation fails partway, the board runs with the
    // contexts it got.
    for (unsigned i = 0; i < (threads ? threads : 1); ++i)
    {
        plat_dispatch_context_t* ctp = plat_dispatch_context_alloc(m_dpp);
        if (!ctp)
            break;
        m_contexts.push_back(ctp);
    }
    if (m_contexts.empty())
    {
        stop();
        return ENOMEM;
    }
    for (auto* ctp : m_contexts)
        m_threads.emplace_back([this, ctp] { serveLoop(ctp); });
    return 0;
}

// The slice request applies to the calling thread, so it is made here and not in start. Relaxed
// order is enough, as the flag publishes no other data.
void Board::serveLoop(plat_dispatch_context_t* ctp)
{
    askShortSlice();
    while (!m_stopping.load(std::memory_order_relaxed))
        if (plat_dispatch_block(ctp))
            plat_dispatch_handler(ctp);
}

// Can be called again on a stopped board. It must not run on a dispatch thread, which would then
// join itself; a handler uses requestStop instead.
void Board::stop()
{
    m_stopping = true;
    for (auto* ctp : m_contexts)
        plat_dispatch_unblock(ctp);
    // Joined without m_mu, because a handler still running may need that lock to finish.
    for (auto& t : m_threads)
        t.join();
    m_threads.clear();
    {
        std::lock_guard<std::mutex> g(m_mu);
        m_serving = false;
        for (auto& d : m_devices)
            d->detach();
    }
    if (m_control)
        m_control->detach();
    // Contexts go after the threads that used them and before the dispatch handle they were
    // allocated from.
    for (auto* ctp : m_contexts)
        plat_dispatch_context_free(ctp);
    m_contexts.clear();
    if (m_dpp)
        plat_dispatch_destroy(m_dpp);
    m_dpp = nullptr;
    m_control.reset();
}

// Splits at spaces and tabs with no quoting, and yields no empty words: "  set  a " gives "set"
// and "a".
std::vector<std::string> Board::words(const std::string& line)
{
    std::vector<std::string> w;
    size_t i = 0;
    while (i < line.size())
    {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            w.push_back(line.substr(start, i - start));
    }
    return w;
}

void Board::addCommand(const std::string& verb, CommandFn fn)
{
    std::lock_guard<std::mutex> g(m_mu);
    m_commands.emplace_back(verb, std::move(fn));
}

// Gives a line per device, then "ok". The device's mutex is held just for status(), whose text
// ends the line if not empty.
std::string Board::statusReport()
{
    std::string s;
    for (Device* d : devices())
    {
        std::string own;
        {
            std::lock_guard<std::mutex> g(d->mutex());
            own = d->status();
        }
        s += d->path() + " " + d->type() + (d->powered() ? " power=on" : " power=off") +
             " opens=" + std::to_string(d->openCount());
        if (!own.empty())
            s += " " + own;
        s += "\n";
    }
    return s + "ok";
}

// Registered handlers are tried before the built-in verbs, so registering "status" hides the one
// below.
std::string Board::command(const std::string& line)
{
    std::vector<std::string> w = words(line);
    if (w.empty())
        return "error empty command";
    const std::string& verb = w[0];
    CommandFn fn;
    {
        std::lock_guard<std::mutex> g(m_mu);
        // The loop has no break, so of several handlers added for a verb the last one counts. It
        // is copied out and called unlocked, since a handler may call device() or addCommand(),
        // which take m_mu.
        for (auto& c : m_commands)
            if (c.first == verb)
                fn = c.second;
    }
    if (!fn)
    {
        std::lock_guard<std::mutex> g(commandsMutex());
        auto it = globalCommands().find(verb);
        if (it != globalCommands().end())
            fn = it->second;
    }
    if (fn)
    {
        // A handler that sets report has its text returned as it is. Otherwise an empty text means
        // "ok", and "usage: irq N" becomes "error usage: irq N".
        bool report = false;
        std::string r = fn(*this, w, &report);
        return report ? r : r.empty() ? "ok" : "error " + r;
    }
    auto named = [&](size_t at, Device*& d) -> bool
    {
        d = at < w.size() ? device(w[at]) : nullptr;
        return d != nullptr;
    };
    Device* d = nullptr;
    if (verb == "status")
        return statusReport();
    if (verb == "clear")
    {
        m_faults.clear();
        return "ok";
    }
    if (verb == "mark")
    {
        // Cut from the raw line, not from the words, to keep inner blanks. The first "mark" is the
        // verb itself, as just blanks can stand before it.
        size_t at = line.find("mark") + 4;
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            ++at;
        std::string text = line.substr(at);
        // A line break inside the text would otherwise split the log entry.
        for (char& c : text)
            if ((unsigned char)c < 0x20)
                c = ' ';
        m_log.write("mark", controlPath(), text);
        return "ok";
    }
    if (verb == "fault")
    {
        if (w.size() < 3)
            return "error fault needs KIND DEVICE";
        std::vector<std::string> args(w.begin() + 1, w.end());
        if (args[1] != "*")
        {
            if (!named(2, d))
                return "error no device '" + w[2] + "'";
            // Names are turned into paths, so faults are stored under one form; "*" is passed on
            // without a lookup.
            args[1] = d->path();
        }
        std::string why = m_faults.add(args);
        return why.empty() ? "ok" : "error " + why;
    }
    if (verb == "power")
    {
        if (w.size() != 3 || (w[2] != "on" && w[2] != "off"))
            return "error usage: power DEVICE off|on";
        if (!named(1, d))
            return "error no device '" + w[1] + "'";
        d->setPower(w[2] == "on");
        return "ok";
    }
    if (verb == "set")
    {
        if (w.size() < 4)
            return "error usage: set DEVICE FIELD VALUE";
        if (!named(1, d))
            return "error no device '" + w[1] + "'";
        std::string why;
        {
            std::lock_guard<std::mutex> g(d->mutex());
            why = d->set(w[2], joinFrom(w, 3));
        }
        return why.empty() ? "ok" : "error " + why;
    }
    if (verb == "cut")
    {
        if (!named(1, d))
            return w.size() < 2 ? "error usage: cut DEVICE ..." : "error no device '" + w[1] + "'";
        std::string why;
        {
            std::lock_guard<std::mutex> g(d->mutex());
            // named() found w[1], so begin() + 2 is in range and gives an empty list when no
            // arguments follow.
            why = d->command("cut", std::vector<std::string>(w.begin() + 2, w.end()));
        }
        return why.empty() ? "ok" : "error " + why;
    }
    return "error unknown command '" + verb + "'";
}

// The first request wins and later ones are dropped. This stops nothing itself; it wakes whoever
// is in waitStopRequest.
void Board::requestStop(int status, const std::string& message)
{
    std::lock_guard<std::mutex> g(m_stopMu);
    if (m_stopRequested)
        return;
    m_stopRequested = true;
    m_stopStatus = status;
    m_stopMessage = message;
    m_stopCv.notify_all();
}

// A negative timeout waits without limit, and 0 just polls. A request made before the call is seen
// at once and is not used up. On false the outputs are left untouched; either may be null.
bool Board::waitStopRequest(int* status, std::string* message, int timeout_ms)
{
    std::unique_lock<std::mutex> g(m_stopMu);
    auto ready = [this] { return m_stopRequested; };
    if (timeout_ms < 0)
        m_stopCv.wait(g, ready);
    else if (!m_stopCv.wait_for(g, std::chrono::milliseconds(timeout_ms), ready))
        return false;
    if (status)
        *status = m_stopStatus;
    if (message)
        *message = m_stopMessage;
    return true;
}

} // namespace devsim
