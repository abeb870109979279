// most-testconfig's creator of the sub-system component: most's
// configuration with the answers of --set.
#include <most_subsys/GMOSTSubSystemComponentCreator.hpp>
#include <most_testconfig/TestConfig.hpp>

#include <model/ZyApplication.hpp>

namespace mostsubsys
{
CZyComponent* createSubSystemComponent()
{
    mosttestconfig::CTestConfig* const config = new mosttestconfig::CTestConfig(CGMostSubsystemConfig::SProcessStart());
    bool const valid = config->isValid();
    CZyComponent* const component = createSubSystemComponent(config, {});
    // The component is still built, as for a bad option of most's own; the
    // process then ends in order.
    if (!valid)
        ZyApplication::shutdown(2);
    return component;
}
} // namespace mostsubsys
