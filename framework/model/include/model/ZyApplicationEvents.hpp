#ifndef MODEL_ZYAPPLICATIONEVENTS_HPP
#define MODEL_ZYAPPLICATIONEVENTS_HPP

// What reaches the root component from outside its components: terminate
// requests (signals) and error notifications (watchdog warnings, thread
// terminations, dead children), with the serialisers that carry them and
// the boot request between the processes of one application.
#include <runtime/ZyEvent.hpp>
#include <runtime/ZyEventConsumer.hpp>

#include <cstdint>

class CZyBootRequestEvent;

class CZyTerminateParameter
{
public:
    enum Reason
    {
        POWER_FAIL = 0,
        TERMINATE_REQUEST = 1,
        INTERRUPT = 2
    };

    explicit CZyTerminateParameter(std::uint32_t reason = TERMINATE_REQUEST) : mReason(reason) {}
    std::uint32_t getReason() const { return mReason; }

    friend IZyOStream& operator<<(IZyOStream& stream, CZyTerminateParameter const& parameter);
    friend IZyIStream const& operator>>(IZyIStream const& stream, CZyTerminateParameter& parameter);

private:
    std::uint32_t mReason;
};

class CZyTerminateRequestEvent;
class CZyErrorNotificationEvent;

class IZyTerminateRequestEventConsumer : public IZyEventConsumer
{
public:
    virtual void processEvent(CZyTerminateRequestEvent const& event) = 0;
};

class IZyErrorNotificationEventConsumer : public IZyEventConsumer
{
public:
    virtual void processEvent(CZyErrorNotificationEvent const& event) = 0;
};

class CZyTerminateRequestEvent : public CZyIPCEvent
{
public:
    CZyTerminateRequestEvent(unsigned short targetContextId, std::uint32_t reason);
    explicit CZyTerminateRequestEvent(IZyIStream const& stream);
    static CZyTerminateRequestEvent* createEvent(IZyIStream const& stream);

    void* castToPtr(CZyClassID const& id) override;
    bool send() override;
    void dispatchSelf(CZyDispatcher& dispatcher) const override;
    unsigned short getTargetContextID() const override { return mTargetContextId; }
    CZyClassID const& getClassID() const override { return sClassID; }
    void writeToStream(IZyOStream& stream, bool withEventInfo = true) const;
    void readFromStream(IZyIStream const& stream);

    CZyTerminateParameter const& getParameter() const { return mParameter; }

    static bool addListener(IZyTerminateRequestEventConsumer& consumer);
    static bool removeListener(IZyTerminateRequestEventConsumer const& consumer);
    static void deliverFunc(CZyEvent const& event, IZyEventConsumer& consumer);
    static CZyClassID const sClassID;

private:
    unsigned short mTargetContextId;
    CZyTerminateParameter mParameter;
};

class CZyErrorNotificationEvent : public CZyIPCEvent
{
public:
    enum ErrorCode
    {
        CHILD_PROCESS_DIED = 0,
        THREAD_TERMINATED = 1,
        WATCHDOG_WARNING = 2
    };

    // Argument: a context id in its low 16 bits (codes 1 and 2) or a pid.
    CZyErrorNotificationEvent(unsigned short targetContextId, std::uint32_t errorCode, std::uint32_t argument);
    explicit CZyErrorNotificationEvent(IZyIStream const& stream);
    static CZyErrorNotificationEvent* createEvent(IZyIStream const& stream);

    void* castToPtr(CZyClassID const& id) override;
    bool send() override;
    void dispatchSelf(CZyDispatcher& dispatcher) const override;
    unsigned short getTargetContextID() const override { return mTargetContextId; }
    CZyClassID const& getClassID() const override { return sClassID; }
    // The IPC-event part, then 12 bytes: target, 2 zero bytes, code, argument.
    void writeToStream(IZyOStream& stream, bool withEventInfo = true) const;
    void readFromStream(IZyIStream const& stream);

    std::uint32_t getErrorCode() const { return mErrorCode; }
    std::uint32_t getArgument() const { return mArgument; }

    static bool addListener(IZyErrorNotificationEventConsumer& consumer);
    static bool removeListener(IZyErrorNotificationEventConsumer const& consumer);
    static void deliverFunc(CZyEvent const& event, IZyEventConsumer& consumer);
    static CZyClassID const sClassID;

private:
    unsigned short mTargetContextId;
    std::uint32_t mErrorCode;
    std::uint32_t mArgument;
};

namespace ZyApplicationEvents
{
// Each checks the event's class and asserts for another class.
void serializeTerminateRequestEvent(IZyOStream& stream, CZyIPCEvent const& event);
void serializeBootRequestEvent(IZyOStream& stream, CZyIPCEvent const& event);
void serializeErrorNotificationEvent(IZyOStream& stream, CZyIPCEvent const& event);
CZyIPCEvent* deserializeTerminateRequestEvent(IZyIStream const& stream);
CZyIPCEvent* deserializeBootRequestEvent(IZyIStream const& stream);
CZyIPCEvent* deserializeErrorNotificationEvent(IZyIStream const& stream);
} // namespace ZyApplicationEvents

#endif
