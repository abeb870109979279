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
// Bounds the calling thread's next kernel wait in states
// (PLAT_NTO_TIMEOUT_RECEIVE, _SEND, _REPLY) by timeout_ms times the time
// factor, for a wait on another thread or process that only a failure makes
// that long: the wait then fails with ETIMEDOUT instead of hanging the test.
void boundNextWait(unsigned states, int timeout_ms = 10000);

} // namespace test
} // namespace plat
