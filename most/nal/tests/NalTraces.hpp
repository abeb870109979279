// Traces of the NAL in a test process: errors and warnings reach the node's
// system log, where the tests look for them.
#pragma once

#include <tapclient/ZyTraceHelper.hpp>
#include <tapclient/ZyTraceScopeManager.hpp>

inline void enableNalTraces()
{
    CZyTraceHelper::getInstance();
    CZyTraceScopeManager::getInstance()->setSilent(false);
}
