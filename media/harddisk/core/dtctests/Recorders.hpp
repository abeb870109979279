// Recording implementations of the service-interface manager's loop, stop
// and DTC-list publication.
#pragma once

#include <hddmgr_testkit/CallLog.hpp>

namespace dtcrec
{

struct SRecorder : hddmgr_test::SCallLog
{
    bool stopped = false;
    int stopCode = 0;
    bool signalsBlocked = false;

    void reset();
};

SRecorder& rec();

} // namespace dtcrec
