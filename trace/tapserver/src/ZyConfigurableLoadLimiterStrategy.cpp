/*
 * Limits trace records per group of processes, by number and by bytes. The reader turns each
 * configuration line into a group entry for a handler; addGroupEntry() gives the group an id, a
 * pair of historizers and its executable names. addProcess() looks a process up by executable name
 * once and keeps the group id by pid, so groups have to be loaded before processes are added.
 * acceptMessage() then finds the group by pid, moves the history on with time and asks both
 * historizers. Nothing here locks, so callers must serialize their calls.
 */
#include <tapserver/ZyConfigurableLoadLimiterStrategy.hpp>

#include <corekit/ZyAssert.hpp>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace
{
// Starts at 1 because 0 is the "default" group and also the result of a failed lookup.
std::atomic<int> sGroupCounter{1};

unsigned long long monotonicNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<unsigned long long>(ts.tv_sec) * 1000000000ull + static_cast<unsigned long long>(ts.tv_nsec);
}

// Works in place: trailing blanks are overwritten and the result points into the same buffer,
// which must be writable.
char* trim(char* s)
{
    while (*s == ' ' || *s == '\t')
    {
        ++s;
    }
    char* end = s + strlen(s);
    while (end > s && (end[-1] == ' ' || end[-1] == '\t'))
    {
        *--end = 0;
    }
    return s;
}

// "unlimited" becomes -1, which the HistorizerPair order checks pass over; text without digits
// becomes 0.
int value(char* text)
{
    text = trim(text);
    if (strncmp(text, "unlimited", 9) == 0)
    {
        return -1;
    }
    return static_cast<int>(strtol(text, nullptr, 10));
}

// "100,200" sets first to 100 and second to 200; a lone "200" sets second only and leaves first at
// its default.
bool waterMark(char* text, CZyVolumeLimiterConfigReader::WaterMark& mark)
{
    mark = CZyVolumeLimiterConfigReader::WaterMark();
    char* comma = strchr(text, ',');
    if (comma != nullptr)
    {
        *comma = 0;
        mark.first = value(text);
        mark.second = value(comma + 1);
    }
    else
    {
        mark.second = value(text);
    }
    return true;
}
} // namespace

// Cuts the line up in place, so the entry's pointers are good only while the buffer is unchanged.
// "nav : 100,200 : 5000 : a, b" gives the name "nav", message marks 100 and 200, a second volume
// mark of 5000 and the processes "a" and "b".
bool CZyVolumeLimiterConfigReader::parseLine(char* line, GroupEntry& entry)
{
    entry = GroupEntry();
    line[strcspn(line, "\r\n")] = 0;
    while (*line == ' ' || *line == '\t')
    {
        ++line;
    }
    if (*line == '#')
    {
        // Success with no name set: load() reads on without calling the handler.
        return true;
    }
    char* fields[4] = {};
    int count = 0;
    char* save = nullptr;
    // strtok_r() merges neighbouring colons, so "a::5" has two fields, not three.
    for (char* f = strtok_r(line, ":", &save); f != nullptr && count < 4; f = strtok_r(nullptr, ":", &save))
    {
        fields[count++] = f;
    }
    if (count < 3)
    {
        return false;
    }
    entry.name = trim(fields[0]);
    if (*entry.name == 0)
    {
        return false;
    }
    waterMark(fields[1], entry.messages);
    waterMark(fields[2], entry.volume);
    if (count == 4)
    {
        int n = 0;
        char* psave = nullptr;
        for (char* p = strtok_r(fields[3], ", \t", &psave); p != nullptr; p = strtok_r(nullptr, ", \t", &psave))
        {
            if (n >= sMaxProcesses)
            {
                ZY_ASSERT_MSG(false, "too many processes in a limiter group");
                break;
            }
            entry.processes[n++] = p;
        }
        // The default group is reached when no name matches, so it may not list processes.
        if (n > 0 && strcmp(entry.name, "default") == 0)
        {
            return false;
        }
    }
    return true;
}

// Entries before a bad line have already gone to the handler, so false can also mean a partly
// loaded configuration.
bool CZyVolumeLimiterConfigReader::load(const char* path, IZyVolumeLimiterConfigHandler& handler)
{
    if (path == nullptr)
    {
        return false;
    }
    FILE* file = fopen(path, "re");
    if (file == nullptr)
    {
        return false;
    }
    char line[1024];
    bool ok = true;
    while (fgets(line, sizeof line, file) != nullptr)
    {
        // The buffer holds 1022 characters and the newline; a last line without a newline is still
        // accepted through feof().
        if (strchr(line, '\n') == nullptr && !feof(file))
        {
            ok = false; // longer than a line may be
            break;
        }
        GroupEntry entry;
        if (!parseLine(line, entry))
        {
            ok = false;
            break;
        }
        if (entry.name != nullptr)
        {
            // The entry points into line, which the next fgets() overwrites, so the handler must
            // copy what it keeps.
            handler.addGroupEntry(entry);
        }
    }
    fclose(file);
    return ok;
}

