#ifndef MODEL_ZYCOMPONENT_HPP
#define MODEL_ZYCOMPONENT_HPP

// The base of every component, its manifest (component info) and the base of
// generated clients.
#include <runtime/ZyComponentReference.hpp>

#include <corekit/ZyMap.hpp>
#include <corekit/ZyVector.hpp>

#include <cstdint>

class CZyComponent
{
public:
    typedef void (*tConfigurationDestructor)(void*);
    typedef void (*tArrayConfigurationDestructor)(void**);
    // The per-thread slot of the running component's reference.
    typedef ::CZyComponentReferenceSingleton CZyComponentReferenceSingleton;

    CZyComponent();
    virtual ~CZyComponent();

    // The calling thread runs no component: reference 0xFFFF0000 | context id.
    static bool setUp();
    static std::uint32_t getCurrentComponentReference();
    static char const* getMountPoint(char const* identifier);
    static void defaultConfigurationDestructor(void*) {}
    static void defaultArrayConfigurationDestructor(void**) {}

    tConfigurationDestructor mpConfigurationDestructor;
    tArrayConfigurationDestructor mpArrayConfigurationDestructor;
    void* mpConfiguration;
    void** mpArrayConfiguration;

private:
    CZyComponent(CZyComponent const&) = delete;
    CZyComponent& operator=(CZyComponent const&) = delete;
};

// Orders texts by strcmp; a null text is an assertion and compares as a number.
struct SZyTextCompare
{
    int operator()(char const* a, char const* b) const;
};

class CZyComponentInfo
{
public:
    typedef TZyMap<char const*, char const*, SZyTextCompare> tTextMap;
    typedef TZyMap<char const*, unsigned int, SZyTextCompare> tTextIndexMap;
    typedef TZyMap<unsigned int, unsigned int> tNumberMap;
    typedef TZyMap<unsigned int, CZyComponentInfo const*> tInfoMap;

    explicit CZyComponentInfo(char const* name);

    // Builders: an existing key keeps its value and the call returns false.
    bool registerThreadIndex(unsigned int index, char const* threadName);
    bool addWorkerThreadNameMapping(char const* logical, char const* real);
    bool addComponentMapping(char const* role, char const* mappedRole);
    bool addMountPointForIdentifier(char const* identifier, char const* mountPoint);
    bool addLogDevMapping(unsigned int from, unsigned int to);
    bool addMOSTDeviceMapping(unsigned int from, unsigned int to);
    static bool addCompositeMapping(char const* composite, char const* component);
    void registerDeclaredLogDev(unsigned int device);
    void addAllowedRegistryEntryIndex(unsigned int index);

    char const* getName() const { return mpName; }
    int getThreadIndex(char const* threadName) const;
    char const* getMappedComponentName(char const* role) const;
    char const* getMappedWorkerThreadName(char const* logical) const;
    unsigned int getMappedLogDev(unsigned int device) const;
    unsigned int getMappedMOSTDevice(unsigned int device) const;
    char const* getMountPoint(char const* identifier) const;
    bool isRegistryAccessRejected(int index) const;

    // Never null: the null info when there is none.
    static CZyComponentInfo const* getComponentInfo(unsigned int const& reference);
    static CZyComponentInfo const* getNull() { return &sNoComponentInfoAvailable; }
    static CZyComponentInfo const* getCurrent();
    static char const* getSubComponentName(char const* parent, char const* child);
    static bool checkLogDevDeclaration(unsigned int device);

    // Built by the program's generated start-up before any component runs.
    static tInfoMap const* spMap;
    static CZyComponentInfo const sNoComponentInfoAvailable;
    static tTextMap sCompositeMappings;
    static std::uint32_t mApplicationID;

private:
    char const* mpName;
    tTextMap mComponentMappings;
    tTextMap mMountPoints;
    tNumberMap mLogDevMappings;
    tNumberMap mMOSTDeviceMappings;
    tTextIndexMap mThreadIndices;
    tTextMap mWorkerThreadNames;
    TZyVector<unsigned int> mAllowedRegistryEntries;
    TZyVector<unsigned int> mDeclaredLogDevs;
};

class CZyClientBase
{
public:
    virtual ~CZyClientBase() {}

    static void onUpdateNotImplemented(char const* className, unsigned int id);
    static void responseInvalidNotImplemented(char const* className, unsigned int id);
    static void responseNotImplemented(char const* className, unsigned int id);
    static void requestFailedNotImplemented(char const* className, unsigned int id);
};

#endif
