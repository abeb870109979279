#ifndef VERSIONS_ZYDSIADMINEVENT_HPP
#define VERSIONS_ZYDSIADMINEVENT_HPP

// The receive thread's word to the administrator's thread: the interfaces
// that match the session's pattern changed.
#include <runtime/ZyEvent.hpp>
#include <runtime/ZyEventConsumer.hpp>

#include <cstdint>

class CZyDSIAdminEvent;

class IZyDSIAdminEventConsumer : public IZyEventConsumer
{
public:
    virtual void processEvent(CZyDSIAdminEvent const& event) = 0;
};

class CZyDSIAdminEvent : public CZyInternalEvent
{
public:
    explicit CZyDSIAdminEvent(std::uint32_t session) : mSession(session) {}

    void* castToPtr(CZyClassID const& id) override;
    void dispatchSelf(CZyDispatcher& dispatcher) const override;
    std::uint32_t getSession() const { return mSession; }

    static CZyClassID const sClassID;

private:
    static void deliver(CZyEvent const& event, IZyEventConsumer& consumer);
    std::uint32_t mSession;
};

#endif
