#ifndef PERSISTENCY_PERSSTORAGECONFIG_HPP
#define PERSISTENCY_PERSSTORAGECONFIG_HPP

// What the storage layer needs of the service configuration.
#include <corekit/ZyPath.hpp>
#include <corekit/ZyString.hpp>

struct CPersStorageConfig
{
    // The two storage areas.
    CZyPath earlyPath;
    CZyPath normalPath;
    // Time-out of every file operation in ms, negative for none.
    int fileTimeoutMs = -1;
    // Retries of a failed write and the wait between them.
    int writeRetries = 0;
    int retryWaitMs = 0;
    // The path whose file system a flush commits.
    CZyPath commitPath;
};

// A client's identity: its application and interface names.
struct SPersClientKey
{
    CZyString application;
    CZyString interfaceName;

    bool operator==(SPersClientKey const& o) const
    {
        return application == o.application && interfaceName == o.interfaceName;
    }
    bool operator!=(SPersClientKey const& o) const { return !(*this == o); }
};

#endif
