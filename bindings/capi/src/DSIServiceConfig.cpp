/*
 * Reads the service configuration and translates between CommonAPI ids and DSI names. On first use
 * the constructor reads up to three files line by line into a sorted map keyed "service:instance";
 * later changes to the files are not noticed. The factory then asks for the transports and alias
 * of an instance, for the interface names that a service is known by, and for the ids behind a
 * registered name.
 */
#include <capi/DSIServiceConfig.hpp>

#include <tapclient/ZyTraceScope.hpp>

#include <plat/syspath.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <unistd.h>

namespace CommonAPI
{
namespace DSI
{
namespace
{
CZyTraceScopeDef sConfigScopeDef("CommonAPI_DSI", "ServiceConfig");
CZyTraceScope const sConfigTrace(sConfigScopeDef);

// An alias text and its buffer's room: 254 characters or more do not fit.
std::string::size_type const kMaxAliasText = 253;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isQuoteOrBlank(char c)
{
    return isBlank(c) || c == '\'' || c == '"';
}

char const* flag(bool on)
{
    return on ? "true" : "false";
}
} // namespace

ServiceConfig& ServiceConfig::getInstance()
{
    static ServiceConfig instance;
    return instance;
}

ServiceConfig::ServiceConfig()
{
    // Order sets precedence: global, then user, then environment. A later line for the same name
    // replaces the earlier entry whole, it does not merge the options.
    for (std::string const& name :
         {getGlobalConfigFileName(), getUserConfigFileName(), getConfigFileNameFromEnvironment()})
    {
        if (!name.empty())
            readFile(name);
    }
}

std::string ServiceConfig::getGlobalConfigFileName()
{
    return plat_system_path("/etc/dsi/services.conf");
}

std::string ServiceConfig::getUserConfigFileName()
{
    long const size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() returns -1 when there is no fixed limit; 16384 bytes are used then.
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384u, '\0');
    passwd entry;
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, &buffer[0], buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr)
        return std::string();
    // pw_dir points into the local buffer, so the path is copied into a string before the buffer
    // goes.
    return std::string(found->pw_dir) + "/.dsi/services.conf";
}

std::string ServiceConfig::getConfigFileNameFromEnvironment()
{
    // Taken whole: a name cut short would open another file.
    char const* const value = std::getenv("COMMONAPI_DSI_CONFIG");
    return value != nullptr ? std::string(value) : std::string();
}

// The registry name uses a dot to separate role from interface, so dots within either part become
// underscores: "a.b.C" turns into "a_b_C".
std::string ServiceConfig::toDSIName(std::string name)
{
    for (char& c : name)
    {
        if (c == '.')
            c = '_';
    }
    return name;
}

void ServiceConfig::readFile(std::string const& path)
{
    sConfigTrace.sendFormattedMessage("Opening services config '%s'", path.c_str());
    std::ifstream in(path);
    std::string line;
    // A file that cannot be opened leaves the stream false, so it is simply skipped.
    while (in && std::getline(in, line))
        readLine(line);
}

// Parses one line of the form name, equals sign or blanks, then options separated by commas.
// "local:a.b.C:x.y=tcp,ipc,alias=Old_If:role1" stores under "a.b.C:x.y" an entry with both
// transports allowed, the service name "Old_If" and the role "role1". Empty lines and those
// starting with "#" are ignored.
void ServiceConfig::readLine(std::string const& raw)
{
    if (raw.empty() || raw[0] == '#')
        return;
    // A line of a file written with CR LF reads as the same line without CR.
    std::string const line = raw.back() == '\r' ? raw.substr(0, raw.size() - 1) : raw;
    std::string::size_type p = line.compare(0, 6, "local:") == 0 ? 6 : 0;
    std::string::size_type const nameEnd = line.find_first_of("= \t", p);
    std::string const name = line.substr(p, nameEnd == std::string::npos ? std::string::npos : nameEnd - p);
    p = nameEnd == std::string::npos ? line.size() : nameEnd;
    while (p < line.size() && (isBlank(line[p]) || line[p] == '='))
        ++p;

    ServiceEntry entry;
    bool anyOption = false;
    while (p < line.size() && line[p] != '\r')
    {
        anyOption = true;
        std::string::size_type end = line.find_first_of(",\r", p);
        if (end == std::string::npos)
            end = line.size();
        // Only the first letter of an option decides, in either case: "tcp", "TCP" and "t" mean
        // the same.
        char const kind = static_cast<char>(std::tolower(static_cast<unsigned char>(line[p])));
        if (kind == 'a')
        {
            // The alias runs to the end of the line: it is the last option.
            readAlias(line, p, name, entry);
            break;
        }
        if (kind == 't')
            entry.tcpAllowed = true;
        else if (kind == 'i')
            entry.ipcAllowed = true;
        else
            sConfigTrace.sendFormattedWarning("Having invalid configuration line '%s'", line.c_str());
        // Options end at a comma, not at a blank, so "tcp ipc" is one option and allows tcp only.
        p = end;
        while (p < line.size() && (line[p] == ',' || isBlank(line[p])))
            ++p;
    }
    if (!anyOption)
        sConfigTrace.sendFormattedWarning("Having invalid configuration line '%s'", line.c_str());

    if (!entry.dsiAlias.servicename.empty())
        sConfigTrace.sendFormattedMessage("Having service '%s': tcp=%s, ipc=%s, DSI alias='%s.%s'", name.c_str(),
                                          flag(entry.tcpAllowed), flag(entry.ipcAllowed),
                                          entry.dsiAlias.rolename.c_str(), entry.dsiAlias.servicename.c_str());
    else
        sConfigTrace.sendFormattedMessage("Having service '%s': tcp=%s, ipc=%s", name.c_str(), flag(entry.tcpAllowed),
                                          flag(entry.ipcAllowed));
    mEntries[name] = entry;
}

