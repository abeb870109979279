/*
 * Builds a board from its text description. loadBoardFile reads a bounded file and loadBoardText
 * takes it line by line: "device" lines go to deviceLine, other keywords to a registered
 * directive. Both look things up in process-wide tables, which must be filled before a load.
 * Helpers report problems as ConfigError, and loadBoardText turns that into a BoardFileError with
 * the line number. Loading stops at the first error, and lines before it have already taken
 * effect.
 */
#include <devsim/BoardFile.hpp>

#include <devsim/Board.hpp>
#include <devsim/Device.hpp>

#include <plat/iomsg.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

namespace devsim
{

namespace
{
// keys lists the settings a device line may give; deviceLine refuses others before make is called.
struct TypeEntry
{
    std::vector<std::string> keys;
    DeviceFactory make;
};

// One mutex guards both tables below.
std::mutex& registryMutex()
{
    static std::mutex mu;
    return mu;
}
std::map<std::string, TypeEntry>& types()
{
    static std::map<std::string, TypeEntry> t;
    return t;
}
std::map<std::string, DirectiveFn>& directives()
{
    static std::map<std::string, DirectiveFn> t;
    return t;
}
} // namespace

BoardFileError::BoardFileError(int l, const std::string& w)
    : std::runtime_error(l > 0 ? "line " + std::to_string(l) + ": " + w : w), line(l), why(w)
{
}

DeviceConfig::DeviceConfig(std::string type, std::string path, std::map<std::string, std::string> values)
    : m_type(std::move(type)), m_path(std::move(path)), m_values(std::move(values))
{
}

bool DeviceConfig::has(const std::string& key) const
{
    return m_values.count(key) != 0;
}

// The default stands in for a missing key, not for an empty value: "key=" gives "".
std::string DeviceConfig::text(const std::string& key, const std::string& def) const
{
    auto it = m_values.find(key);
    return it == m_values.end() ? def : it->second;
}

// Base 0 accepts 0x10 (16) and 010 (8). max is inclusive and is not applied to the default.
uint64_t DeviceConfig::number(const std::string& key, uint64_t def, uint64_t max) const
{
    auto it = m_values.find(key);
    if (it == m_values.end())
        return def;
    const std::string& v = it->second;
    char* end = nullptr;
    errno = 0;
    // Signs are refused up front because strtoull takes "-1" and wraps it to a huge number. errno
    // is cleared first since a successful call leaves it alone, and *end catches trailing text as
    // in "12k".
    unsigned long long n = v.empty() || v[0] == '-' || v[0] == '+' ? 0 : std::strtoull(v.c_str(), &end, 0);
    if (v.empty() || v[0] == '-' || v[0] == '+' || errno || !end || *end || n > max)
        throw ConfigError("bad " + key + " '" + v + "'");
    return n;
}

// The words are matched exactly, so "On" is an error, not false.
bool DeviceConfig::flag(const std::string& key, bool def) const
{
    auto it = m_values.find(key);
    if (it == m_values.end())
        return def;
    const std::string& v = it->second;
    if (v == "1" || v == "yes" || v == "on" || v == "true")
        return true;
    if (v == "0" || v == "no" || v == "off" || v == "false")
        return false;
    throw ConfigError("bad " + key + " '" + v + "'");
}

Bytes DeviceConfig::bytes(const std::string& key, const Bytes& def) const
{
    auto it = m_values.find(key);
    if (it == m_values.end())
        return def;
    Bytes b;
    // "0AFF" gives the bytes 0x0A and 0xFF; an odd number of digits is an error.
    if (!fromHex(it->second, b))
        throw ConfigError("bad " + key + " '" + it->second + "' (hex pairs)");
    return b;
}

void registerDeviceType(const std::string& type, std::vector<std::string> keys, DeviceFactory factory)
{
    std::lock_guard<std::mutex> g(registryMutex());
    types()[type] = TypeEntry{std::move(keys), std::move(factory)};
}

void registerDirective(const std::string& keyword, DirectiveFn fn)
{
    std::lock_guard<std::mutex> g(registryMutex());
    directives()[keyword] = std::move(fn);
}

// The names come in sorted order, from the map.
std::vector<std::string> deviceTypes()
{
    std::lock_guard<std::mutex> g(registryMutex());
    std::vector<std::string> v;
    for (auto& t : types())
        v.push_back(t.first);
    return v;
}

namespace
{
// The device is made and added after the whole line has passed its checks, so a bad line leaves
// the board as it was.
void deviceLine(Board& board, const std::vector<std::string>& w)
{
    if (w.size() < 3)
        throw ConfigError("usage: device TYPE PATH key=value...");
    TypeEntry entry;
    {
        std::lock_guard<std::mutex> g(registryMutex());
        auto it = types().find(w[1]);
        if (it == types().end())
            throw ConfigError("unknown device type '" + w[1] + "'");
        // Copied so that the factory runs without the registry lock; one that used the registry
        // would otherwise deadlock.
        entry = it->second;
    }
    const std::string& path = w[2];
    // Words are not empty, so path[0] exists.
    if (path[0] != '/' || path.size() > PLAT_PATH_MAX)
        throw ConfigError("bad path '" + path + "'");
    // device() also matches names, hence the second comparison with the path.
    if (board.device(path) && board.device(path)->path() == path)
        throw ConfigError("path '" + path + "' given twice");
    std::map<std::string, std::string> values;
    for (size_t i = 3; i < w.size(); ++i)
    {
        // Split at the first '=', so a value may contain more of them: "a=b=c" is key a with value
        // "b=c". "=c" is refused.
        size_t eq = w[i].find('=');
        if (eq == std::string::npos || eq == 0)
            throw ConfigError("expected key=value, got '" + w[i] + "'");
        std::string key = w[i].substr(0, eq), value = w[i].substr(eq + 1);
        if (std::find(entry.keys.begin(), entry.keys.end(), key) == entry.keys.end())
            throw ConfigError("unknown key '" + key + "' for " + w[1]);
        if (value.size() > kBoardValueMax)
            throw ConfigError("value of '" + key + "' too long");
        // emplace keeps the first value and reports false for a repeated key.
        if (!values.emplace(key, value).second)
            throw ConfigError("key '" + key + "' given twice");
    }
    std::unique_ptr<Device> d = entry.make(DeviceConfig(w[1], path, std::move(values)));
    if (!d)
        throw ConfigError("cannot make " + w[1] + " at " + path);
    board.add(std::move(d));
}
} // namespace

void loadBoardText(Board& board, const std::string& text)
{
    size_t at = 0;
    int lineNo = 0;
    while (at < text.size())
    {
        size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        // A last line without a line break is still handled, and the loop then ends.
        at = nl == std::string::npos ? text.size() : nl + 1;
        ++lineNo;
        if ((size_t)lineNo > kBoardLinesMax)
            throw BoardFileError(lineNo, "more than " + std::to_string(kBoardLinesMax) + " lines");
        // Measured before the carriage return and the comment are removed, so both count towards
        // the limit.
        if (line.size() > kBoardLineMax)
            throw BoardFileError(lineNo, "line longer than " + std::to_string(kBoardLineMax) + " characters");
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A '#' starts a comment anywhere, even inside a value; there is no escape for it.
        size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        // Comes after the comment is cut, so control characters inside comments pass. Tabs are
        // allowed as they separate words.
        for (char c : line)
            if ((unsigned char)c < 0x20 && c != '\t')
                throw BoardFileError(lineNo, "control character");
        std::vector<std::string> w = Board::words(line);
        if (w.empty())
            continue;
        if (w.size() > kBoardWordsMax)
            throw BoardFileError(lineNo, "more than " + std::to_string(kBoardWordsMax) + " words");
        try
        {
            // Tested before the table, so a directive registered as "device" is not reached.
            if (w[0] == "device")
            {
                deviceLine(board, w);
                continue;
            }
            DirectiveFn fn;
            {
                std::lock_guard<std::mutex> g(registryMutex());
                auto it = directives().find(w[0]);
                if (it != directives().end())
                    fn = it->second;
            }
            if (!fn)
                throw ConfigError("unknown directive '" + w[0] + "'");
            fn(board, std::vector<std::string>(w.begin() + 1, w.end()));
        }
        catch (const ConfigError& e)
        {
            // Other exceptions thrown by a factory or directive pass through without a line
            // number.
            throw BoardFileError(lineNo, e.what());
        }
    }
}

void loadBoardFile(Board& board, const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw BoardFileError(0, "cannot read " + path + ": " + std::strerror(errno));
    // Bounded before it is read: lines times their length.
    const size_t cap = kBoardLinesMax * (kBoardLineMax + 1);
    // One byte more than allowed: a file that fills it is too large, and no size has to be asked
    // for beforehand.
    std::string text(cap + 1, '\0');
    in.read(&text[0], (std::streamsize)text.size());
    // A short file makes read() fail at its end, which is expected here; gcount still tells how
    // many bytes arrived.
    text.resize((size_t)in.gcount());
    if (text.size() > cap)
        throw BoardFileError(0, path + " is larger than " + std::to_string(cap) + " bytes");
    loadBoardText(board, text);
}

} // namespace devsim
