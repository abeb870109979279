// The monitor of the drive's environment. Declares the timer events it takes
// from the environment multiplexer.
#pragma once

#include <hddmgr_core/EventConsumer.hpp>

namespace NHddMgrGeneral
{

class CMonitor
{
public:
    void processEvent(const SEventData& data);
};

} // namespace NHddMgrGeneral
