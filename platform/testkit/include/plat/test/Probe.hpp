// Test kit: states of this process's channels that no platform call shows,
// so that a test waits for them instead of sleeping.
#pragma once

#include <functional>

namespace plat
{
namespace test
{

// Messages (not pulses) queued on chid; -1 when there is no such channel.
int queuedMessages(int chid);
// Threads of this process blocked in a receive on chid; -1 when none such channel.
int blockedReceivers(int chid);
// Links of chid whose shared slot holds a message no receiver took yet; -1
// when there is no such channel.
int slotMessages(int chid);
// Polls condition until it holds or timeout_ms passed; whether it held.
bool waitUntil(const std::function<bool()>& condition, int timeout_ms = 10000);

} // namespace test
} // namespace plat
