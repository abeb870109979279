// Components, their manifests and the default handlers of generated clients.
#include <model/ZyComponent.hpp>

#include <runtime/ZyThread.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyIODevice.hpp>
#include <corekit/ZyString.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <cstring>

CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_component_CZyComponentInfo_getMountPoint(
    "sys_orvex_comm_component_CZyComponentInfo", "getMountPoint");
CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_component_CZyComponentInfo_checkLogDevDeclaration(
    "sys_orvex_comm_component_CZyComponentInfo", "checkLogDevDeclaration");

namespace
{
// The thread check of the reference slot names components by manifest.
char const* nameOfReference(std::uint32_t reference)
{
    CZyComponentInfo const* const info = CZyComponentInfo::getComponentInfo(reference);
    return info == CZyComponentInfo::getNull() ? nullptr : info->getName();
}

struct SInstallNameHook
{
    SInstallNameHook() { CZyComponentReferenceSingleton::spNameFunc = &nameOfReference; }
} const sInstallNameHook;

template <class M, class K> typename M::Entry const* lookup(M const& map, K const& key)
{
    int const pos = map.find(key);
    return pos < 0 ? nullptr : &map[static_cast<std::size_t>(pos)];
}
} // namespace

// ---- component ----

CZyComponent::CZyComponent()
    : mpConfigurationDestructor(&defaultConfigurationDestructor),
      mpArrayConfigurationDestructor(&defaultArrayConfigurationDestructor), mpConfiguration(nullptr),
      mpArrayConfiguration(nullptr)
{
}

CZyComponent::~CZyComponent()
{
    mpConfiguration = nullptr;
    mpArrayConfiguration = nullptr;
}

bool CZyComponent::setUp()
{
    CZyComponentReferenceSingleton::setComponentReference(0xFFFF0000u | CZyThread::currentContextID());
    CZyIODevice::spDeviceIO2MountPointFunc = &CZyComponent::getMountPoint;
    return true;
}

std::uint32_t CZyComponent::getCurrentComponentReference()
{
    return CZyComponentReferenceSingleton::getComponentReference();
}

char const* CZyComponent::getMountPoint(char const* identifier)
{
    return CZyComponentInfo::getCurrent()->getMountPoint(identifier);
}

// ---- component info ----

