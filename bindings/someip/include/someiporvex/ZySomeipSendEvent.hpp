#ifndef SOMEIPORVEX_ZYSOMEIPSENDEVENT_HPP
#define SOMEIPORVEX_ZYSOMEIPSENDEVENT_HPP

// Carries a pulse command from wherever the host creates it (typically the
// SOME/IP thread) to the consumers registered in a framework thread; their
// processEvent runs in that thread.
#include <runtime/ZyTypedEvent.hpp>

#include <cstdint>

class CZySomeipSendEvent;

class IZySomeipSendConsumer : public IZyTypedEventConsumer<CZySomeipSendEvent>
{
public:
    ~IZySomeipSendConsumer() override = default;
};

class CZySomeipSendEvent : public TZyTypedEvent<CZySomeipSendEvent>
{
public:
    struct PulseCmd
    {
        std::uint32_t value;
    };

    explicit CZySomeipSendEvent(PulseCmd cmd) : mCmd(cmd) {}
    ~CZySomeipSendEvent() override = default;

    PulseCmd getPulseCmd() const { return mCmd; }

    static CZyClassID const sClassID;

private:
    PulseCmd mCmd;
};

#endif
