#ifndef CAPI_DSISERVICECONFIG_HPP
#define CAPI_DSISERVICECONFIG_HPP

// How CommonAPI addresses map onto service-interface names, and the
// "services.conf" files that allow transports and give other names.
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace CommonAPI
{
namespace DSI
{
class ServiceConfig
{
public:
    struct DSIAlias
    {
        std::string rolename;
        std::string servicename;
    };

    struct ServiceEntry
    {
        bool tcpAllowed = false;
        bool ipcAllowed = false;
        DSIAlias dsiAlias;
    };

    // The process's configuration, read on the first call.
    static ServiceConfig& getInstance();

    // Reads the global file (under PLAT_FS_ROOT), the user's and the one
    // that COMMONAPI_DSI_CONFIG names, a later one overriding.
    ServiceConfig();

    // The entry of "<serviceId>:<instanceId>" as configured; without one TCP
    // and IPC are not allowed and the names are the instance and service ids.
    ServiceEntry getTransportOptions(std::string const& serviceId, std::string const& instanceId) const;
    // The distinct service-interface names configured for the service.
    std::vector<std::string> resolveAlias(std::string const& serviceId) const;
    // (service id, instance id) of a service-interface name.
    std::pair<std::string, std::string> fromDSI(std::string const& interfaceName, std::string const& roleName) const;

    // Service-interface names take '_' where CommonAPI names have '.'.
    static std::string toDSIName(std::string name);

    static std::string getGlobalConfigFileName();
    // Empty when there is none.
    static std::string getUserConfigFileName();
    static std::string getConfigFileNameFromEnvironment();

private:
    void readFile(std::string const& path);
    void readLine(std::string const& line);
    void readAlias(std::string const& line, std::string::size_type at, std::string const& name, ServiceEntry& entry);

    std::map<std::string, ServiceEntry> mEntries;
};
} // namespace DSI
} // namespace CommonAPI

#endif
