// The process's service-interface trace filters and their debug commands.
#include "ZyDebugDSIPrivate.hpp"

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyAutoLock.hpp>
#include <corekit/ZyByteStream.hpp>
#include <corekit/ZyCommandLineOptions.hpp>
#include <corekit/ZyCriticalSection.hpp>
#include <corekit/ZyMultiMap.hpp>
#include <tapclient/ZyTraceCallbackDef.hpp>
#include <tapclient/ZyTraceHelper.hpp>
#include <tapclient/ZyTracePersistence.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cctype>
#include <cstdio>
#include <cstring>

CZyTraceScopeDef gsTraceServerScopeDef_DSI_trace_ZyDebug_dumpDSITraceFlags("DSI_trace_ZyDebug", "dumpDSITraceFlags");
CZyTraceScopeDef gsTraceServerScopeDef_DSI_trace_ZyDebug_dumpDSIFilters("DSI_trace_ZyDebug", "dumpDSIFilters");
CZyTraceScopeDef gsTraceServerScopeDef_DSI_trace_ZyDebug_printDSIVersion("DSI_trace_ZyDebug", "printDSIVersion");
// Shared by loading, storing and reading the text file.
CZyTraceScopeDef gsTraceServerScopeDef_DSI_trace_ZyDebug_persistence("DSI_trace_ZyDebug", "persistence");

namespace ZyDebug
{
// The function below that tests this flag exists to refer to the debug commands, not to run them,
// hence false.
bool executeDSITraceClientCallbacks = false;

// Update id first, then flags, in the order operator>> reads them. Swapping them would make stored
// tables unreadable.
IZyOStream& operator<<(IZyOStream& stream, FilterData const& data)
{
    return stream << data.updateId << data.flags;
}

IZyIStream const& operator>>(IZyIStream const& stream, FilterData& data)
{
    return stream >> data.updateId >> data.flags;
}
} // namespace ZyDebug

