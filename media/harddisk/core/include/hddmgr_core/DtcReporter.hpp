// The error-memory reporter of the trouble codes. Declares the reports the
// start-up watch makes and the DTC access lock.
#pragma once

namespace NHddMgrGeneral
{

class CDtcReporter
{
public:
    void reportCriticalTemp();
    void reportNonCriticalTemp();
    void reportEIDEAccessOk();
    void lockDtcAccess();
    void unlockDtcAccess();
};

} // namespace NHddMgrGeneral
