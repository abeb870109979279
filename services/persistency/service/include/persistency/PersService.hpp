#ifndef PERSISTENCY_PERSSERVICE_HPP
#define PERSISTENCY_PERSSERVICE_HPP

// The root component of the Persistency program: it owns the service core.
#include <model/ZyComponent.hpp>
#include <model/ZyRootServiceStub.hpp>

#include <memory>

class CPersConfiguration;
class CPersServiceImpl;

class CPersService : public CZyComponent, public ZyApplication::CZyRootServiceStub
{
public:
    // Takes over the configuration.
    CPersService(CPersConfiguration* configuration, int argc, char const* const* argv,
                 std::uint32_t workerWatchdogLimit);
    ~CPersService() override;

    void bootApplication(CZyBootParameter const& parameter) override;
    void requestTerminate(CZyTerminateParameter const& parameter) override;

private:
    std::unique_ptr<CPersConfiguration> mConfiguration;
    std::unique_ptr<CPersServiceImpl> mImpl;
};

#endif