namespace
{
typedef TZyMultiMap<CZyString, ZyDebug::FilterData> tFilterTable;
typedef tFilterTable::Entry tFilterEntry;

// Eight characters without a closing NUL, so it is written and compared by its size, not as a
// string.
const char sMagic[8] = {'D', 'S', 'I', 'T', 'R', 'A', 'C', 'E'};
// The reader accepts exactly this pair of numbers, so raising either one makes it refuse the
// tables stored before.
const int sFormatMajor = 1;
const int sFormatMinor = 0;
// Bytes of the smallest stored entry: empty name, update id, flags.
const unsigned int sMinStoredEntry = 12u;

// One lock guards all the fields. Functions whose names end in Locked, and the helpers that touch
// the table, expect the caller to hold it.
struct SFilterState
{
    // Starting with the null persistence lets loading run without a null check, and
    // storeDSIPersistence recognises it by its address.
    SFilterState() : table(), lock(), loaded(false), persistence(&CZyNullTracePersistence::sInstance) {}
    tFilterTable table;
    CZyCriticalSection lock;
    // Set by the first filter operation. From then on setDSITracePersistence has no effect.
    bool loaded;
    // Not deleted here; an object that is set must stay alive as long as filters may be loaded or
    // stored.
    IZyTracePersistence* persistence;
};

SFilterState gState;
CZyString const gAllNames("*.*");

// strcmp(s, a[0..alen) + b) without building the joined text; a holds no
// NUL in its first alen bytes.
int compareJoined(char const* s, char const* a, std::size_t alen, char const* b)
{
    for (std::size_t i = 0; i < alen; ++i)
    {
        unsigned char const x = static_cast<unsigned char>(s[i]);
        unsigned char const y = static_cast<unsigned char>(a[i]);
        // If s is the shorter text, its NUL differs from a[i] here, so the loop stops before
        // reading past its end.
        if (x != y)
        {
            return x < y ? -1 : 1;
        }
    }
    // With s "Nav.*", a "Nav.Map", a length of 3 and b ".*", the loop passes "Nav" and this
    // compares ".*" with ".*", giving 0.
    return std::strcmp(s + alen, b);
}

// A name given as two pieces, so that a lookup for a traced message allocates nothing. The
// pointers are borrowed and must outlive the search.
struct SJoinedKey
{
    char const* a;
    std::size_t alen;
    char const* b;
};

struct SJoinedCmp
{
    int operator()(tFilterEntry const& entry, SJoinedKey const& key) const
    {
        return compareJoined(entry.first.getBuffer(), key.a, key.alen, key.b);
    }
};

// Flags of the first entry of the joined name that applies.
tZyUInt32 flagsOfName(SJoinedKey const& key, tZyUInt32 updateId, tZyUInt32 classValue)
{
    tFilterTable const& table = gState.table;
    int const n = static_cast<int>(table.size());
    if (n == 0)
    {
        return 0;
    }
    SJoinedCmp const cmp;
    // Entries of one name lie next to each other, so the search jumps to the first and the loop
    // ends at the first different name.
    for (int i = ZyAlgorithm::lowerBound(table.data(), n, key, cmp); i < n; ++i)
    {
        tFilterEntry const& entry = table[static_cast<std::size_t>(i)];
        if (cmp(entry, key) != 0)
        {
            break;
        }
        tZyUInt32 const id = entry.second.updateId;
        // The first match in table order wins and flags are not combined within a name. If an
        // entry for all ids with 0x01 stands before one for id 5 with 0x02, id 5 gets 0x01.
        if (id == ZyDebug::DSI_UPDATE_ALL || id == updateId || id == classValue)
        {
            return entry.second.flags;
        }
    }
    return 0;
}

// Index range of a name's entries.
void rangeOf(CZyString const& name, int& first, int& last)
{
    tFilterTable const& table = gState.table;
    first = table.lower_bound(tFilterEntry(name, ZyDebug::FilterData()));
    // The range excludes last, so a name without entries gives first equal to last.
    last = first;
    int const n = static_cast<int>(table.size());
    while (last < n && table[static_cast<std::size_t>(last)].first == name)
    {
        ++last;
    }
}

// Needs the lock held and keeps at most one entry for a name and update id. Flags are replaced,
// not merged: 0x03 followed by 0x04 leaves 0x04.
CZyString addLocked(CZyString const& name, tZyUInt32 updateId, tZyUInt32 flags)
{
    int first = 0;
    int last = 0;
    rangeOf(name, first, last);
    for (int i = first; i < last; ++i)
    {
        ZyDebug::FilterData& data = gState.table[static_cast<std::size_t>(i)].second;
        if (data.updateId == updateId)
        {
            data.flags = flags;
            return CZyString("Filter updated");
        }
    }
    gState.table.insert(name, ZyDebug::FilterData(updateId, flags));
    return CZyString("Filter added");
}

// Runs once, with the lock held. The stored table comes first and the text file second, so a line
// of the file overrides a stored filter with the same name and update id.
void loadLocked()
{
    if (gState.loaded)
    {
        return;
    }
    CZyTraceScope const trace(gsTraceServerScopeDef_DSI_trace_ZyDebug_persistence);
    CZyString const name = ZyDebug::getDSIPersistenceName();
    trace.sendFormattedMessage("Loading DSI filters from %s", name.getBuffer());
    // Without a name every program would share one stored table.
    if (!name.isEmpty())
    {
        CZyByteStream stream;
        gState.persistence->load(name.getBuffer(), stream);
        // The result is not needed: a missing or malformed table is refused as a whole and leaves
        // the filters as they were.
        ZyDebug::readDSIFilters(stream);
    }
    char const* path = ZyCommandLineOptions::getOptionArg("dsitp");
    if (path != nullptr)
    {
        ZyDebug::loadDSIFilterTextFile(path);
    }
    // Set even if nothing could be read, so a failed load is not repeated for every message.
    gState.loaded = true;
}

bool isBlankOrTab(char c)
{
    return c == ' ' || c == '\t';
}
} // namespace

