#include <devsim/FaultRules.hpp>

#include <devsim/TransactionLog.hpp>

#include <cerrno>
#include <cstdlib>

namespace devsim
{

namespace
{
struct KindName
{
    FaultKind kind;
    const char* name;
};
const KindName kKinds[] = {
    {FaultKind::Timeout, "timeout"}, {FaultKind::Busy, "busy"}, {FaultKind::Nak, "nak"}, {FaultKind::Short, "short"},
    {FaultKind::Corrupt, "corrupt"}, {FaultKind::Drop, "drop"}, {FaultKind::Cut, "cut"}, {FaultKind::Stuck, "stuck"},
};

// Decimal or 0x hex, bounded; false for anything else.
bool parseNumber(const std::string& s, long& out)
{
    if (s.empty() || s.size() > 18 || s[0] == '-' || s[0] == '+')
        return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s.c_str(), &end, 0);
    if (errno || !end || *end)
        return false;
    out = v;
    return true;
}

} // namespace

const char* faultName(FaultKind kind)
{
    for (auto& k : kKinds)
        if (k.kind == kind)
            return k.name;
    return "?";
}

bool parseFaultKind(const std::string& name, FaultKind& out)
{
    for (auto& k : kKinds)
        if (name == k.name)
        {
            out = k.kind;
            return true;
        }
    return false;
}

long FaultRule::param(const std::string& key, long def) const
{
    auto it = params.find(key);
    long v = 0;
    return it != params.end() && parseNumber(it->second, v) ? v : def;
}

bool FaultRules::parseMatch(const std::string& text, std::vector<int>& out)
{
    if (text.size() % 2 || text.size() > 2 * 256)
        return false;
    std::vector<int> m;
    for (size_t i = 0; i < text.size(); i += 2)
    {
        if (text[i] == '?' && text[i + 1] == '?')
        {
            m.push_back(-1);
            continue;
        }
        int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        m.push_back(hi << 4 | lo);
    }
    out.swap(m);
    return true;
}

std::string FaultRules::add(const std::vector<std::string>& words)
{
    if (words.size() < 2)
        return "fault needs KIND DEVICE";
    FaultRule r;
    if (!parseFaultKind(words[0], r.kind))
        return "unknown fault kind '" + words[0] + "'";
    r.device = words[1];
    for (size_t i = 2; i < words.size(); ++i)
    {
        const std::string& w = words[i];
        size_t eq = w.find('=');
        if (eq == std::string::npos || eq == 0)
            return "bad fault option '" + w + "'";
        std::string key = w.substr(0, eq), value = w.substr(eq + 1);
        long n = 0;
        if (key == "req")
            r.request = value.empty() ? "*" : value;
        else if (key == "match")
        {
            if (!parseMatch(value, r.match))
                return "bad match '" + value + "'";
        }
        else if (key == "nth")
        {
            if (!parseNumber(value, n) || n < 1 || n > 1000000)
                return "bad nth '" + value + "'";
            r.nth = (unsigned)n;
        }
        else if (key == "count")
        {
            if (value == "always")
                r.count = 0;
            else if (!parseNumber(value, n) || n < 1 || n > 1000000)
                return "bad count '" + value + "'";
            else
                r.count = (unsigned)n;
        }
        else if (key == "k")
        {
            if (!parseNumber(value, n) || n > (long)(1 << 30))
                return "bad k '" + value + "'";
            r.k = n;
        }
        else if (value.size() > 64 || r.params.size() >= 16)
            return "fault option too long";
        else
            r.params[key] = value;
    }
    add(r);
    return "";
}

void FaultRules::add(const FaultRule& rule)
{
    std::lock_guard<std::mutex> g(m_mu);
    m_rules.push_back(rule);
    m_rules.back().seen = m_rules.back().fired = 0;
}

void FaultRules::clear()
{
    std::lock_guard<std::mutex> g(m_mu);
    m_rules.clear();
}

size_t FaultRules::size() const
{
    std::lock_guard<std::mutex> g(m_mu);
    return m_rules.size();
}

std::vector<FaultRule> FaultRules::rules() const
{
    std::lock_guard<std::mutex> g(m_mu);
    return m_rules;
}

std::optional<FaultRule> FaultRules::check(const std::string& device, const std::string& request, const uint8_t* data,
                                           size_t n)
{
    return checkImpl(device, request, data, n, nullptr);
}

std::optional<FaultRule> FaultRules::check(const std::string& device, const std::string& request, const uint8_t* data,
                                           size_t n, FaultKind only)
{
    return checkImpl(device, request, data, n, &only);
}

bool FaultRules::armed(const std::string& device, FaultKind kind) const
{
    std::lock_guard<std::mutex> g(m_mu);
    for (auto& r : m_rules)
        if (r.kind == kind && (r.device == "*" || r.device == device) && (r.count == 0 || r.fired < r.count))
            return true;
    return false;
}

std::optional<FaultRule> FaultRules::checkImpl(const std::string& device, const std::string& request,
                                               const uint8_t* data, size_t n, const FaultKind* only)
{
    std::optional<FaultRule> hit;
    {
        std::lock_guard<std::mutex> g(m_mu);
        for (auto& r : m_rules)
        {
            if (only && r.kind != *only)
                continue;
            if (r.device != "*" && r.device != device)
                continue;
            if (r.request != "*" && r.request != request)
                continue;
            if (r.match.size() > n)
                continue;
            bool same = true;
            for (size_t i = 0; i < r.match.size() && same; ++i)
                same = r.match[i] < 0 || r.match[i] == data[i];
            if (!same)
                continue;
            if (r.count != 0 && r.fired >= r.count)
                continue;
            ++r.seen;
            if (!hit && r.seen >= r.nth)
            {
                ++r.fired;
                hit = r;
            }
        }
    }
    if (hit && m_log)
    {
        std::string f = std::string("kind=") + faultName(hit->kind) + " req=" + request;
        if (hit->k >= 0)
            f += " k=" + std::to_string(hit->k);
        m_log->write("fault", device, f);
    }
    return hit;
}

} // namespace devsim
