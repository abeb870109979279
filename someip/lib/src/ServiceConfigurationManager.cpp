#include <someip/Logger.hpp>
#include <someip/ServiceConfigurationManager.hpp>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace SomeIP
{

using SomeIPSD::CFindServiceTimingConfig;
using SomeIPSD::COfferServiceTimingConfig;
using SomeIPSD::CSubscribeTimingConfig;

std::map<uint32_t, std::shared_ptr<CServiceConfiguration>> CServiceConfigurationManager::mServiceConfigs;
std::map<uint64_t, std::unique_ptr<CServiceClientConfiguration>> CServiceConfigurationManager::mClientConfigs;
CServiceConfigurationManager::FixedConfigs CServiceConfigurationManager::mFixedServiceConfigs;
std::map<uint32_t, CServiceConfigurationManager::FixedSubscribes> CServiceConfigurationManager::mFixedSubscribes;
std::map<uint32_t, std::unique_ptr<COfferServiceTimingConfig>> CServiceConfigurationManager::mOfferServiceTimingConfigs;
std::map<uint32_t, std::unique_ptr<CFindServiceTimingConfig>> CServiceConfigurationManager::mFindServiceTimingConfigs;
std::map<uint64_t, std::unique_ptr<CSubscribeTimingConfig>> CServiceConfigurationManager::mSubscribeTimingConfigs;
std::unique_ptr<COfferServiceTimingConfig> CServiceConfigurationManager::mpDefaultOfferServiceTimingConfig;
std::unique_ptr<CFindServiceTimingConfig> CServiceConfigurationManager::mpDefaultFindServiceTimingConfig;
std::unique_ptr<CSubscribeTimingConfig> CServiceConfigurationManager::mpDefaultSubscribeTimingConfig;
bool CServiceConfigurationManager::useServiceDiscovery = true;

namespace
{
const unsigned int kMaxLine = 255;
const unsigned short kSDService = 65535;
const unsigned short kSDPort = 30490;
const unsigned short kSDDaemonPort = 56790;

// Defaults a later loadConf dropped: kept alive for the pointers handed out.
struct SRetired
{
    std::vector<std::unique_ptr<COfferServiceTimingConfig>> offer;
    std::vector<std::unique_ptr<CFindServiceTimingConfig>> find;
    std::vector<std::unique_ptr<CSubscribeTimingConfig>> subscribe;
};
SRetired& retired()
{
    static SRetired r;
    return r;
}

// A dotted address as inet_addr reads it; false for an invalid one and for
// 255.255.255.255, which inet_addr cannot tell apart.
bool parseAddress(const char* text, uint32_t& address)
{
    address = inet_addr(text);
    return address != INADDR_NONE;
}

bool verbose()
{
    return CLogger::mLogLevel.load(std::memory_order_relaxed) >= 3;
}

// The checks of both service readers, made also when the line did not parse.
void checkPorts(bool shortLine, unsigned short service, unsigned short tcpPort, unsigned short udpPort,
                unsigned short mulPort)
{
    if (service == kSDService)
    {
        if (mulPort != kSDPort)
            (shortLine ? logError() : logDebug()) << "!!!WARNING!!! Invalid Port:: SD Daemon  " << service
                                                  << " is using  Port " << mulPort << CLogger::_ENDLOG;
    }
    else if (mulPort == kSDPort || tcpPort == kSDDaemonPort || udpPort == kSDDaemonPort)
    {
        logDebug() << "!!!WARNING!!! Invalid Port:: Service " << service
                   << (shortLine ? " is using SD-Daemon Port " : " is using SD-Daemon Port 30490") << CLogger::_ENDLOG;
    }
}

std::unique_ptr<CServiceConfiguration> makeService(unsigned short service, unsigned short instance,
                                                   unsigned short major, unsigned short minor, const char* tcp,
                                                   unsigned short tcpPort, const char* udp, unsigned short udpPort,
                                                   const char* mul, unsigned short mulPort)
{
    uint32_t tcpAddr, udpAddr, mulAddr;
    if (!parseAddress(tcp, tcpAddr) || !parseAddress(udp, udpAddr) || !parseAddress(mul, mulAddr))
        return nullptr;
    // Both versions keep their low 8 bits.
    std::unique_ptr<CServiceConfiguration> c(
        new CServiceConfiguration(service, instance, static_cast<uint8_t>(major), static_cast<uint8_t>(minor)));
    c->mTCPTuple = CIPTuple(tcpAddr, htons(tcpPort));
    c->mUDPTuple = CIPTuple(udpAddr, htons(udpPort));
    c->mMulticastTuple = CIPTuple(mulAddr, htons(mulPort));
    if (verbose())
        logDebug() << "CServiceConfigurationManager: read service config:" << *c << CLogger::_ENDLOG;
    return c;
}

bool nullText(const char* text, const char* reader, const char* gap = "   ")
{
    if (text)
        return false;
    logError() << "CServiceConfigurationManager::" << reader << gap << "Invalid Configuration String"
               << CLogger::_ENDLOG;
    return true;
}

// Replaces the record of key, freeing the old one.
template <class Map, class K, class R> void replace(Map& map, K k, std::unique_ptr<R> r)
{
    map[k] = std::move(r);
}
} // namespace

std::unique_ptr<CServiceConfiguration> CServiceConfigurationManager::loadShortServiceConfig(const char* text)
{
    if (nullText(text, "loadShortServiceConfig"))
        return nullptr;
    unsigned short service = 0, instance = 0, tcpPort = 0, udpPort = 0, mulPort = 0;
    char tcp[24] = "", udp[24] = "", mul[24] = "";
    const int n = std::sscanf(text, "%hu %hu %23s %hu %23s %hu %23s %hu", &service, &instance, tcp, &tcpPort, udp,
                              &udpPort, mul, &mulPort);
    std::unique_ptr<CServiceConfiguration> c;
    if (n == 8)
        c = makeService(service, instance, 1, 0, tcp, tcpPort, udp, udpPort, mul, mulPort);
    checkPorts(true, service, tcpPort, udpPort, mulPort);
    return c;
}

std::unique_ptr<CServiceConfiguration> CServiceConfigurationManager::loadLongServiceConfig(const char* text)
{
    if (nullText(text, "loadLongServiceConfig"))
        return nullptr;
    unsigned short service = 0, instance = 0, major = 0, minor = 0, tcpPort = 0, udpPort = 0, mulPort = 0;
    char tcp[24] = "", udp[24] = "", mul[24] = "";
    const int n = std::sscanf(text, "%hu %hu %hu %hu %23s %hu %23s %hu %23s %hu", &service, &instance, &major, &minor,
                              tcp, &tcpPort, udp, &udpPort, mul, &mulPort);
    std::unique_ptr<CServiceConfiguration> c;
    if (n == 10)
        c = makeService(service, instance, major, minor, tcp, tcpPort, udp, udpPort, mul, mulPort);
    checkPorts(false, service, tcpPort, udpPort, mulPort);
    return c;
}

std::unique_ptr<CServiceClientConfiguration> CServiceConfigurationManager::loadClientConfig(const char* text)
{
    if (nullText(text, "loadClientConfig", "  "))
        return nullptr;
    unsigned short service = 0, instance = 0, client = 0, tcpPort = 0, udpPort = 0;
    char tcp[24] = "", udp[24] = "";
    uint32_t tcpAddr, udpAddr;
    if (std::sscanf(text, "%hu %hu %hu %23s %hu %23s %hu ", &service, &instance, &client, tcp, &tcpPort, udp,
                    &udpPort) != 7 ||
        !parseAddress(tcp, tcpAddr) || !parseAddress(udp, udpAddr))
        return nullptr;
    return std::unique_ptr<CServiceClientConfiguration>(new CServiceClientConfiguration(
        service, client, CIPTuple(tcpAddr, htons(tcpPort)), CIPTuple(udpAddr, htons(udpPort)), instance, 0, 0));
}

std::unique_ptr<CFixedSubscribe> CServiceConfigurationManager::loadFixedSubscribe(const char* text)
{
    if (nullText(text, "loadFixedSubscribe"))
        return nullptr;
    int service = 0, instance = 0, group = 0, major = 0;
    unsigned short tcpPort = 0, udpPort = 0;
    char tcp[24] = "", udp[24] = "";
    uint32_t tcpAddr, udpAddr;
    if (std::sscanf(text, "%d %d %d %d %23s %hu %23s %hu", &service, &instance, &group, &major, tcp, &tcpPort, udp,
                    &udpPort) != 8 ||
        !parseAddress(tcp, tcpAddr) || !parseAddress(udp, udpAddr))
        return nullptr;
    // The ids keep their low 16 bits, the major version its low 8.
    std::unique_ptr<CFixedSubscribe> f(
        new CFixedSubscribe(CEventGroupConfiguration(static_cast<uint16_t>(service), static_cast<uint16_t>(instance),
                                                     static_cast<uint16_t>(group), static_cast<uint8_t>(major)),
                            CIPTuple(tcpAddr, htons(tcpPort)), CIPTuple(udpAddr, htons(udpPort))));
    if (verbose())
        logDebug() << "CServiceConfigurationManager: loadFixedSubscribe:" << *f << CLogger::_ENDLOG;
    return f;
}

std::unique_ptr<COfferServiceTimingConfig>
CServiceConfigurationManager::loadOfferServiceTimingConfig(const char* text, unsigned short& service,
                                                           unsigned short& instance)
{
    if (nullText(text, "loadOfferServiceTimingConfig"))
        return nullptr;
    int v[8] = {};
    if (std::sscanf(text, "%hu %hu %d %d %d %d %d %d %d %d", &service, &instance, &v[0], &v[1], &v[2], &v[3], &v[4],
                    &v[5], &v[6], &v[7]) != 10)
        return nullptr;
    std::unique_ptr<COfferServiceTimingConfig> t(
        new COfferServiceTimingConfig(unsigned(v[0]), unsigned(v[1]), unsigned(v[2]), unsigned(v[3]), unsigned(v[4]),
                                      unsigned(v[5]), unsigned(v[6]), unsigned(v[7])));
    if (t->mInitialDelayMin > t->mInitialDelayMax || t->mRequestResponseDelayMin > t->mRequestResponseDelayMax)
        return nullptr;
    if (verbose())
        logDebug() << "\tCServiceConfigurationManager: read COfferServiceTimingConfig: serviceid:" << service
                   << " instanceid: " << instance << "{" << *t << "}" << CLogger::_ENDLOG;
    return t;
}

std::unique_ptr<CFindServiceTimingConfig>
CServiceConfigurationManager::loadFindServiceTimingConfig(const char* text, unsigned short& service,
                                                          unsigned short& instance)
{
    if (nullText(text, "loadFindServiceTimingConfig"))
        return nullptr;
    int v[6] = {};
    if (std::sscanf(text, "%hu %hu %d %d %d %d %d %d", &service, &instance, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) !=
        8)
        return nullptr;
    std::unique_ptr<CFindServiceTimingConfig> t(new CFindServiceTimingConfig(
        unsigned(v[0]), unsigned(v[1]), unsigned(v[2]), unsigned(v[3]), unsigned(v[4]), unsigned(v[5])));
    if (t->mInitialDelayMin > t->mInitialDelayMax)
        return nullptr;
    if (verbose())
        logDebug() << "\tCServiceConfigurationManager: read CFindServiceTimingConfig: serviceid:" << service
                   << " instanceid: " << instance << "{" << *t << "}" << CLogger::_ENDLOG;
    return t;
}

std::unique_ptr<CSubscribeTimingConfig>
CServiceConfigurationManager::loadSubscribeTimingConfig(const char* text, unsigned short& service,
                                                        unsigned short& instance, unsigned short& eventGroup)
{
    if (nullText(text, "loadSubscribeTimingConfig"))
        return nullptr;
    int v[5] = {};
    const int n = std::sscanf(text, "%hu %hu %hu %d %d %d %d %d", &service, &instance, &eventGroup, &v[0], &v[1], &v[2],
                              &v[3], &v[4]);
    if (n != 8 && n != 7)
        return nullptr;
    if (n == 7)
        v[4] = 0; // the renewal interval left out: the time to live
    if (unsigned(v[1]) > unsigned(v[2]))
        return nullptr;
    std::unique_ptr<CSubscribeTimingConfig> t(
        new CSubscribeTimingConfig(unsigned(v[0]), unsigned(v[1]), unsigned(v[2]), unsigned(v[3]), unsigned(v[4])));
    if (verbose())
        logDebug() << "\tCServiceConfigurationManager: read CSubscribeTimingConfig: serviceid:" << service
                   << " instanceid: " << instance << " eventgroupid: " << eventGroup << "{" << *t << "}"
                   << CLogger::_ENDLOG;
    return t;
}

bool CServiceConfigurationManager::addService(std::unique_ptr<CServiceConfiguration> c)
{
    if (!c)
        return false;
    const uint32_t k = key(c->mServiceID, c->mInstanceID);
    // A later record of the same instance is counted and discarded.
    mServiceConfigs.emplace(k, std::shared_ptr<CServiceConfiguration>(std::move(c)));
    return true;
}

bool CServiceConfigurationManager::loadLine(const char* line)
{
    // The fields of most kinds start behind their kind characters; a line
    // shorter than those gives the empty text, never one past its end.
    const size_t length = std::strlen(line);
    auto from = [&](size_t offset) { return line + (offset < length ? offset : length); };
    switch (line[0])
    {
    case 'S':
    {
        return addService(loadLongServiceConfig(from(1)));
    }
    case 'F':
    {
        auto c = loadLongServiceConfig(from(2));
        if (!c)
            return false;
        mFixedServiceConfigs.push_back(std::move(c));
        return true;
    }
    case 'C':
    {
        auto c = loadClientConfig(from(1));
        if (!c)
            return false;
        const uint64_t k = key(c->mServiceID, c->mInstanceID, c->mClientID);
        replace(mClientConfigs, k, std::move(c));
        return true;
    }
    case 'U':
    {
        auto f = loadFixedSubscribe(from(2));
        if (!f)
            return false;
        const uint32_t k = key(f->mServiceID, f->mInstanceID);
        mFixedSubscribes[k].push_back(std::move(f));
        return true;
    }
    case 'T':
    case 'D':
    {
        const bool isDefault = line[0] == 'D';
        unsigned short service = 0, instance = 0, group = 0;
        switch (line[1])
        {
        case 'O':
        {
            auto t = loadOfferServiceTimingConfig(from(2), service, instance);
            if (!t)
                return false;
            if (isDefault)
                mpDefaultOfferServiceTimingConfig = std::move(t);
            else
                replace(mOfferServiceTimingConfigs, key(service, instance), std::move(t));
            return true;
        }
        case 'F':
        {
            auto t = loadFindServiceTimingConfig(from(2), service, instance);
            if (!t)
                return false;
            if (isDefault)
                mpDefaultFindServiceTimingConfig = std::move(t);
            else
                replace(mFindServiceTimingConfigs, key(service, instance), std::move(t));
            return true;
        }
        case 'S':
        {
            auto t = loadSubscribeTimingConfig(from(2), service, instance, group);
            if (!t)
                return false;
            if (isDefault)
                mpDefaultSubscribeTimingConfig = std::move(t);
            else
                replace(mSubscribeTimingConfigs, key(service, instance, group), std::move(t));
            return true;
        }
        default:
            return false;
        }
    }
    default:
    {
        return addService(loadShortServiceConfig(line));
    }
    }
}

void CServiceConfigurationManager::retireDefaults()
{
    SRetired& r = retired();
    if (mpDefaultOfferServiceTimingConfig)
        r.offer.push_back(std::move(mpDefaultOfferServiceTimingConfig));
    if (mpDefaultFindServiceTimingConfig)
        r.find.push_back(std::move(mpDefaultFindServiceTimingConfig));
    if (mpDefaultSubscribeTimingConfig)
        r.subscribe.push_back(std::move(mpDefaultSubscribeTimingConfig));
}

int CServiceConfigurationManager::loadConf(const char* path)
{
    retireDefaults();
    if (!path)
        return 0;
    FILE* file = std::fopen(path, "r");
    if (!file)
    {
        logDebug() << "Error opening configuration File: " << path << CLogger::_ENDLOG;
        return 0;
    }
    int count = 0;
    int number = 0;
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t got;
    while ((got = getline(&line, &capacity, file)) > 0)
    {
        const char first = line[0];
        if (first == '\0' || first == '#' || first == '\r' || first == '\n' || first == ' ')
            continue;
        ++number;
        size_t text = static_cast<size_t>(got);
        if (text > 0 && line[text - 1] == '\n')
            --text;
        // A longer line is refused whole: read in pieces, its tail would
        // count as a record line of its own.
        const bool tooLong = text > kMaxLine;
        if (!tooLong && loadLine(line))
        {
            ++count;
            continue;
        }
        // The message shows the text without its line feed, cut to the limit.
        line[tooLong ? kMaxLine : text] = '\0';
        logError() << "Error parsing config file: [line: " << std::setw(3) << number << " " << line << CLogger::_ENDLOG;
    }
    std::free(line);
    std::fclose(file);
    if (!mpDefaultOfferServiceTimingConfig)
        mpDefaultOfferServiceTimingConfig.reset(
            new COfferServiceTimingConfig(COfferServiceTimingConfig::builtInDefault()));
    if (!mpDefaultFindServiceTimingConfig)
        mpDefaultFindServiceTimingConfig.reset(
            new CFindServiceTimingConfig(CFindServiceTimingConfig::builtInDefault()));
    if (!mpDefaultSubscribeTimingConfig)
        mpDefaultSubscribeTimingConfig.reset(new CSubscribeTimingConfig(CSubscribeTimingConfig::builtInDefault()));
    return count;
}

std::shared_ptr<CServiceConfiguration> CServiceConfigurationManager::getConfig(unsigned short service,
                                                                               unsigned short instance)
{
    auto it = mServiceConfigs.find(key(service, instance));
    if (it != mServiceConfigs.end())
        return it->second;
    logError() << "Could not find configuration for serviceid = " << std::hex << service
               << ", instanceid = " << instance << std::dec << CLogger::_ENDLOG;
    return nullptr;
}

CServiceClientConfiguration* CServiceConfigurationManager::getConfig(unsigned short service, unsigned short instance,
                                                                     unsigned short client)
{
    auto it = mClientConfigs.find(key(service, instance, client));
    if (it != mClientConfigs.end())
        return it->second.get();
    logError() << "Could not find  configuration for client of serviceid = " << std::hex << service
               << ", instanceid = " << instance << std::dec << ", clientid = " << client << CLogger::_ENDLOG;
    return nullptr;
}

void CServiceConfigurationManager::getConfigs(unsigned short service, unsigned short instance, unsigned char major,
                                              unsigned int minor,
                                              std::vector<std::shared_ptr<CServiceConfiguration>>& out)
{
    // Keys of one service are contiguous and in instance order.
    for (auto it = mServiceConfigs.lower_bound(key(service, 0));
         it != mServiceConfigs.end() && (it->first >> 16) == service; ++it)
    {
        const CServiceConfiguration& c = *it->second;
        if ((instance == _INSTANCEID_ANY_ || c.mInstanceID == instance) &&
            (major == _VERSIONMAJOR_ANY_ || c.mMajorVersion == major) &&
            (minor == _VERSIONMINOR_ANY_ || c.mMinorVersion == minor))
            out.push_back(it->second);
    }
}

COfferServiceTimingConfig* CServiceConfigurationManager::getOfferServiceTimingConfig(unsigned short service,
                                                                                     unsigned short instance)
{
    auto it = mOfferServiceTimingConfigs.find(key(service, instance));
    if (it != mOfferServiceTimingConfigs.end())
        return it->second.get();
    logError() << "Could not find Offer Service Timing configuration for serviceid = " << std::hex << service
               << ", instanceid = " << instance << std::dec << CLogger::_ENDLOG;
    return mpDefaultOfferServiceTimingConfig.get();
}

CFindServiceTimingConfig* CServiceConfigurationManager::getFindServiceTimingConfig(unsigned short service,
                                                                                   unsigned short instance)
{
    auto it = mFindServiceTimingConfigs.find(key(service, instance));
    if (it != mFindServiceTimingConfigs.end())
        return it->second.get();
    logError() << "Could not find Find Service Timing configuration for serviceid = " << std::hex << service
               << ", instanceid = " << instance << std::dec << CLogger::_ENDLOG;
    return mpDefaultFindServiceTimingConfig.get();
}

CSubscribeTimingConfig* CServiceConfigurationManager::getSubscribeTimingConfig(unsigned short service,
                                                                               unsigned short instance,
                                                                               unsigned short eventGroup)
{
    auto it = mSubscribeTimingConfigs.find(key(service, instance, eventGroup));
    if (it != mSubscribeTimingConfigs.end())
        return it->second.get();
    logError() << "Could not find Subscribe Timing configuration of serviceid = " << std::hex << service
               << ", instanceid = " << instance << ", eventgroupid" << eventGroup << std::dec << CLogger::_ENDLOG;
    return mpDefaultSubscribeTimingConfig.get();
}

const CServiceConfigurationManager::FixedSubscribes&
CServiceConfigurationManager::getFixedSubscribes(unsigned short service, unsigned short instance)
{
    return mFixedSubscribes[key(service, instance)];
}

} // namespace SomeIP
