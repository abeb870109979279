/*
 * Reads a sectioned text file into lookup tables and answers the registry's questions from them.
 * load() cleans each line, keeps track of the current section and hands entries to handleEntry(),
 * which parses them by section and adds them to the matching table. Nothing is cleared first, so a
 * second load adds to what the first one read. The name, address and id queries only read the
 * tables, while takeIpcChannel() and giveBackIpcChannel() change the channel pool.
 */
#include "ConfigFile.hpp"

#include "Log.hpp"

#include <plat/syspath.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char* const ConfigFile::kDefaultPath = "/etc/nameregistry.cfg";

namespace
{
// The values from LOCAL on are indexes into kSections, so both lists must keep the same order.
// NONE lies outside it and means that entries are ignored.
enum Section
{
    NONE = -1,
    LOCAL,
    GLOBAL,
    FORWARD,
    IPC_CHANNELS,
    IP_REDIRECTS,
    MASTER_IDS
};

const char* const kSections[] = {"LOCAL", "GLOBAL", "FORWARD", "IPC_CHANNELS", "IP_REDIRECTS", "MASTER_IDS"};

bool isSeparator(char c)
{
    return c == ':' || c == ' ' || c == '\t';
}

// Splits "first<sep>second" into two words of at most 79 characters.
bool splitPair(const char* line, char* first, char* second)
{
    // Runs of separators count as one, so "3:7" and " 3 : 7" both give "3" and "7", and a third
    // word is ignored. The limit of 79 leaves room for the terminator in the callers' 80-byte
    // arrays; longer words are cut.
    const char* p = line;
    while (isSeparator(*p))
        ++p;
    std::size_t n = 0;
    while (*p && !isSeparator(*p))
    {
        if (n < 79)
            first[n++] = *p;
        ++p;
    }
    first[n] = '\0';
    while (isSeparator(*p))
        ++p;
    n = 0;
    while (*p && !isSeparator(*p))
    {
        if (n < 79)
            second[n++] = *p;
        ++p;
    }
    second[n] = '\0';
    return first[0] != '\0' && second[0] != '\0';
}

bool parseAddress(const char* text, std::uint32_t& out)
{
    in_addr a;
    if (inet_aton(text, &a) == 0)
        return false;
    out = ntohl(a.s_addr);
    return true;
}

// The whole text must be a number: "12x" fails because parsing stops at the x. strtol leaves errno
// alone on success, so it is cleared first to make an overflow visible.
bool parseNumber(const char* text, long& out)
{
    if (*text == '\0')
        return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtol(text, &end, 10);
    return errno == 0 && end && *end == '\0';
}
} // namespace

ConfigFile::ConfigFile() : mTreeMode(false) {}

void ConfigFile::load(const char* path)
{
    // Only a file that was asked for by name is reported when it cannot be opened; a missing
    // default file is normal. Either way the tables stay as they were.
    const bool given = path && path[0] != '\0';
    // The default is a fixed system path: each world reads its own.
    const std::string fallback = plat_system_path(kDefaultPath);
    const char* file = given ? path : fallback.c_str();
    FILE* f = std::fopen(file, "r");
    if (!f)
    {
        if (given)
            Log::err("Error loading config file '%s'", file);
        return;
    }
    Log::msg(1, "loading config file %s", file);

    char line[1024];
    int section = NONE;
    while (std::fgets(line, sizeof line, f))
    {
        // A hash starts a comment anywhere in the line, also behind an entry.
        if (char* hash = std::strchr(line, '#'))
            *hash = '\0';
        std::size_t len = std::strlen(line);
        // Strips the line end, blanks and control characters. Through the signed cast, bytes from
        // 0x80 up count as negative and are stripped from the end too. Leading blanks stay, so an
        // indented "[LOCAL]" is not taken as a header.
        while (len > 0 && static_cast<signed char>(line[len - 1]) <= 0x20)
            line[--len] = '\0';
        if (len == 0)
            continue;
        if (line[0] == '[')
        {
            // Reset before the name is looked up, so entries below an unknown or unclosed header
            // are dropped instead of landing in the previous section.
            section = NONE;
            char* close = std::strchr(line + 1, ']');
            if (!close)
                continue;
            *close = '\0';
            for (int i = 0; i < static_cast<int>(sizeof kSections / sizeof kSections[0]); ++i)
                if (std::strcmp(line + 1, kSections[i]) == 0)
                    section = i;
            continue;
        }
        if (section != NONE)
            handleEntry(section, line);
    }
    for (std::size_t i = 0; i < mMasterExtendedIds.size(); ++i)
    {
        const TZyPair<std::uint32_t, IdVector>* e = mMasterExtendedIds.get(static_cast<int>(i));
        for (std::size_t j = 0; j < e->second.size(); ++j)
            std::printf("mMasterExtendedIds %d: %d\n", static_cast<int>(e->first), static_cast<int>(e->second[j]));
    }
    std::fflush(stdout);
    std::fclose(f);
}