int SZyTextCompare::operator()(char const* a, char const* b) const
{
    if (a == nullptr || b == nullptr)
    {
        doAssert(__LINE__, "CZyComponentInfo", "null text as key");
        std::uintptr_t const x = reinterpret_cast<std::uintptr_t>(a);
        std::uintptr_t const y = reinterpret_cast<std::uintptr_t>(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    return std::strcmp(a, b);
}

CZyComponentInfo::tInfoMap const* CZyComponentInfo::spMap = nullptr;
CZyComponentInfo const CZyComponentInfo::sNoComponentInfoAvailable("NoComponentInfoAvailable");
CZyComponentInfo::tTextMap CZyComponentInfo::sCompositeMappings;
std::uint32_t CZyComponentInfo::mApplicationID = 0;

CZyComponentInfo::CZyComponentInfo(char const* name) : mpName(name) {}

bool CZyComponentInfo::registerThreadIndex(unsigned int index, char const* threadName)
{
    return mThreadIndices.insert(threadName, index);
}

bool CZyComponentInfo::addWorkerThreadNameMapping(char const* logical, char const* real)
{
    return mWorkerThreadNames.insert(logical, real);
}

bool CZyComponentInfo::addComponentMapping(char const* role, char const* mappedRole)
{
    return mComponentMappings.insert(role, mappedRole);
}

bool CZyComponentInfo::addMountPointForIdentifier(char const* identifier, char const* mountPoint)
{
    return mMountPoints.insert(identifier, mountPoint);
}

bool CZyComponentInfo::addLogDevMapping(unsigned int from, unsigned int to)
{
    return mLogDevMappings.insert(from, to);
}

bool CZyComponentInfo::addMOSTDeviceMapping(unsigned int from, unsigned int to)
{
    return mMOSTDeviceMappings.insert(from, to);
}

bool CZyComponentInfo::addCompositeMapping(char const* composite, char const* component)
{
    return sCompositeMappings.insert(composite, component);
}

void CZyComponentInfo::registerDeclaredLogDev(unsigned int device)
{
    mDeclaredLogDevs.push_back(device);
}

void CZyComponentInfo::addAllowedRegistryEntryIndex(unsigned int index)
{
    mAllowedRegistryEntries.push_back(index);
}

int CZyComponentInfo::getThreadIndex(char const* threadName) const
{
    tTextIndexMap::Entry const* const e = lookup(mThreadIndices, threadName);
    return e != nullptr ? static_cast<int>(e->second) : -1;
}

char const* CZyComponentInfo::getMappedComponentName(char const* role) const
{
    tTextMap::Entry const* const e = lookup(mComponentMappings, role);
    return e != nullptr ? e->second : role;
}

char const* CZyComponentInfo::getMappedWorkerThreadName(char const* logical) const
{
    tTextMap::Entry const* const e = lookup(mWorkerThreadNames, logical);
    return e != nullptr ? e->second : logical;
}

unsigned int CZyComponentInfo::getMappedLogDev(unsigned int device) const
{
    tNumberMap::Entry const* const e = lookup(mLogDevMappings, device);
    return e != nullptr ? e->second : device;
}

unsigned int CZyComponentInfo::getMappedMOSTDevice(unsigned int device) const
{
    tNumberMap::Entry const* const e = lookup(mMOSTDeviceMappings, device);
    return e != nullptr ? e->second : device;
}

char const* CZyComponentInfo::getMountPoint(char const* identifier) const
{
    tTextMap::Entry const* const e = lookup(mMountPoints, identifier);
    if (e != nullptr)
    {
        return e->second;
    }
    CZyTraceScope const trace(gsTraceServerScopeDef_sys_orvex_comm_component_CZyComponentInfo_getMountPoint);
    if (identifier != nullptr && std::strncmp(identifier, "/dev/rq5trace/", 14) != 0)
    {
        trace.sendFormattedWarning("No mountpoint %s defined in manifest of component %s", identifier,
                                   getCurrent()->getName());
    }
    return identifier;
}

bool CZyComponentInfo::isRegistryAccessRejected(int index) const
{
    return index < 0 || mAllowedRegistryEntries.find(static_cast<unsigned int>(index)) < 0;
}

CZyComponentInfo const* CZyComponentInfo::getComponentInfo(unsigned int const& reference)
{
    if (spMap == nullptr)
    {
        return getNull();
    }
    tInfoMap::Entry const* const e = lookup(*spMap, reference);
    return e != nullptr && e->second != nullptr ? e->second : getNull();
}

CZyComponentInfo const* CZyComponentInfo::getCurrent()
{
    return getComponentInfo(CZyComponent::getCurrentComponentReference());
}

char const* CZyComponentInfo::getSubComponentName(char const* parent, char const* child)
{
    if (sCompositeMappings.empty())
    {
        return parent;
    }
    TZyFormatString<256u> const composite("%s.%s", parent, child);
    tTextMap::Entry const* const e = lookup(sCompositeMappings, composite.getBuffer());
    return e != nullptr ? e->second : parent;
}

bool CZyComponentInfo::checkLogDevDeclaration(unsigned int device)
{
    CZyComponentInfo const* const info = getCurrent();
    if (info->mDeclaredLogDevs.find(device) >= 0)
    {
        return true;
    }
    CZyTraceScope const trace(gsTraceServerScopeDef_sys_orvex_comm_component_CZyComponentInfo_checkLogDevDeclaration);
    trace.sendFormattedError("May not access 0x%.2x from component %s , id 0x%.8x", device, info->getName(),
                             CZyComponent::getCurrentComponentReference());
    return false;
}

// ---- client base ----

#define ZY_CLIENT_NOT_IMPLEMENTED(format, number)                                                                      \
    do                                                                                                                 \
    {                                                                                                                  \
        TZyFormatString<256u> const text(format, className != nullptr ? className : "", static_cast<int>(number));     \
        doAssert(__LINE__, "CZyClientBase", text.getBuffer());                                                         \
    } while (false)

void CZyClientBase::onUpdateNotImplemented(char const* className, unsigned int id)
{
    ZY_CLIENT_NOT_IMPLEMENTED("%s::onXYZUpdate not implemented for attribute id ZyServices::ATTRIBUTE_ID_FIRST+%d",
                              id + 0x40000000u);
}

void CZyClientBase::responseInvalidNotImplemented(char const* className, unsigned int id)
{
    ZY_CLIENT_NOT_IMPLEMENTED(
        "%s::responseInvalid not implemented, response id ZyServices::RESPONSE_ID_FIRST+%d failed", id + 0x80000000u);
}

void CZyClientBase::responseNotImplemented(char const* className, unsigned int id)
{
    ZY_CLIENT_NOT_IMPLEMENTED("%s::responseXYZ not implemented for response id ZyServices::RESPONSE_ID_FIRST+%d",
                              id + 0x80000000u);
}

void CZyClientBase::requestFailedNotImplemented(char const* className, unsigned int id)
{
    ZY_CLIENT_NOT_IMPLEMENTED("%s::requestXYZFailed not implemented for request id ZyServices::REQUEST_ID_FIRST+%d",
                              id);
}
