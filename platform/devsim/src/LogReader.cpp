#include <devsim/LogReader.hpp>

#include <fstream>
#include <cstring>
#include <iterator>
#include <sstream>

namespace devsim
{

std::string LogRecord::text() const
{
    std::string s = kind + " " + path;
    if (!rest.empty())
        s += " " + rest;
    return s;
}

const std::string* LogRecord::field(const std::string& key) const
{
    for (auto& f : fields)
        if (f.first == key)
            return &f.second;
    return nullptr;
}

bool LogRecord::bytes(const std::string& key, Bytes& out) const
{
    const std::string* v = field(key);
    return v && v->compare(0, 4, "len=") != 0 && fromHex(*v, out);
}

LogReader::LogReader(std::string path) : m_path(std::move(path)) {}

namespace
{
bool number(const std::string& s, uint64_t& v)
{
    if (s.empty() || s.size() > 20)
        return false;
    v = 0;
    for (char c : s)
    {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (uint64_t)(c - '0');
    }
    return true;
}
} // namespace

bool LogReader::parse(const std::string& line, LogRecord& out)
{
    std::vector<std::string> w;
    size_t at = 0;
    // seq, ns, kind, path; then the rest as written.
    for (int i = 0; i < 4; ++i)
    {
        size_t end = line.find(' ', at);
        w.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
        {
            at = line.size();
            break;
        }
        at = end + 1;
    }
    uint64_t seq, ns;
    if (w.size() < 4 || !number(w[0], seq) || !number(w[1], ns) || w[2].empty() || w[3].empty())
        return false;
    LogRecord r;
    r.seq = seq;
    r.ns = (int64_t)ns;
    r.kind = w[2];
    r.path = w[3];
    r.rest = at < line.size() ? line.substr(at) : std::string();
    std::istringstream ts(r.rest);
    std::string tok;
    while (ts >> tok)
    {
        size_t eq = tok.find('=');
        if (eq == std::string::npos || eq == 0)
            continue;
        std::string key = tok.substr(0, eq), value = tok.substr(eq + 1);
        if ((key == "crc" || key == "head") && !r.fields.empty() && r.fields.back().second.compare(0, 4, "len=") == 0)
        {
            r.fields.back().second += " " + tok; // a summarised run's parts
            continue;
        }
        r.fields.emplace_back(key, value);
    }
    out = std::move(r);
    return true;
}

namespace
{
// The records of the whole lines of text: the bytes they took.
size_t parseLines(const std::string& text, std::vector<LogRecord>& out)
{
    size_t start = 0, nl;
    LogRecord r;
    while ((nl = text.find('\n', start)) != std::string::npos)
    {
        if (LogReader::parse(text.substr(start, nl - start), r))
            out.push_back(r);
        start = nl + 1;
    }
    return start;
}
} // namespace

std::vector<LogRecord> LogReader::readAll() const
{
    std::vector<LogRecord> v;
    std::ifstream in(m_path, std::ios::binary);
    // A running board's log ends in zero bytes past its last line: read up to them.
    std::string text;
    char buf[65536];
    while (in)
    {
        in.read(buf, sizeof buf);
        size_t got = (size_t)in.gcount();
        const char* zero = (const char*)std::memchr(buf, 0, got);
        text.append(buf, zero ? (size_t)(zero - buf) : got);
        if (zero || got == 0)
            break;
    }
    parseLines(text, v);
    return v;
}

std::vector<LogRecord> LogReader::readNew()
{
    std::vector<LogRecord> v;
    std::ifstream in(m_path, std::ios::binary);
    if (!in)
        return v;
    std::string first;
    std::getline(in, first);
    in.clear();
    in.seekg(0, std::ios::end);
    uint64_t size = (uint64_t)in.tellg();
    if (size < m_offset || (!m_first.empty() && first != m_first)) // a fresh log
    {
        m_offset = 0;
        m_partial.clear();
    }
    if (first.find('\0') == std::string::npos && !first.empty())
        m_first = first;
    else
        m_first.clear();
    in.seekg((std::streamoff)m_offset);
    std::string chunk((size_t)(size - m_offset), '\0');
    in.read(&chunk[0], (std::streamsize)chunk.size());
    chunk.resize((size_t)in.gcount());
    size_t zero = chunk.find('\0'); // past the last line of a running board
    if (zero != std::string::npos)
        chunk.resize(zero);
    m_offset += chunk.size();
    m_partial += chunk;
    m_partial.erase(0, parseLines(m_partial, v));
    return v;
}

} // namespace devsim
