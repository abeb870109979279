#include <devsim/Line.hpp>

#include <devsim/Board.hpp>
#include <devsim/BoardFile.hpp>

#include <cerrno>
#include <ctime>

namespace devsim
{

Line::Line(const std::string& name, bool modelDriven, int initial)
    : Device("line", pathOf(name)), m_model(modelDriven), m_initial(initial & 1), m_level(initial & 1)
{
}

int Line::level() const
{
    std::lock_guard<std::mutex> g(mutex());
    return m_level;
}

void Line::setLevel(int level)
{
    std::lock_guard<std::mutex> g(mutex());
    change(level & 1, "line-set");
}

int Line::subscribe(Subscriber fn)
{
    std::lock_guard<std::mutex> g(mutex());
    int id = m_nextId++;
    m_subscribers[id] = std::move(fn);
    return id;
}

void Line::unsubscribe(int id)
{
    std::lock_guard<std::mutex> g(mutex());
    m_subscribers.erase(id);
}

void Line::change(int level, const char* kind)
{
    uint8_t v = (uint8_t)level;
    log(kind, TransactionLog::bytes("value", &v, 1));
    if (level == m_level)
        return;
    m_level = level;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    int64_t ns = (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
    for (auto& s : m_subscribers)
        s.second(level, ns);
}

void Line::reset()
{
    if (m_level != m_initial)
        change(m_initial, "line-set");
}

int Line::read(plat_resmgr_context_t* ctp, plat_io_read_t* msg, OpenFile&)
{
    if (msg->nbytes < 1)
        return replyRead(ctp, nullptr, 0);
    uint8_t v = (uint8_t)m_level;
    log("line-r", TransactionLog::bytes("value", &v, 1));
    return replyRead(ctp, &v, 1);
}

int Line::write(plat_resmgr_context_t* ctp, plat_io_write_t* msg, OpenFile&)
{
    if (m_model)
        return EPERM;
    if (msg->nbytes != 1)
        return EINVAL;
    Bytes in;
    int err = writeData(ctp, msg, in);
    if (err)
        return err;
    if (in.size() != 1)
        return EIO;
    change(in[0] & 1, "line-w");
    PLAT_IO_SET_WRITE_NBYTES(ctp, 1);
    return 0;
}

std::string Line::set(const std::string& field, const std::string& value)
{
    if (field != "level" || (value != "0" && value != "1"))
        return "usage: set LINE level 0|1";
    change(value == "1", "line-set");
    return "";
}

std::string Line::status()
{
    return std::string("level=") + (m_level ? "1" : "0") + (m_model ? " model" : "");
}

namespace
{
// line NAME [model] [initial]
DirectiveRegistrar lineDirective("line",
                                 [](Board& board, const std::vector<std::string>& a)
                                 {
                                     if (a.empty() || a.size() > 3)
                                         throw ConfigError("usage: line NAME [model] [initial]");
                                     const std::string& name = a[0];
                                     if (name.find('/') != std::string::npos || name.size() > 64 || name == "." ||
                                         name == "..")
                                         throw ConfigError("bad line name '" + name + "'");
                                     bool model = false;
                                     int initial = 0;
                                     size_t i = 1;
                                     if (i < a.size() && a[i] == "model")
                                     {
                                         model = true;
                                         ++i;
                                     }
                                     if (i < a.size())
                                     {
                                         if (a[i] != "0" && a[i] != "1")
                                             throw ConfigError("bad initial level '" + a[i] + "'");
                                         initial = a[i] == "1";
                                         ++i;
                                     }
                                     if (i != a.size())
                                         throw ConfigError("usage: line NAME [model] [initial]");
                                     if (board.device(Line::pathOf(name)))
                                         throw ConfigError("line '" + name + "' given twice");
                                     board.add(std::unique_ptr<Device>(new Line(name, model, initial)));
                                 });

// line NAME 0|1: the model side sets a line.
struct LineCommand
{
    LineCommand()
    {
        registerCommand("line",
                        [](Board& board, const std::vector<std::string>& w, bool*) -> std::string
                        {
                            if (w.size() != 3 || (w[2] != "0" && w[2] != "1"))
                                return "usage: line NAME 0|1";
                            Line* line = dynamic_cast<Line*>(board.device(Line::pathOf(w[1])));
                            if (!line)
                                line = dynamic_cast<Line*>(board.device(w[1]));
                            if (!line)
                                return "no line '" + w[1] + "'";
                            line->setLevel(w[2] == "1");
                            return "";
                        });
    }
} lineCommand;
} // namespace

} // namespace devsim