namespace ZyDebug
{
// Rewrites an empty name or "*" to "*.*" and otherwise demands exactly one dot: "Nav.Map" and
// "Nav.*" pass, while "Nav" and "a.b.c" do not.
bool checkDSIServiceName(CZyString& name)
{
    if (name.isEmpty() || name == CZyString("*"))
    {
        name = gAllNames;
        return true;
    }
    int dots = 0;
    for (char const* p = name.getBuffer(); *p != '\0'; ++p)
    {
        unsigned char const c = static_cast<unsigned char>(*p);
        // Refused before iscntrl is asked, because its answer for such bytes depends on the
        // locale.
        if (c >= 0x80u)
        {
            return false;
        }
        // The control characters from tab to carriage return, 9 to 13, are let through.
        if (std::iscntrl(c) != 0 && !(c >= '\t' && c <= '\r'))
        {
            return false;
        }
        if (c == '.')
        {
            ++dots;
        }
    }
    return dots == 1;
}

// The forms are tried in order and the words by their beginning, so "RES" and "RESPONSES" mean the
// same. updateId is left alone when the text is refused.
bool parseDSIUpdateId(char const* text, tZyUInt32& updateId)
{
    if (text == nullptr || text[0] == '\0' || text[0] == '*')
    {
        updateId = DSI_UPDATE_ALL;
        return true;
    }
    if (text[0] == 'A')
    {
        updateId = DSI_UPDATE_ATTRIBUTES;
        return true;
    }
    if (std::strncmp(text, "RES", 3) == 0)
    {
        updateId = DSI_UPDATE_RESPONSES;
        return true;
    }
    if (std::strncmp(text, "REQ", 3) == 0)
    {
        updateId = DSI_UPDATE_REQUESTS;
        return true;
    }
    // Needs its own branch: the decimal scan below would read "0x80000001" as 0 and stop at the x.
    if (std::strncmp(text, "0x", 2) == 0)
    {
        unsigned int value = 0;
        if (std::sscanf(text, "0x%X", &value) == 1)
        {
            updateId = value;
            return true;
        }
        return false;
    }
    int value = 0;
    if (std::sscanf(text, "%d", &value) == 1)
    {
        // Negative numbers wrap to the class values at the top of the range: -1 becomes
        // 0xFFFFFFFF, which is DSI_UPDATE_ALL.
        updateId = static_cast<tZyUInt32>(value);
        return true;
    }
    return false;
}

// Takes a number or letters and reports false when no known bit results, so a filter without
// effect is not added through the text forms. An empty text means input and output, 0x03.
bool parseDSIMode(char const* text, tZyUInt32& flags)
{
    if (text == nullptr || text[0] == '\0')
    {
        flags = DSI_FLAG_INPUT | DSI_FLAG_OUTPUT;
        return true;
    }
    unsigned int number = 0;
    int read = 0;
    if (std::strncmp(text, "0x", 2) == 0)
    {
        read = std::sscanf(text, "0x%X", &number);
    }
    else
    {
        int value = 0;
        read = std::sscanf(text, "%d", &value);
        number = static_cast<unsigned int>(value);
    }
    if (read == 1)
    {
        // Unknown bits are dropped before the test for 0: 15 gives 0x07, while 8 gives 0 and is
        // refused.
        flags = number & DSI_FLAG_MASK;
        return flags != 0;
    }
    // The letters are searched anywhere in the text, so their order does not matter: "ip" and "pi"
    // both give 0x05.
    tZyUInt32 result = 0;
    result |= std::strchr(text, 'i') != nullptr ? DSI_FLAG_INPUT : 0u;
    result |= std::strchr(text, 'o') != nullptr ? DSI_FLAG_OUTPUT : 0u;
    result |= std::strchr(text, 'p') != nullptr ? DSI_FLAG_PAYLOAD : 0u;
    result |= std::strchr(text, 's') != nullptr ? DSI_FLAG_STATISTICS : 0u;
    flags = result;
    return result != 0;
}

CZyString updateIdToText(tZyUInt32 updateId)
{
    switch (updateId)
    {
    case DSI_UPDATE_ALL:
        return CZyString("ALL");
    case DSI_UPDATE_ATTRIBUTES:
        return CZyString("ATTRIBUTES");
    case DSI_UPDATE_RESPONSES:
        return CZyString("RESPONSES");
    case DSI_UPDATE_REQUESTS:
        return CZyString("REQUESTS");
    default:
        break;
    }
    char buffer[16];
    // Padded to eight digits, so id 5 reads 0x00000005; with the NUL that is 11 of the 16 bytes.
    std::snprintf(buffer, sizeof buffer, "0x%.8X", updateId);
    return CZyString(buffer);
}

CZyString modeToText(tZyUInt32 flags)
{
    static struct
    {
        tZyUInt32 bit;
        char const* word;
    } const words[] = {{DSI_FLAG_INPUT, "input"},
                       {DSI_FLAG_OUTPUT, "output"},
                       {DSI_FLAG_PAYLOAD, "payload"},
                       {DSI_FLAG_STATISTICS, "statistics"}};
    CZyString text;
    for (auto const& w : words)
    {
        if ((flags & w.bit) != 0)
        {
            // The separator goes before every word but the first: 0x05 gives "input, payload".
            if (!text.isEmpty())
            {
                text.append(", ");
            }
            text.append(w.word);
        }
    }
    return text;
}

// Called with the lock held. Writes 21 fixed bytes, 8 of magic, twice 4 of version, 1 single byte
// and 4 of count, followed by the entries in table order.
void writeDSIFilters(CZyByteStream& stream)
{
    stream.write(sMagic, sizeof sMagic);
    stream << sFormatMajor << sFormatMinor;
    // readDSIFilters steps over this byte without looking at it, but its place counts in the
    // offsets used there.
    stream << static_cast<tZyUInt8>(1);
    stream << static_cast<int>(gState.table.size());
    for (std::size_t i = 0; i < gState.table.size(); ++i)
    {
        stream << gState.table[i].first << gState.table[i].second;
    }
}

// Replaces the whole table or, on any error, changes nothing. Called with the lock held.
bool readDSIFilters(CZyByteStream const& stream)
{
    tZyUInt8 const* data = stream.getData();
    unsigned int const length = stream.getLength();
    // 21 bytes is the fixed part, 8 + 4 + 4 + 1 + 4. Checking it first keeps the reads at offsets
    // 8 and 12 inside the data.
    if (length <= 8u || length < 21u || std::memcmp(data, sMagic, sizeof sMagic) != 0)
    {
        return false;
    }
    int major = 0;
    int minor = 0;
    std::memcpy(&major, data + 8, 4);
    std::memcpy(&minor, data + 12, 4);
    if (major != sFormatMajor || minor != sFormatMinor)
    {
        return false;
    }
    CZyByteStream in(stream.getMemoryBuffer(), length);
    // Skips magic, both version numbers and the single byte, 8 + 4 + 4 + 1, to reach the count.
    in.readSkip(17);
    int count = 0;
    in >> count;
    // The count comes from a file: bounded by the bytes that follow.
    if (count < 0 || static_cast<unsigned int>(count) > in.getReadableBytes() / sMinStoredEntry)
    {
        return false;
    }
    // Filled apart from the live table, so an entry that fails to read halfway leaves the current
    // filters untouched.
    tFilterTable table;
    for (int i = 0; i < count; ++i)
    {
        tFilterEntry entry;
        in >> entry.first >> entry.second;
        if (in.isReadFailed())
        {
            return false;
        }
        // Kept in the stored order within a name; a repeated update id
        // of a name keeps the first (newest) entry.
        bool repeated = false;
        int const first = table.lower_bound(entry);
        int const end = table.upper_bound(entry);
        for (int k = first; k < end; ++k)
        {
            repeated = repeated || table[static_cast<std::size_t>(k)].second.updateId == entry.second.updateId;
        }
        if (!repeated)
        {
            // Calls the vector's insert directly to choose the position. The end of the name's
            // range keeps the table sorted by name and the entries of a name in stored order.
            table.TZyVector<tFilterEntry>::insert(end, entry);
        }
    }
    gState.table = table;
    return true;
}

// Reads lines of the form "name id mode" from the section [DSIFILTERS]; "Nav.Map * io" adds a
// filter for all ids with flags 0x03. Text after # is ignored. Must run with the lock held, as it
// changes the table.
void loadDSIFilterTextFile(char const* path)
{
    CZyTraceScope const trace(gsTraceServerScopeDef_DSI_trace_ZyDebug_persistence);
    std::FILE* file = std::fopen(path, "re");
    if (file == nullptr)
    {
        trace.sendFormattedError("Error opening DSI text peristence file: %s", path);
        return;
    }
    char line[1024];
    bool inSection = false;
    // A line of more than 1023 bytes arrives in pieces, each handled as a line of its own.
    while (std::fgets(line, sizeof line, file) != nullptr)
    {
        char* hash = std::strchr(line, '#');
        if (hash != nullptr)
        {
            *hash = '\0';
        }
        std::size_t n = std::strlen(line);
        // Removes the line end and trailing blanks. As signed char, bytes from 0x80 up are
        // negative and are trimmed too.
        while (n > 0 && static_cast<signed char>(line[n - 1]) <= 32)
        {
            line[--n] = '\0';
        }
        // A section header has to start in the first column, as leading blanks are not removed.
        if (line[0] == '[')
        {
            char* close = std::strchr(line + 1, ']');
            if (close == nullptr)
            {
                inSection = false;
                continue;
            }
            *close = '\0';
            // The match is exact, including case. Any other section switches the filters off until
            // the next header.
            inSection = std::strcmp(line + 1, "DSIFILTERS") == 0;
            continue;
        }
        if (!inSection || n == 0)
        {
            continue;
        }
        char* nameEnd = std::strchr(line, ' ');
        if (nameEnd == nullptr)
        {
            continue;
        }
        *nameEnd = '\0';
        char* id = nameEnd + 1;
        while (isBlankOrTab(*id))
        {
            ++id;
        }
        char* idEnd = id;
        while (*idEnd != '\0' && !isBlankOrTab(*idEnd))
        {
            ++idEnd;
        }
        // The line ends after the id, so there is no mode and it is skipped without a message. The
        // default for an empty mode does not apply in the file.
        if (*idEnd == '\0')
        {
            continue;
        }
        *idEnd = '\0';
        char* mode = idEnd + 1;
        while (isBlankOrTab(*mode))
        {
            ++mode;
        }
        if (*mode == '\0')
        {
            continue;
        }
        CZyString name(line);
        tZyUInt32 updateId = 0;
        tZyUInt32 flags = 0;
        if (!checkDSIServiceName(name))
        {
            trace.sendFormattedError("DSIFilter: Invalid Service Name: %s", line);
        }
        else if (!parseDSIUpdateId(id, updateId))
        {
            trace.sendFormattedError("DSIFilter: Invalid Update ID: %s", id);
        }
        else if (!parseDSIMode(mode, flags))
        {
            trace.sendFormattedError("DSIFilter: Invalid Flags: %s", mode);
        }
        else
        {
            // addDSIFilter would not do here: this runs inside loadLocked while loaded is still
            // false, so it would start the load again.
            addLocked(name, updateId, flags);
        }
    }
    std::fclose(file);
}

// Builds the key under which the table is stored, from the trace helper's process name or else
// from the program's file name. "/opt/bin/navi.exe" gives "navi_ZyDebugDSI". An empty result means
// that nothing is loaded or stored.
CZyString getDSIPersistenceName()
{
    char buffer[512];
    CZyTraceHelper* helper = CZyTraceHelper::spThis;
    if (helper != nullptr)
    {
        char const* process = helper->getProcessName();
        std::snprintf(buffer, sizeof buffer, "%s_ZyDebugDSI", process != nullptr ? process : "");
        return CZyString(buffer);
    }
    char const* arg0 = ZyCommandLineOptions::getARG(0);
    if (arg0 == nullptr)
    {
        return CZyString();
    }
    char const* base = std::strrchr(arg0, '/');
    // Backslashes count as separators just when the path has no slash.
    if (base == nullptr)
    {
        base = std::strrchr(arg0, '\\');
    }
    base = base != nullptr ? base + 1 : arg0;
    std::size_t length = std::strlen(base);
    char const* dot = std::strrchr(base, '.');
    if (dot != nullptr)
    {
        // Cuts at the last dot, so "navi.1.2" keeps "navi.1". A name like ".navi" is left with
        // length 0 and yields the empty result below.
        length = static_cast<std::size_t>(dot - base);
    }
    if (length == 0)
    {
        return CZyString();
    }
    // The precision ends the copy at the dot without changing the argument text; a very long name
    // is cut to fit the buffer.
    std::snprintf(buffer, sizeof buffer, "%.*s_ZyDebugDSI", static_cast<int>(length), base);
    return CZyString(buffer);
}

// CMulticoreConsole::open asks this for each message. The first call also loads the filters, so it
// takes longer than the rest.
tZyUInt32 getDSITraceFlags(char const* serviceName, tZyUInt32 updateId)
{
    TZyAutoLock<CZyCriticalSection> lock(gState.lock);
    loadLocked();
    if (gState.table.empty() || serviceName == nullptr)
    {
        return 0;
    }
    tZyUInt32 classValue = 0;
    if (updateId == DSI_UPDATE_ALL)
    {
        classValue = DSI_UPDATE_ALL;
    }
    else if (updateId >= 0xC0000000u)
    {
        classValue = DSI_UPDATE_ATTRIBUTES;
    }
    else if (updateId >= 0x80000000u)
    {
        classValue = DSI_UPDATE_RESPONSES;
    }
    else
    {
        classValue = DSI_UPDATE_REQUESTS;
    }
    char const* dot = std::strchr(serviceName, '.');
    if (!ZY_ASSERT(dot != nullptr))
    {
        // Lets a name without a dot continue as a role with an empty service part.
        dot = serviceName + std::strlen(serviceName);
    }
    std::size_t const roleLength = static_cast<std::size_t>(dot - serviceName);
    // For "Nav.Map" these stand for "Nav.Map", "Nav.*", "*.Map" and "*.*". The pieces point into
    // serviceName, which has to stay valid during the search.
    SJoinedKey const keys[4] = {
        {serviceName, 0, serviceName}, {serviceName, roleLength, ".*"}, {"*", 1, dot}, {"*.*", 0, "*.*"}};
    tZyUInt32 flags = 0;
    for (SJoinedKey const& key : keys)
    {
        // Different names add up, unlike entries of one name: 0x01 for "Nav.Map" and 0x04 for
        // "*.*" give 0x05.
        flags |= flagsOfName(key, updateId, classValue);
    }
    return flags;
}

// Stores the name as given. Callers with typed text run checkDSIServiceName first, as
// commandAddDSIFilter does, since a bare "*" would not act as "*.*".
CZyString addDSIFilter(CZyString const& serviceName, tZyUInt32 updateId, tZyUInt32 flags)
{
    TZyAutoLock<CZyCriticalSection> lock(gState.lock);
    loadLocked();
    return addLocked(serviceName, updateId, flags);
}

CZyString removeDSIFilter(CZyString const& serviceName, tZyUInt32 updateId)
{
    TZyAutoLock<CZyCriticalSection> lock(gState.lock);
    loadLocked();
    // The remove command cannot get here with an empty name, because its name check turns that
    // into "*.*". ZyDebug_removeAllDSIFilters passes one on purpose.
    if (serviceName.isEmpty())
    {
        gState.table.clear();
        return CZyString("Filter not found");
    }
    int first = 0;
    int last = 0;
    rangeOf(serviceName, first, last);
    bool erased = false;
    // Runs backwards, so erasing an entry does not shift those still to be visited.
    for (int i = last - 1; i >= first; --i)
    {
        if (gState.table[static_cast<std::size_t>(i)].second.updateId == updateId)
        {
            gState.table.erase(i);
            erased = true;
        }
    }
    return CZyString(erased ? "Filter erased" : "Filter not found");
}

void dumpDSIFilters()
{
    // Held until the last line is sent, so the list shows one state of the table.
    TZyAutoLock<CZyCriticalSection> lock(gState.lock);
    loadLocked();
    CZyTraceScope const trace(gsTraceServerScopeDef_DSI_trace_ZyDebug_dumpDSIFilters);
    if (gState.table.empty())
    {
        trace.sendFormattedMessage("No DSI Filters set");
        return;
    }
    trace.sendFormattedMessage("DSI Filters:");
    for (std::size_t i = 0; i < gState.table.size(); ++i)
    {
        tFilterEntry const& entry = gState.table[i];
        // The number is the position in the table, which also tells which of several entries of a
        // name is tried first.
        trace.sendFormattedMessage("%2d Name %s Function %s (%s)", static_cast<int>(i), entry.first.getBuffer(),
                                   updateIdToText(entry.second.updateId).getBuffer(),
                                   modeToText(entry.second.flags).getBuffer());
    }
}

void printDSIVersion()
{
    CZyTraceScope const trace(gsTraceServerScopeDef_DSI_trace_ZyDebug_printDSIVersion);
    trace.sendFormattedMessage("DSI Version %d.%d", 4, 0);
}

void setDSITracePersistence(IZyTracePersistence* persistence)
{
    TZyAutoLock<CZyCriticalSection> lock(gState.lock);
    // Null is ignored, so the pointer stays usable without checks. After the load a change would
    // mix filters read from one place with storing to another.
    if (!gState.loaded && persistence != nullptr)
    {
        gState.persistence = persistence;
    }
}

void storeDSIPersistence()
{
    TZyAutoLock<CZyCriticalSection> lock(gState.lock);
    // Loads first: storing before any other filter operation would otherwise replace the saved
    // table with an empty one.
    loadLocked();
    CZyTraceScope const trace(gsTraceServerScopeDef_DSI_trace_ZyDebug_persistence);
    CZyString const name = getDSIPersistenceName();
    // With the null persistence nothing would be kept, so the user gets a warning instead of a
    // report of success.
    if (gState.persistence == &CZyNullTracePersistence::sInstance)
    {
        trace.sendFormattedWarning("DSI filters NOT stored (DSI persistency not set)");
        return;
    }
    if (name.isEmpty())
    {
        trace.sendFormattedWarning("DSI filters NOT stored (no process name)");
        return;
    }
    CZyByteStream stream;
    writeDSIFilters(stream);
    trace.sendFormattedMessage("Storing DSI filters persistent to %s", name.getBuffer());
    gState.persistence->store(name.getBuffer(), stream);
}

// Takes the name by value because the check may rewrite it. "*", "REQ" and "i" add a filter for
// "*.*" with DSI_UPDATE_REQUESTS and 0x01. The first invalid argument ends the command with its
// own message.
CZyString commandAddDSIFilter(CZyString name, CZyString const& updateId, CZyString const& mode)
{
    tZyUInt32 id = 0;
    tZyUInt32 flags = 0;
    if (!checkDSIServiceName(name))
    {
        return CZyString("Invalid Service Name");
    }
    if (!parseDSIUpdateId(updateId.getBuffer(), id))
    {
        return CZyString("Invalid Update Id");
    }
    if (!parseDSIMode(mode.getBuffer(), flags))
    {
        return CZyString("Invalid Mode");
    }
    return addDSIFilter(name, id, flags);
}

CZyString commandRemoveDSIFilter(CZyString name, CZyString const& updateId)
{
    tZyUInt32 id = 0;
    if (!checkDSIServiceName(name))
    {
        return CZyString("Invalid Service Name");
    }
    if (!parseDSIUpdateId(updateId.getBuffer(), id))
    {
        return CZyString("Invalid Update Id");
    }
    // The id has to equal the one stored: removing "REQ" leaves a filter for a single request id
    // in place.
    return removeDSIFilter(name, id);
}

CZyString commandCheckDSIFilter(CZyString name, CZyString const& updateId)
{
    tZyUInt32 id = 0;
    if (!checkDSIServiceName(name))
    {
        return CZyString("Invalid Service Name");
    }
    if (!parseDSIUpdateId(updateId.getBuffer(), id))
    {
        return CZyString("Invalid Update Id");
    }
    char buffer[32];
    // Shows what a message would get, wildcards included, not one stored entry. With 0x01 for its
    // name and 0x04 for "*.*" the text is "RetVal 05".
    std::snprintf(buffer, sizeof buffer, "RetVal %02x", getDSITraceFlags(name.getBuffer(), id));
    return CZyString(buffer);
}

void linkerDoNotRemoveDSITraceClientCallbacks()
{
    // With the flag set the calls really run, and the fourth one empties the filter table.
    if (executeDSITraceClientCallbacks)
    {
        ZyDebug_addDSIFilter(0);
        ZyDebug_removeDSIFilter(0);
        ZyDebug_checkDSIFilter(0);
        ZyDebug_removeAllDSIFilters(0);
        ZyDebug_dumpDSIFilters(0);
        ZyDebug_printDSIVersion(0);
    }
}
} // namespace ZyDebug

