// most's creator of the sub-system component: the program's own
// configuration.
#include <most_subsys/GMOSTSubSystemComponentCreator.hpp>

#include <most_config/GMostSubsystemConfig.hpp>

namespace mostsubsys
{
CZyComponent* createSubSystemComponent()
{
    // The program's configuration also has the IPC bridge loaded by its role.
    return createSubSystemComponent(new CGMostSubsystemConfig(CGMostSubsystemConfig::SProcessStart()), {});
}
} // namespace mostsubsys
