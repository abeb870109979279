// most-server-host's configuration: the test programs' configuration with
// --set, and the role and persistency options of the host's command line.
#pragma once

#include <most_testconfig/TestConfig.hpp>

namespace mostserverhost
{
class CHostConfig : public mosttestconfig::CTestConfig
{
public:
    CHostConfig();
};
} // namespace mostserverhost