// --- debug commands ----------------------------------------------------------

namespace
{
using ZyTraceCallbackType::STRING;

// Each definition stands before its parameters and result, which refer to it. Objects of one
// source file are constructed in the order they are written, so this order must stay.
CZyTraceCallbackDef gAddDef(ZyDebug_addDSIFilter, "ZyDebug_addDSIFilter",
                            "rolename.servicename - * means all components/services\r\n"
                            "updateID - *, ATT, REQ or RES\r\n"
                            "mode - i:input, o:output, p:payload, s:statistics");
CZyTraceCallbackParam gAddName(gAddDef, "servicename", STRING);
CZyTraceCallbackParam gAddUpdate(gAddDef, "updateID", STRING);
CZyTraceCallbackParam gAddMode(gAddDef, "mode", STRING);
CZyTraceCallbackRetVal gAddResult(gAddDef, "result", STRING);

// Shared by the remove and check commands, which take the same two parameters.
char const sNameAndUpdateHelp[] = "rolename.servicename - * means all components/services\r\n"
                                  "updateID - *, ATT, REQ or RES";

CZyTraceCallbackDef gRemoveDef(ZyDebug_removeDSIFilter, "ZyDebug_removeDSIFilter", sNameAndUpdateHelp);
CZyTraceCallbackParam gRemoveName(gRemoveDef, "servicename", STRING);
CZyTraceCallbackParam gRemoveUpdate(gRemoveDef, "updateID", STRING);
CZyTraceCallbackRetVal gRemoveResult(gRemoveDef, "result", STRING);

CZyTraceCallbackDef gCheckDef(ZyDebug_checkDSIFilter, "ZyDebug_checkDSIFilter", sNameAndUpdateHelp);
CZyTraceCallbackParam gCheckName(gCheckDef, "servicename", STRING);
CZyTraceCallbackParam gCheckUpdate(gCheckDef, "updateID", STRING);
CZyTraceCallbackRetVal gCheckResult(gCheckDef, "result", STRING);

CZyTraceCallbackDef gRemoveAllDef(ZyDebug_removeAllDSIFilters, "ZyDebug_removeAllDSIFilters",
                                  "Removes all DSI filters");
CZyTraceCallbackDef gDumpDef(ZyDebug_dumpDSIFilters, "ZyDebug_dumpDSIFilters", "Dumps all DSI filters");
CZyTraceCallbackDef gVersionDef(ZyDebug_printDSIVersion, "ZyDebug_printDSIVersion", "print DSI Version ");
CZyTraceCallbackDef gStoreDef(ZyDebug_storeDSIPersistence, "ZyDebug_storeDSIPersistence",
                              "Store DSI Trace Filters persistent");
} // namespace

