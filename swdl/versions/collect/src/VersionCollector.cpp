// The version file list: one entry per literal line, a version read from
// its source per source line, nested lists read in place.
#include <versions/VersionCollector.hpp>

#include "CollectorTrace.hpp"

#include <tapclient/ZyTraceCallbackDef.hpp>

#include <plat/syspath.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace VI = DSYSVersionInfoClient;

namespace versions_trace
{
CZyTraceScopeDef sGetQNXInfo(kCollectorScope, "getQNXInfo");
CZyTraceScopeDef sGetVersion(kCollectorScope, "getVersion");
CZyTraceScopeDef sLocateTags(kCollectorScope, "locate_tags");
CZyTraceScopeDef sFindPlabel(kCollectorScope, "findPLABELString");
CZyTraceScopeDef sParseIfs(kCollectorScope, "parseIFSVersionString");
CZyTraceScopeDef sCallback(kCollectorScope, "callback");
} // namespace versions_trace

using namespace versions_trace;

namespace
{
struct STypeName
{
    char const* name;
    int type;
};
STypeName const kTypes[] = {
    {"VT_INVALID", VI::VT_INVALID},
    {"VT_HWVERSION_INTERNAL", VI::VT_HWVERSION_INTERNAL},
    {"VT_SWVERSION_INTERNAL", VI::VT_SWVERSION_INTERNAL},
    {"VT_SYSTEM", VI::VT_SYSTEM},
    {"VT_HWID_INTERNAL", VI::VT_HWID_INTERNAL},
    {"VT_SWID_INTERNAL", VI::VT_SWID_INTERNAL},
    {"VT_HWID_MOST", VI::VT_HWID_MOST},
    {"VT_SWID_MOST", VI::VT_SWID_MOST},
};

int typeOf(char const* keyword)
{
    for (STypeName const& t : kTypes)
    {
        if (std::strcmp(t.name, keyword) == 0)
        {
            return t.type;
        }
    }
    return VI::VT_SWID_INTERNAL;
}

void dropColon(char* token)
{
    std::size_t const n = std::strlen(token);
    if (n > 0 && token[n - 1] == ':')
    {
        token[n - 1] = '\0';
    }
}

// The debug command: the entries of the persistence list, traced.
int collectVersionsCommand(int)
{
    CZyTraceScope const trace(sCallback);
    CVersionCollector collector;
    VI::tVersionInfoList list;
    if (!collector.getVersions("/Zypersistence/filelist.txt", list))
    {
        trace.sendFormattedMessage("getVersions returned false");
        return 0;
    }
    for (VI::SVersionInfoEntry const& e : list)
    {
        trace.sendFormattedMessage("%s: %s %x", e.mVersionName.getBuffer(), e.mVersion.getBuffer(),
                                   static_cast<unsigned>(e.mVersionType));
    }
    return static_cast<int>(list.size());
}

CZyTraceCallbackDef sCollectCommand(&collectVersionsCommand, "platform_devctrl_collect_versioninfo_collectVersions",
                                    "trace the versions of /Zypersistence/filelist.txt");
} // namespace

char const* const CVersionCollector::FLASH_DEVICE = "/dev/fs0";
std::size_t const CVersionCollector::NONE = static_cast<std::size_t>(-1);

CVersionCollector::CVersionCollector() : mFdl(NONE), mFdr(NONE), mFdu(NONE), mFdrEnd(0) {}

std::uint64_t CVersionCollector::parseHexOffset(char const* text)
{
    std::uint64_t value = 0, weight = 1;
    for (std::size_t i = std::strlen(text); i > 0; --i, weight <<= 4)
    {
        char const c = text[i - 1];
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        value += digit * weight;
    }
    return value;
}

bool CVersionCollector::getVersions(char const* fileList, VI::tVersionInfoList& out)
{
    return readList(fileList, out, 1);
}

