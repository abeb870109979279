#ifndef SQLSTORED_ZYROOTSERVICEIMPL_HPP
#define SQLSTORED_ZYROOTSERVICEIMPL_HPP

// The root component "OnOff" of sqlstored: the boot request reads the
// command line into the start-up settings before any client request can
// reach the service thread.
#include <model/ZyComponent.hpp>
#include <model/ZyRootServiceStub.hpp>

class CZyRootServiceImpl : public CZyComponent, public ZyApplication::CZyRootServiceStub
{
public:
    // withConnect: the command line has the server build's "--connect".
    explicit CZyRootServiceImpl(bool withConnect = false);
    ~CZyRootServiceImpl() override;

    void bootApplication(CZyBootParameter const& parameter) override;

    // The process's own command line into DmsStartup::settings().
    static bool parseCommandLine(bool withConnect = false);

private:
    bool mWithConnect;
};

#endif