extern "C" int ZyDebug_addDSIFilter(int value)
{
    CZyString name;
    CZyString updateId;
    CZyString mode;
    gAddDef.getString(gAddName, name);
    gAddDef.getString(gAddUpdate, updateId);
    gAddDef.getString(gAddMode, mode);
    // The outcome travels as text through the result object; the integer is handed back unchanged
    // and says nothing about success.
    gAddDef.returnString(gAddResult, ZyDebug::commandAddDSIFilter(name, updateId, mode));
    return value;
}

extern "C" int ZyDebug_removeDSIFilter(int value)
{
    CZyString name;
    CZyString updateId;
    gRemoveDef.getString(gRemoveName, name);
    gRemoveDef.getString(gRemoveUpdate, updateId);
    gRemoveDef.returnString(gRemoveResult, ZyDebug::commandRemoveDSIFilter(name, updateId));
    return value;
}

extern "C" int ZyDebug_checkDSIFilter(int value)
{
    CZyString name;
    CZyString updateId;
    gCheckDef.getString(gCheckName, name);
    gCheckDef.getString(gCheckUpdate, updateId);
    gCheckDef.returnString(gCheckResult, ZyDebug::commandCheckDSIFilter(name, updateId));
    return value;
}

extern "C" int ZyDebug_removeAllDSIFilters(int value)
{
    // The empty name selects removal of the whole table, so the id 0 is not looked at.
    ZyDebug::removeDSIFilter(CZyString(), 0);
    return value;
}

extern "C" int ZyDebug_dumpDSIFilters(int value)
{
    ZyDebug::dumpDSIFilters();
    return value;
}

extern "C" int ZyDebug_printDSIVersion(int value)
{
    ZyDebug::printDSIVersion();
    return value;
}

extern "C" int ZyDebug_storeDSIPersistence(int value)
{
    // Has no result text: success or the reason for not storing appears in the trace output.
    ZyDebug::storeDSIPersistence();
    return value;
}