void ConfigFile::handleEntry(int section, char* line)
{
    switch (section)
    {
    case LOCAL:
        Log::msg(3, "   local service: %s", line);
        // "*.foo.Bar" is stored as "foo.Bar", the form isLocal() looks up; a bare "*." is dropped.
        if (line[0] == '*' && line[1] == '.')
        {
            if (std::strlen(line) >= 3)
                mLocalPatterns.insert(CZyString(line + 2));
        }
        else
        {
            mLocalNames.insert(CZyString(line));
        }
        break;
    case GLOBAL:
        Log::msg(3, "   global service: %s", line);
        mGlobalNames.insert(CZyString(line));
        break;
    case FORWARD:
        Log::msg(3, "   forward service: %s", line);
        mForwardNames.insert(CZyString(line));
        break;
    case IPC_CHANNELS:
    {
        Log::msg(3, "   adding IPC channel(s) %s", line);
        char* end = nullptr;
        errno = 0;
        const long first = std::strtol(line, &end, 10);
        if (end == line || errno != 0)
            break;
        long last = 0;
        if (*end == '-')
        {
            char* end2 = nullptr;
            last = std::strtol(end + 1, &end2, 10);
            if (errno != 0)
                break;
        }
        // A single number leaves last at 0 and becomes a range of one: "5" adds 5, "5-8" adds 5 to
        // 8, and "8-5" adds nothing.
        if (last == 0)
            last = first;
        if (last < first)
            break;
        // Keeps the cast below from wrapping: "65530-70000" ends at 65535, and a range that starts
        // above it adds nothing.
        if (last > 65535)
            last = 65535;
        // Ascending, so a range of fresh channels is appended at the end
        // instead of moving everything for each one.
        for (long n = first < 0 ? 0 : first; n <= last; ++n)
            mIpcChannels.insert(static_cast<std::uint16_t>(n));
        break;
    }
    case IP_REDIRECTS:
    {
        Log::msg(3, "   adding IP redirect '%s'", line);
        char from[80], to[80];
        std::uint32_t a = 0, b = 0;
        // Both words must parse as addresses, otherwise the entry is dropped.
        if (splitPair(line, from, to) && parseAddress(from, a) && parseAddress(to, b))
            mIpRedirects.insert(a, b);
        break;
    }
    case MASTER_IDS:
    {
        Log::msg(3, "   adding MASTER_IDS '%s'", line);
        char first[80], second[80];
        long id = 0, further = 0;
        if (!splitPair(line, first, second) || !parseNumber(first, id) || !parseNumber(second, further))
            break;
        if (id == 0 || further == 0)
            break;
        const std::uint32_t key = static_cast<std::uint32_t>(id);
        // Ids given for the same key are collected in file order: "3 7" followed by "3 9" gives 3
        // the list 7, 9. The position is looked up again after an insert, since the new key had
        // none before.
        int at = mMasterExtendedIds.find(key);
        if (at < 0)
        {
            mMasterExtendedIds.insert(key, IdVector());
            at = mMasterExtendedIds.find(key);
        }
        mMasterExtendedIds.get(at)->second.push_back(static_cast<std::uint32_t>(further));
        break;
    }
    default:
        break;
    }
}

// A non-empty global list decides alone: whatever it does not name is local, and the local lists
// are not consulted. Without one, a pattern matches everything after the first dot, so "a.foo.Bar"
// fits the stored "foo.Bar" but "a.b.foo.Bar" does not; exact names come last.
bool ConfigFile::isLocal(const char* name) const
{
    const CZyString whole(name);
    if (!mGlobalNames.empty())
        return mGlobalNames.find(whole) < 0;
    if (!mLocalPatterns.empty())
    {
        const char* dot = std::strchr(name, '.');
        if (dot && mLocalPatterns.find(CZyString(dot + 1)) >= 0)
            return true;
    }
    return mLocalNames.find(whole) >= 0;
}

// Outside tree mode every name is forwarded. In tree mode "*" works as a wildcard only when it is
// the sole entry; next to others it is an ordinary name.
bool ConfigFile::isForwarded(const char* name) const
{
    if (!mTreeMode)
        return true;
    if (mForwardNames.size() == 1 && std::strcmp(mForwardNames.get(0)->getBuffer(), "*") == 0)
        return true;
    return mForwardNames.find(CZyString(name)) >= 0;
}

// Applies a single step: the target is not looked up again, and an address without an entry comes
// back unchanged.
std::uint32_t ConfigFile::redirect(std::uint32_t address) const
{
    const int at = mIpRedirects.find(address);
    return at >= 0 ? mIpRedirects.get(at)->second : address;
}

// The result points into this object's own table and is null when the id has no entry.
const ConfigFile::IdVector* ConfigFile::extendedIdsOf(std::uint32_t registryId) const
{
    const int at = mMasterExtendedIds.find(registryId);
    return at >= 0 ? &mMasterExtendedIds.get(at)->second : nullptr;
}

// Takes the number at the end of the ascending pool, so "5-8" hands out 8 first. The int result
// keeps -1, an empty pool, apart from every valid channel including 0.
int ConfigFile::takeIpcChannel()
{
    if (mIpcChannels.empty())
        return -1;
    const std::uint16_t top = mIpcChannels.back();
    mIpcChannels.pop_back();
    return top;
}

// The number returns to its sorted place: with 8 and 7 taken from "5-8", giving back 8 makes it
// the next one handed out.
void ConfigFile::giveBackIpcChannel(std::uint16_t channel)
{
    mIpcChannels.insert(channel);
}
