/*
 * Gathers pulse sources on one kernel channel and passes an arriving pulse to the handler
 * registered with its source. A connection must be attached to the channel before sources are
 * registered through it, because add() gives a source the connection id together with a running
 * code. process() polls the sources first and waits in a receive only when none had work, then
 * maps the received code back to its entry through findEntry(). The ownership flag of an entry
 * decides whether close() and removeHandler() delete the source or just detach it.
 */
#include <most/GQNXChannel.hpp>

#include "NalTrace.hpp"

#include <corekit/ZyAssert.hpp>

#include <cerrno>
#include <cstring>
#include <ctime>

using nal_trace::sChannel;

namespace
{
const uint64_t kReceiveTimeoutNs = 2000000000ull;
}

CGQNXChannel::CGQNXChannel(bool timeoutFlag) : mTimeout(timeoutFlag)
{
    mSources.reserve(15);
    PLAT_SIGEV_UNBLOCK_INIT(&mUnblock);
}

void CGQNXChannel::create()
{
    mId = plat_channel_create(PLAT_NTO_CHF_FIXED_PRIORITY);
    ZY_CHEAP_ASSERT(mId != -1);
}

void CGQNXChannel::close()
{
    for (Entry& e : mSources)
    {
        e.source->detach();
        if (e.owned)
            delete e.source;
    }
    mSources.clear();
    if (mId != -1)
        plat_channel_destroy(mId);
    mId = -1;
}

void CGQNXChannel::add(int coid, CGQNXPulse* source, IGQNXPulseHandler* handler, bool owned)
{
    // The code comes from a counter, not from the position, so the two can drift apart once an
    // entry has been removed.
    source->setConnection(coid, mCounter++);
    mSources.push_back(Entry{source, handler, owned});
}

int CGQNXChannel::findEntry(int code) const
{
    // Codes travel as signed bytes: compare in that form.
    const signed char c = static_cast<signed char>(code);
    if (c >= 0 && size_t(c) < mSources.size() && static_cast<signed char>(mSources[size_t(c)].source->getCode()) == c)
        return c;
    // Covers shifted entries and codes above 127: 200 is -56 on both sides, fails the test for c
    // >= 0 above and is found here.
    for (size_t i = 0; i < mSources.size(); ++i)
        if (static_cast<signed char>(mSources[i].source->getCode()) == c)
            return int(i);
    return -1;
}

CGQNXPulse* CGQNXChannel::find(int code) const
{
    int i = findEntry(code);
    ZY_CHEAP_ASSERT(i >= 0);
    return i >= 0 ? mSources[size_t(i)].source : nullptr;
}

void CGQNXChannel::removeHandler(IGQNXPulseHandler* handler)
{
    for (size_t i = 0; i < mSources.size();)
    {
        // A copy, as the entry is erased below; i then stays, because the next entry moves into
        // this slot.
        Entry e = mSources[i];
        if (e.handler != handler)
        {
            ++i;
            continue;
        }
        e.source->detach();
        if (e.owned)
            delete e.source;
        mSources.erase(mSources.begin() + long(i));
    }
}

void CGQNXChannel::process()
{
    bool handled = false;
    // By index: a handler may register further sources.
    for (size_t i = 0; i < mSources.size(); ++i)
        if (mSources[i].source->poll() == 0)
        {
            handled = true;
            mSources[i].handler->onPulse(*mSources[i].source);
        }
    if (handled)
        return;
    // The timeout applies to the next blocking kernel call only, so nothing may come between this
    // and the receive.
    if (mTimeout)
        plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_RECEIVE, &mUnblock, &kReceiveTimeoutNs, nullptr);
    plat_pulse pulse;
    if (plat_msg_receive_pulse(mId, &pulse, sizeof pulse, nullptr) == -1)
    {
        if (errno != ETIMEDOUT)
            CZyTraceScope(sChannel).sendFormattedError("CGQNXConnection::process - 'MsgReceivePulse' error ('%s')",
                                                       strerror(errno));
        return;
    }
    int i = findEntry(pulse.code);
    if (i < 0)
        return;
    // A copy, since a handler that registers sources may make the vector reallocate.
    Entry e = mSources[size_t(i)];
    e.handler->onPulse(*e.source);
    e.source->afterDelivery();
}

void CGQNXConnection::attach(CGQNXChannel& channel)
{
    mId = plat_connect_attach(0, 0, channel.getId(), PLAT_NTO_SIDE_CHANNEL, 0);
    ZY_CHEAP_ASSERT(mId != -1);
    mChannel = &channel;
}

void CGQNXConnection::detach()
{
    if (mId == -1)
        return;
    plat_connect_detach(mId);
    mId = -1;
}

void CGQNXConnection::registerSource(CGQNXPulse* source, IGQNXPulseHandler* handler, bool owned)
{
    if (!ZY_CHEAP_ASSERT(mId != -1 && mChannel))
        return;
    mChannel->add(mId, source, handler, owned);
}

void CGQNXConnection::removeHandler(IGQNXPulseHandler* handler)
{
    if (!ZY_CHEAP_ASSERT(mId != -1 && mChannel))
        return;
    mChannel->removeHandler(handler);
}
