// The process-wide tables of the SOME/IP configuration file. A host loads
// its file(s) with loadConf during start-up, before any adapter or the
// daemon reads the tables; nothing here locks.
//
// File: one record per line, at most 255 characters; decimal numbers,
// dotted IPv4 addresses (255.255.255.255 and host names are refused), ports
// in host order (stored in network order). Lines starting with NUL, '#',
// CR, LF or a blank are skipped, whatever their length. The first
// character selects the kind:
//   digit, tab or anything else  short service: sid iid tcpAddr tcpPort udpAddr udpPort mulAddr mulPort
//   'S' (fields from the 2nd)    service: sid iid major minor + the three endpoints (minor kept mod 256)
//   'F' (fields from the 3rd)    fixed service, as 'S'
//   'C' (2nd)                    client: sid iid cid tcpAddr tcpPort udpAddr udpPort
//   'U' (3rd)                    fixed subscription: sid iid eventGroup major tcpAddr tcpPort udpAddr udpPort
//   'TO'/'DO' (3rd)              offer timing of one service / the default: sid iid + 8 values
//   'TF'/'DF' (3rd)              find timing: sid iid + 6 values
//   'TS'/'DS' (3rd)              subscribe timing: sid iid eventGroup + 5 values (the last optional)
// Each line is parsed with sscanf and its fixed formats, so its quirks are
// the file's: numbers wrap in 16-bit fields, an 'F' line without a blank
// after the letter loses its first digit, a tab-indented line is a short
// service line. A refused line is logged with its number and skipped.
#pragma once

#include <someip/SDTimingConfig.hpp>
#include <someip/ServiceConfiguration.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace SomeIP
{

class CServiceConfigurationManager
{
public:
    CServiceConfigurationManager() = delete;

    // Reads the file into the tables and returns the number of record lines
    // that gave a record; 0 (never negative) for a null path or a file that
    // cannot be opened, the three defaults being null then. A second call
    // merges: service records present stay, client and timing records are
    // replaced, fixed services and subscriptions are appended, the defaults
    // are set again. Records belong to the manager; a pointer handed out
    // stays valid until its entry is replaced, and a dropped default is
    // kept, never freed.
    static int loadConf(const char* path);

    // Exact lookups; a miss logs an error each time.
    static std::shared_ptr<CServiceConfiguration> getConfig(unsigned short service, unsigned short instance);
    static CServiceClientConfiguration* getConfig(unsigned short service, unsigned short instance,
                                                  unsigned short client);
    // Appends (in key order) the service records of this service whose
    // instance, major and minor equal the arguments; _INSTANCEID_ANY_,
    // _VERSIONMAJOR_ANY_ and _VERSIONMINOR_ANY_ match every value.
    static void getConfigs(unsigned short service, unsigned short instance, unsigned char major, unsigned int minor,
                           std::vector<std::shared_ptr<CServiceConfiguration>>& out);
    // A miss logs an error and gives the default timing (null before loadConf).
    static SomeIPSD::COfferServiceTimingConfig* getOfferServiceTimingConfig(unsigned short service,
                                                                            unsigned short instance);
    static SomeIPSD::CFindServiceTimingConfig* getFindServiceTimingConfig(unsigned short service,
                                                                          unsigned short instance);
    static SomeIPSD::CSubscribeTimingConfig* getSubscribeTimingConfig(unsigned short service, unsigned short instance,
                                                                      unsigned short eventGroup);

    using FixedConfigs = std::vector<std::unique_ptr<CServiceConfiguration>>;
    using FixedSubscribes = std::vector<std::unique_ptr<CFixedSubscribe>>;
    static const FixedConfigs& getFixedConfigs() { return mFixedServiceConfigs; }
    static const std::map<uint32_t, FixedSubscribes>& getFixedSubscribes() { return mFixedSubscribes; }
    // The list of that instance, created empty when absent.
    static const FixedSubscribes& getFixedSubscribes(unsigned short service, unsigned short instance);

    // The line readers: text is the line behind its kind characters. A new
    // record, or null when the line does not parse (logged only for a null
    // text).
    static std::unique_ptr<CServiceConfiguration> loadShortServiceConfig(const char* text);
    static std::unique_ptr<CServiceConfiguration> loadLongServiceConfig(const char* text);
    static std::unique_ptr<CServiceClientConfiguration> loadClientConfig(const char* text);
    static std::unique_ptr<CFixedSubscribe> loadFixedSubscribe(const char* text);
    static std::unique_ptr<SomeIPSD::COfferServiceTimingConfig>
    loadOfferServiceTimingConfig(const char* text, unsigned short& service, unsigned short& instance);
    static std::unique_ptr<SomeIPSD::CFindServiceTimingConfig>
    loadFindServiceTimingConfig(const char* text, unsigned short& service, unsigned short& instance);
    static std::unique_ptr<SomeIPSD::CSubscribeTimingConfig> loadSubscribeTimingConfig(const char* text,
                                                                                       unsigned short& service,
                                                                                       unsigned short& instance,
                                                                                       unsigned short& eventGroup);

    // Keys: service << 16 | instance; service << 32 | instance << 16 | client
    // (or event group).
    static uint32_t key(unsigned short service, unsigned short instance)
    {
        return static_cast<uint32_t>(service) << 16 | instance;
    }
    static uint64_t key(unsigned short service, unsigned short instance, unsigned short third)
    {
        return static_cast<uint64_t>(service) << 32 | static_cast<uint64_t>(instance) << 16 | third;
    }

    // The tables (empty when the library loads).
    static std::map<uint32_t, std::shared_ptr<CServiceConfiguration>> mServiceConfigs;
    static std::map<uint64_t, std::unique_ptr<CServiceClientConfiguration>> mClientConfigs;
    static FixedConfigs mFixedServiceConfigs;
    static std::map<uint32_t, FixedSubscribes> mFixedSubscribes;
    static std::map<uint32_t, std::unique_ptr<SomeIPSD::COfferServiceTimingConfig>> mOfferServiceTimingConfigs;
    static std::map<uint32_t, std::unique_ptr<SomeIPSD::CFindServiceTimingConfig>> mFindServiceTimingConfigs;
    static std::map<uint64_t, std::unique_ptr<SomeIPSD::CSubscribeTimingConfig>> mSubscribeTimingConfigs;
    static std::unique_ptr<SomeIPSD::COfferServiceTimingConfig> mpDefaultOfferServiceTimingConfig;
    static std::unique_ptr<SomeIPSD::CFindServiceTimingConfig> mpDefaultFindServiceTimingConfig;
    static std::unique_ptr<SomeIPSD::CSubscribeTimingConfig> mpDefaultSubscribeTimingConfig;
    // Not touched by the file; hosts clear it to run without discovery.
    static bool useServiceDiscovery;

private:
    // Takes one record line (at most 255 characters); true when it gave a record.
    static bool loadLine(const char* line);
    // Stores a service record unless its instance has one; false for null.
    static bool addService(std::unique_ptr<CServiceConfiguration> c);
    // Keeps the defaults that loadConf drops, so pointers to them stay valid.
    static void retireDefaults();
};

} // namespace SomeIP