bool CVersionCollector::readList(char const* fileList, VI::tVersionInfoList& out, int depth)
{
    CZyTraceScope const trace(sGetVersion);
    trace.sendFormattedMessage("getVersions(..)");
    if (fileList == nullptr)
    {
        trace.sendFormattedError("file == 0");
        return false;
    }
    if (depth > MAX_LIST_DEPTH)
    {
        trace.sendFormattedError("file list nesting too deep: %s", fileList);
        return false;
    }
    std::string const path = plat_system_path(fileList);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
    {
        trace.sendFormattedError("FILE NOT FOUND: %s", fileList);
        return false;
    }
    std::FILE* const file = std::fopen(path.c_str(), "re");
    if (file == nullptr)
    {
        trace.sendFormattedError("Unable to open file %s", fileList);
        return false;
    }
    bool ok = true;
    for (;;)
    {
        char line[1025];
        std::memset(line, 0, sizeof line);
        if (std::fgets(line, sizeof line, file) == nullptr)
        {
            if (std::ferror(file))
            {
                int const e = errno;
                trace.sendFormattedError("CVersionCollector::getVersions produced ERROR %d -> %s", e, std::strerror(e));
                ok = false;
            }
            break;
        }
        trace.sendFormattedMessage("read: %s", line);
        handleLine(fileList, line, out, depth);
    }
    std::fclose(file);
    return ok;
}

void CVersionCollector::handleLine(char const* fileList, char const* line, VI::tVersionInfoList& out, int depth)
{
    CZyTraceScope const trace(sGetVersion);
    if (line[0] == '\0' || line[0] == '#' || line[0] == '\n')
    {
        return;
    }
    char kind[256] = {}, ident[256] = {}, name[256] = {}, location[256] = {};
    int const n = std::sscanf(line, "%255s %255s %255s %255s", kind, ident, name, location);
    if (n < 1)
    {
        trace.sendFormattedWarning("file parsing error: %s - data: %s", fileList, line);
        return;
    }
    if (n == 4)
    {
        trace.sendFormattedMessage("elements: %d: kindOfVersion: %s versionident: %s version Name: %s file: %s", n,
                                   kind, ident, name, location);
        if (std::strncmp(kind, "FILE", 4) == 0)
        {
            trace.sendFormattedMessage("RECURSIVE call");
            readList(location, out, depth + 1);
            return;
        }
        CZyString version;
        if (getVersion(kind, ident, location, version))
        {
            trace.sendFormattedMessage("insert: %s :%s", name, version.getBuffer());
            out.push_back(VI::SVersionInfoEntry(CZyString(name), version, VI::VT_SWVERSION_INTERNAL));
        }
        return;
    }
    // A literal line: name, version, optional type; one token has no version.
    char* const itemName = kind;
    char* const version = ident;
    dropColon(itemName);
    dropColon(version);
    int const type = n == 3 ? typeOf(name) : static_cast<int>(VI::VT_SWVERSION_INTERNAL);
    trace.sendFormattedMessage("insert from file: %s :%s %x", itemName, version, static_cast<unsigned>(type));
    out.push_back(VI::SVersionInfoEntry(CZyString(itemName), CZyString(version), static_cast<VI::EVersionType>(type)));
}

bool CVersionCollector::getVersion(char const* kind, char const* identifier, char const* location, CZyString& version)
{
    CZyTraceScope const trace(sGetVersion);
    if (kind == nullptr)
    {
        trace.sendFormattedWarning("getVersion: kindOfVersion=0");
        return false;
    }
    if (identifier == nullptr)
    {
        trace.sendFormattedWarning("getVersion: versionIdentifier=0");
        return false;
    }
    if (location == nullptr)
    {
        trace.sendFormattedWarning("getVersion: fileName=0");
        return false;
    }
    bool ok = false;
    if (std::strncmp(kind, "ADR", 3) == 0)
    {
        if (std::strcmp(identifier, "IFS") == 0)
            ok = getIFSVersion(parseHexOffset(location), version);
        else if (std::strcmp(identifier, "IPL") == 0)
            ok = getIPLVersion(version);
        else if (std::strcmp(identifier, "FPGA") == 0)
            ok = getFPGAVersion(parseHexOffset(location), version);
    }
    else if (std::strncmp(kind, "ELF", 3) == 0)
    {
        ok = getELFVersion(location, version);
    }
    else if (std::strncmp(kind, "TXT", 3) == 0)
    {
        version = CZyString(location);
        ok = true;
    }
    else
    {
        trace.sendFormattedError("UNKNOWN KIND OF Version");
        return false;
    }
    trace.sendFormattedMessage("getVersion: kind=%s, identifier=%s, file=%s, enty=%s", kind, identifier, location,
                               ok ? version.getBuffer() : "");
    return ok;
}