// Reads "alias=service:role" from position at to the end of the line, with optional quotes around
// the value. Text without an equals sign or a value leaves the entry unchanged.
void ServiceConfig::readAlias(std::string const& line, std::string::size_type at, std::string const& name,
                              ServiceEntry& entry)
{
    std::string text = line.substr(at);
    // Measured before trimming, so the keyword, blanks and quotes count towards the 253
    // characters.
    if (text.size() > kMaxAliasText)
    {
        // Too long for the names it would give: ignored, not cut.
        sConfigTrace.sendFormattedWarning("Having invalid configuration line '%s'", line.c_str());
        return;
    }
    while (!text.empty() && isQuoteOrBlank(text.back()))
        text.pop_back();
    std::string::size_type p = 0;
    // Skips the keyword whatever its letters are, along with blanks, so "alias = x" reads like
    // "alias=x".
    while (p < text.size() && (std::isalpha(static_cast<unsigned char>(text[p])) != 0 || isBlank(text[p])))
        ++p;
    if (p >= text.size() || text[p] != '=')
        return;
    ++p;
    while (p < text.size() && isQuoteOrBlank(text[p]))
        ++p;
    std::string const value = text.substr(p);
    if (value.empty())
        return;
    std::string::size_type const colon = value.find(':');
    if (colon != std::string::npos)
    {
        entry.dsiAlias.servicename = value.substr(0, colon);
        entry.dsiAlias.rolename = value.substr(colon + 1);
        return;
    }
    // Without a role in the value, the role comes from the entry's own name: "a.b.C:x.y" with
    // "alias=Old_If" gives the role "x.y". A name without a colon is used whole.
    entry.dsiAlias.servicename = value;
    std::string::size_type const instance = name.find(':');
    entry.dsiAlias.rolename = instance != std::string::npos ? name.substr(instance + 1) : name;
}

ServiceConfig::ServiceEntry ServiceConfig::getTransportOptions(std::string const& serviceId,
                                                               std::string const& instanceId) const
{
    auto const i = mEntries.find(serviceId + ":" + instanceId);
    if (i != mEntries.end())
        return i->second;
    // With no entry for the pair, the ids themselves serve as the names and the transport flags
    // keep their defaults.
    ServiceEntry entry;
    entry.dsiAlias.rolename = instanceId;
    entry.dsiAlias.servicename = serviceId;
    return entry;
}

// Collects the alias interface names of all instances of a service, each listed once so that the
// registry is not asked twice for the same one.
std::vector<std::string> ServiceConfig::resolveAlias(std::string const& serviceId) const
{
    std::vector<std::string> out;
    std::string const prefix = serviceId + ":";
    // The map is sorted, so the service's instances lie next to each other from the prefix on. The
    // colon in the prefix keeps "a.b.CD:x" out of a search for "a.b.C".
    for (auto i = mEntries.lower_bound(prefix); i != mEntries.end() && i->first.compare(0, prefix.size(), prefix) == 0;
         ++i)
    {
        std::string const& name = i->second.dsiAlias.servicename;
        // An entry without an alias names no other interface.
        if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end())
            out.push_back(name);
    }
    return out;
}

// Finds the ids behind a DSI interface and role. A configured alias comes first; if several
// entries match, the first in key order wins. Otherwise the names are converted by rule.
std::pair<std::string, std::string> ServiceConfig::fromDSI(std::string const& interfaceName,
                                                           std::string const& roleName) const
{
    for (auto const& e : mEntries)
    {
        if (e.second.dsiAlias.servicename == interfaceName && e.second.dsiAlias.rolename == roleName)
        {
            // The key splits at its first colon; one without a colon names a service with an empty
            // instance.
            std::string::size_type const colon = e.first.find(':');
            if (colon == std::string::npos)
                return std::make_pair(e.first, std::string());
            return std::make_pair(e.first.substr(0, colon), e.first.substr(colon + 1));
        }
    }
    std::string service = interfaceName;
    std::string instance = roleName;
    // Every underscore becomes a dot in both parts: "a_b_C" and "x_y" give "a.b.C" and "x.y".
    for (std::string* s : {&service, &instance})
    {
        for (char& c : *s)
        {
            if (c == '_')
                c = '.';
        }
    }
    return std::make_pair(service, instance);
}
} // namespace DSI
} // namespace CommonAPI
