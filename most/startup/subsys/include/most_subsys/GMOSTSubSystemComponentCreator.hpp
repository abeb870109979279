// The component creator of "MOSTSubSystem".
#pragma once

#include <most/GQNXNal.hpp>

#include <functional>

class CGMostSubsystemConfig;
class CZyComponent;

namespace mostsubsys
{
// The creator of slot 3, "MOSTSubSystem": each program that runs the
// sub-system defines it with its own configuration.
CZyComponent* createSubSystemComponent();
// The sub-system component over a configuration of the caller's making,
// which the component takes over and deletes with itself; adjustNal as for
// the component.
CZyComponent* createSubSystemComponent(CGMostSubsystemConfig* configuration,
                                       std::function<void(CGQNXNalConfig&)> const& adjustNal);
} // namespace mostsubsys
