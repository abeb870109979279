#ifndef SQLSTORED_DMSENGINEERING_HPP
#define SQLSTORED_DMSENGINEERING_HPP

// The role's page of the engineering menu: each time the engineering
// service connects, the SQLite version is read on the worker and registered
// as the static view "/sys/data/dms". A disconnect is ignored; the next
// connect registers the view again.
#include <interfaces/DSYSEngineeringAppClientBase.hpp>

#include <sqlstore_values/DmsResult.hpp>

#include <functional>

class CDmsEngineering : public CDSYSEngineeringAppClientBase
{
public:
    // readVersion queues the job whose outcome is handed to versionRead.
    CDmsEngineering(char const* role, std::function<void()> readVersion);

    void componentConnected(CZyProxyBase& proxy) override;
    void componentDisconnected(CZyProxyBase& proxy) override;
    void versionRead(CDmsResult const& result, CZyString const& version);

    // View 101 with one text field (100, "SQLite version") holding version.
    static DSYSEngineeringTypes::View versionView(CZyString const& version);

private:
    std::function<void()> mReadVersion;
};

#endif