// The historizers take the second mark first, the reverse of the order in WaterMark.
CZyConfigurableLoadLimiterStrategy::HistorizerPair::HistorizerPair(
    const CZyVolumeLimiterConfigReader::WaterMark& messages, const CZyVolumeLimiterConfigReader::WaterMark& volume)
    : records(messages.second, messages.first), bytes(volume.second, volume.first)
{
    ZY_ASSERT_MSG(!(messages.first >= 0 && messages.second >= 0 && messages.first > messages.second),
                  "limiter: first message water mark above the second");
    ZY_ASSERT_MSG(!(volume.first >= 0 && volume.second >= 0 && volume.first > volume.second),
                  "limiter: first volume water mark above the second");
}

CZyConfigurableLoadLimiterStrategy::CZyConfigurableLoadLimiterStrategy(unsigned long long now) : mLastStep(now) {}

CZyConfigurableLoadLimiterStrategy::CZyConfigurableLoadLimiterStrategy() : mLastStep(monotonicNs()) {}

void CZyConfigurableLoadLimiterStrategy::addGroupEntry(const CZyVolumeLimiterConfigReader::GroupEntry& entry)
{
    if (entry.name == nullptr)
    {
        return;
    }
    // The group's name only decides whether the id is 0; records are matched by process names.
    const int id = strcmp(entry.name, "default") == 0 ? 0 : sGroupCounter.fetch_add(1);
    mHistorizers.emplace(id, HistorizerPair(entry.messages, entry.volume));
    for (int i = 0; i < 64 && entry.processes[i] != nullptr && *entry.processes[i] != 0; ++i)
    {
        mGroupsByName.emplace(entry.processes[i], id);
    }
}

std::string CZyConfigurableLoadLimiterStrategy::executableName(int pid)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/%d/exe", pid);
    char path[1024];
    // readlink() writes no terminator; the byte held back leaves room for it.
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0)
    {
        return std::string();
    }
    path[n] = 0;
    const char* slash = strrchr(path, '/');
    return slash != nullptr ? std::string(slash + 1) : std::string(path);
}

void CZyConfigurableLoadLimiterStrategy::addResolvePid(int pid)
{
    if (mHistorizers.empty())
    {
        return;
    }
    addProcess(pid, executableName(pid));
}

void CZyConfigurableLoadLimiterStrategy::addProcess(int pid, const std::string& executable)
{
    if (mHistorizers.empty() || executable.empty())
    {
        return;
    }
    // emplace() does not overwrite, so a reused pid needs removeResolvePid() first or it keeps its
    // old group.
    mGroupsByPid.emplace(pid, findGroup(executable));
}

void CZyConfigurableLoadLimiterStrategy::removeResolvePid(int pid)
{
    mGroupsByPid.erase(pid);
}

int CZyConfigurableLoadLimiterStrategy::resolveProcess(int pid) const
{
    auto it = mGroupsByPid.find(pid);
    return it != mGroupsByPid.end() ? it->second : 0;
}

int CZyConfigurableLoadLimiterStrategy::findGroup(const std::string& name) const
{
    auto it = mGroupsByName.find(name);
    return it != mGroupsByName.end() ? it->second : 0;
}

void CZyConfigurableLoadLimiterStrategy::tick()
{
    for (auto& group : mHistorizers)
    {
        group.second.records.tick();
        group.second.bytes.tick();
    }
}

bool CZyConfigurableLoadLimiterStrategy::acceptMessage(unsigned long long now, int pid,
                                                       const CZyTraceMessageData& record)
{
    // Also keeps the unsigned subtraction from wrapping when now is older than the last step.
    if (now > mLastStep)
    {
        const unsigned long long steps = (now - mLastStep) / 100000000ull;
        if (steps > 0)
        {
            // Ten steps clear the whole window; more change nothing.
            for (unsigned long long i = 0; i < steps && i < 10; ++i)
            {
                tick();
            }
            // Moved only after a full 100 ms step, so records 10 ms apart still add up to a tick.
            mLastStep = now;
        }
    }
    auto it = mHistorizers.find(resolveProcess(pid));
    if (it == mHistorizers.end())
    {
        // No limits apply when the process has no group and no default group is configured.
        return true;
    }
    CZyVolumeHistorizerBase::Priority priority = CZyVolumeHistorizerBase::HIGH;
    if (record.getKind() == 17)
    {
        const unsigned char level = record.body().getValue();
        priority = level == 0x40   ? CZyVolumeHistorizerBase::LOW
                   : level == 0x20 ? CZyVolumeHistorizerBase::MIDDLE
                                   : CZyVolumeHistorizerBase::HIGH;
    }
    // Counted first: a record refused for its bytes still counts as a record.
    if (!it->second.records.add(priority, 1))
    {
        return false;
    }
    const tZyUInt16 shortLength =
        record.isEmpty() ? 0 : static_cast<tZyUInt16>(record.getStreamPtr()[2] | record.getStreamPtr()[3] << 8);
    // The 4 covers the record header in front of the body: length bytes 0x10, 0x01 read low byte
    // first as 272, so 276 is counted.
    return it->second.bytes.add(priority, static_cast<unsigned>(shortLength) + 4u);
}
