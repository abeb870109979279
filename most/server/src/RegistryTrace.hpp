#ifndef MOST_REGISTRY_SRC_REGISTRYTRACE_HPP
#define MOST_REGISTRY_SRC_REGISTRYTRACE_HPP

// The trace points of the registry provider, shared by its two sources.
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

namespace RegistryTrace
{
extern CZyTraceScopeDef sRegisterFBlockKeys;
extern CZyTraceScopeDef sValidate;
extern CZyTraceScopeDef sSetSubnetCommunicationState;
extern CZyTraceScopeDef sDestroyConflictingEntry;
extern CZyTraceScopeDef sRegisterSubnet;
extern CZyTraceScopeDef sRegisterMostDevice;
extern CZyTraceScopeDef sUpdateValidSubnets;
extern CZyTraceScopeDef sSetSubnetID;
extern CZyTraceScopeDef sInvalidateService;
} // namespace RegistryTrace

#endif
