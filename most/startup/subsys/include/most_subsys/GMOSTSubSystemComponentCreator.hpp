// The component creator of "MOSTSubSystem".
#pragma once

#include <most/GQNXNal.hpp>

#include <functional>

class CGMostSubsystemConfig;
class CZyComponent;

namespace mostsubsys
{
// The sub-system component with the program's sub-system configuration,
// which the component owns and deletes with itself.
CZyComponent* createSubSystemComponent();
// The same over a configuration of the caller's making (a derived one),
// which the component takes over; adjustNal as for the component.
CZyComponent* createSubSystemComponent(CGMostSubsystemConfig* configuration,
                                       std::function<void(CGQNXNalConfig&)> const& adjustNal);
} // namespace mostsubsys
