#ifndef MOST_NETMGMT_IGNETSERVICESDIAGNOSIS_HPP
#define MOST_NETMGMT_IGNETSERVICESDIAGNOSIS_HPP

// The NetServices operations the MOST diagnostics ask for; the NetServices
// wrapper carries them out. Answers come back as NAL events.
#include <corekit/ZyTypes.hpp>

class IGNetServicesDiagnosis
{
public:
    virtual ~IGNetServicesDiagnosis() = default;

    // Answered by EVENT_VersionInfo.
    virtual void requestVersionInfo() = 0;
    virtual void resetCodingErrorCounter() = 0;
    // Answered by EVENT_MostCodingErrors.
    virtual void readCodingErrorCounter() = 0;
    virtual void requestNetOnFollowUp() = 0;
    // Modes 0 and 1 only.
    virtual void forwardNetServicesMode(tZyInt32 mode, int argument) = 0;
};

#endif
