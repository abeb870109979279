#ifndef NAMEREGISTRY_CONFIGFILE_HPP
#define NAMEREGISTRY_CONFIGFILE_HPP

// What the configuration file says: local, global and forwarded interface
// names, the IPC channel pool, IP redirects and further registry ids.
#include <corekit/ZyMap.hpp>
#include <corekit/ZySortedVector.hpp>
#include <corekit/ZyString.hpp>
#include <corekit/ZyVector.hpp>

#include <cstdint>

class ConfigFile
{
public:
    typedef TZySortedVector<CZyString> NameSet;
    typedef TZyVector<std::uint32_t> IdVector;

    static const char* const kDefaultPath;

    ConfigFile();

    // Reads the file at path (the default path when empty); a missing file
    // leaves the tables empty and is logged only when a path was given.
    void load(const char* path);

    const NameSet& localNames() const { return mLocalNames; }
    const NameSet& localPatterns() const { return mLocalPatterns; }
    const NameSet& globalNames() const { return mGlobalNames; }
    const NameSet& forwardNames() const { return mForwardNames; }
    const TZySortedVector<std::uint16_t>& ipcChannels() const { return mIpcChannels; }
    const TZyMap<std::uint32_t, std::uint32_t>& ipRedirects() const { return mIpRedirects; }
    const TZyMap<std::uint32_t, IdVector>& masterExtendedIds() const { return mMasterExtendedIds; }

    bool treeMode() const { return mTreeMode; }
    void setTreeMode(bool on) { mTreeMode = on; }

    // The configuration's tests (see the registry core).
    bool isLocal(const char* name) const;
    bool isForwarded(const char* name) const;
    // The redirect target of an IPv4 address (host order), or the address.
    std::uint32_t redirect(std::uint32_t address) const;
    // The further ids of a registry id; null when none are listed.
    const IdVector* extendedIdsOf(std::uint32_t registryId) const;

    // IPC channel pool: the highest free number, -1 when none is left.
    int takeIpcChannel();
    void giveBackIpcChannel(std::uint16_t channel);

private:
    void handleEntry(int section, char* line);

    NameSet mLocalNames;
    NameSet mLocalPatterns;
    NameSet mGlobalNames;
    NameSet mForwardNames;
    bool mTreeMode;
    TZySortedVector<std::uint16_t> mIpcChannels;
    TZyMap<std::uint32_t, std::uint32_t> mIpRedirects;
    TZyMap<std::uint32_t, IdVector> mMasterExtendedIds;
};

#endif
