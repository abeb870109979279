#include <devsim/ScriptedDevice.hpp>

#include <devsim/Board.hpp>
#include <devsim/BoardFile.hpp>
#include <devsim/Line.hpp>
#include <devsim/TransactionLog.hpp>

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace devsim
{

namespace
{
// Answers kept for reads; older ones are dropped past this.
constexpr size_t kAnswersMax = 1024;
constexpr long kWaitMaxMs = 60000;

bool parseLong(const std::string& s, long lo, long hi, long& out)
{
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s.c_str(), &end, 0);
    if (s.empty() || errno || *end || v < lo || v > hi)
        return false;
    out = v;
    return true;
}
} // namespace

ScriptedDevice::ScriptedDevice(std::string path) : Device("scripted", std::move(path)) {}

ScriptedDevice::~ScriptedDevice()
{
    {
        std::lock_guard<std::mutex> g(mutex());
        m_stop = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void ScriptedDevice::addRule(const Rule& rule)
{
    std::lock_guard<std::mutex> g(mutex());
    m_rules.push_back(rule);
}

std::string ScriptedDevice::parseRule(const std::vector<std::string>& w, Rule& r)
{
    size_t i = 0;
    r = Rule();
    if (i < w.size() && w[i].compare(0, 7, "devctl=") == 0)
    {
        long v;
        std::string code = w[i].substr(7);
        if (code.compare(0, 2, "0x") != 0)
            code = "0x" + code;
        if (!parseLong(code, 0, 0xFFFFFFFFL, v))
            return "bad devctl code '" + w[i] + "'";
        r.devctl = true;
        r.dcmd = (uint32_t)v;
        ++i;
    }
    if (i >= w.size())
        return "a rule needs MATCH (hex with ??, or * for any)";
    if (w[i] != "*" && !FaultRules::parseMatch(w[i], r.match))
        return "bad match '" + w[i] + "'";
    ++i;
    while (i < w.size())
    {
        Action a;
        const std::string& k = w[i++];
        long v;
        if (k == "answer" && i < w.size())
        {
            a.kind = Action::Answer;
            if (!fromHex(w[i++], a.bytes) || a.bytes.size() > kMaxTransfer)
                return "bad answer bytes";
        }
        else if (k == "line" && i + 1 < w.size())
        {
            a.kind = Action::SetLine;
            a.name = w[i++];
            if (!parseLong(w[i++], 0, 1, a.value))
                return "bad line level";
        }
        else if (k == "irq" && i < w.size())
        {
            a.kind = Action::Irq;
            if (!parseLong(w[i++], 0, 1023, v))
                return "bad irq";
            a.value = v;
        }
        else if (k == "wait" && i < w.size())
        {
            a.kind = Action::Wait;
            if (!parseLong(w[i++], 0, kWaitMaxMs, a.value))
                return "bad wait (0-60000 ms)";
        }
        else
            return "bad action '" + k + "'";
        r.actions.push_back(a);
    }
    return "";
}

const ScriptedDevice::Rule* ScriptedDevice::match(bool devctl, uint32_t dcmd, const Bytes& data) const
{
    for (auto& r : m_rules)
    {
        if (r.devctl != devctl || (devctl && r.dcmd != dcmd) || r.match.size() > data.size())
            continue;
        bool same = true;
        for (size_t i = 0; i < r.match.size() && same; ++i)
            same = r.match[i] < 0 || r.match[i] == data[i];
        if (same)
            return &r;
    }
    return nullptr;
}

void ScriptedDevice::apply(const Action& a, Bytes* devctlAnswer)
{
    Board* b = board();
    switch (a.kind)
    {
    case Action::Answer:
        if (devctlAnswer)
            *devctlAnswer = a.bytes;
        else
        {
            if (m_answers.size() >= kAnswersMax)
                m_answers.pop_front();
            m_answers.push_back(a.bytes);
        }
        break;
    case Action::SetLine:
        if (b)
            if (auto* l = dynamic_cast<Line*>(b->device(Line::pathOf(a.name))))
                l->setLevel((int)a.value);
        break;
    case Action::Irq:
        if (b)
            b->command("irq " + std::to_string(a.value));
        break;
    case Action::Wait:
        break;
    }
}

void ScriptedDevice::run(const std::vector<Action>& actions, Bytes* devctlAnswer)
{
    for (size_t i = 0; i < actions.size(); ++i)
    {
        if (actions[i].kind == Action::Wait)
        {
            m_later.emplace_back(actions.begin() + (long)i, actions.end());
            if (!m_thread.joinable())
                m_thread = std::thread([this] { worker(); });
            m_cv.notify_all();
            return;
        }
        apply(actions[i], devctlAnswer);
    }
}

void ScriptedDevice::worker()
{
    std::unique_lock<std::mutex> g(mutex());
    while (!m_stop)
    {
        if (m_later.empty())
        {
            m_cv.wait(g);
            continue;
        }
        std::vector<Action> list = std::move(m_later.front());
        m_later.pop_front();
        for (auto& a : list)
        {
            if (m_stop)
                return;
            if (a.kind == Action::Wait)
                m_cv.wait_for(g, std::chrono::milliseconds(a.value), [this] { return m_stop; });
            else
                apply(a, nullptr);
        }
    }
}

void ScriptedDevice::reset()
{
    m_answers.clear();
    m_later.clear();
}

int ScriptedDevice::write(plat_resmgr_context_t* ctp, plat_io_write_t* msg, OpenFile&)
{
    Bytes in;
    int err = writeData(ctp, msg, in);
    if (err)
        return err;
    int result;
    if (faultEnds(ctp, fault("dev-w", in.data(), in.size()), &result, true))
        return result;
    log("dev-w", TransactionLog::bytes("data", in));
    if (const Rule* r = match(false, 0, in))
        run(r->actions, nullptr);
    PLAT_IO_SET_WRITE_NBYTES(ctp, in.size());
    return 0;
}

int ScriptedDevice::read(plat_resmgr_context_t* ctp, plat_io_read_t* msg, OpenFile&)
{
    if (m_answers.empty() || msg->nbytes <= 0)
        return replyRead(ctp, nullptr, 0);
    Bytes a = std::move(m_answers.front());
    m_answers.pop_front();
    a.resize(std::min(a.size(), (size_t)msg->nbytes));
    log("dev-r", TransactionLog::bytes("data", a));
    return replyRead(ctp, a.data(), a.size());
}

int ScriptedDevice::devctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, OpenFile&)
{
    Bytes in;
    const uint32_t dcmd = (uint32_t)msg->dcmd;
    int err = devctlData(ctp, msg, in);
    if (err)
        return err;
    const Rule* r = match(true, dcmd, in);
    if (!r)
        return ENOTTY;
    Bytes out;
    run(r->actions, &out);
    if (!(dcmd & PLAT_DEVDIR_FROM))
        out.clear();
    out.resize(std::min(out.size(), (size_t)msg->nbytes));
    log("devctl", TransactionLog::hex32("cmd", dcmd) + " " + TransactionLog::bytes("in", in) + " " +
                      TransactionLog::bytes("out", out));
    return replyDevctl(ctp, msg, 0, out.data(), out.size());
}

std::string ScriptedDevice::status()
{
    return "rules=" + std::to_string(m_rules.size()) + " answers=" + std::to_string(m_answers.size());
}

namespace
{
DeviceTypeRegistrar scriptedType("scripted", {},
                                 [](const DeviceConfig& c)
                                 { return std::unique_ptr<Device>(new ScriptedDevice(c.path())); });

// on PATH [devctl=XXXXXXXX] MATCH ACTION...
DirectiveRegistrar onDirective("on",
                               [](Board& board, const std::vector<std::string>& a)
                               {
                                   if (a.size() < 2)
                                       throw ConfigError("usage: on PATH [devctl=XXXXXXXX] MATCH ACTION...");
                                   auto* d = dynamic_cast<ScriptedDevice*>(board.device(a[0]));
                                   if (!d)
                                       throw ConfigError("no scripted device '" + a[0] + "'");
                                   ScriptedDevice::Rule r;
                                   std::string why =
                                       ScriptedDevice::parseRule(std::vector<std::string>(a.begin() + 1, a.end()), r);
                                   if (!why.empty())
                                       throw ConfigError(why);
                                   d->addRule(r);
                               });
} // namespace

} // namespace devsim
