// Standard input's lines as events to a component's thread.
#include <startup/ZyStdinCommands.hpp>

#include <model/ZyApplication.hpp>
#include <runtime/ZyApplicationManager.hpp>
#include <runtime/ZyEvent.hpp>

#include <corekit/ZySyslog.hpp>

#include <iostream>
#include <thread>

namespace
{
class CLineEvent : public CZyInternalEvent
{
public:
    explicit CLineEvent(std::string line) : mLine(std::move(line)) {}
    void dispatchSelf(CZyDispatcher& dispatcher) const override { deliverEvent(dispatcher, sClassID, &deliver); }
    static void deliver(CZyEvent const& event, IZyEventConsumer& consumer)
    {
        static_cast<IZyStdinCommandConsumer&>(consumer).command(static_cast<CLineEvent const&>(event).mLine);
    }

private:
    std::string mLine;
};

void startReader(void* argument)
{
    std::atomic<IZyStdinCommandConsumer*>* const target = static_cast<std::atomic<IZyStdinCommandConsumer*>*>(argument);
    std::thread(
        [target]
        {
            std::string line;
            while (std::getline(std::cin, line))
            {
                if (line == "quit")
                    break;
                IZyStdinCommandConsumer* const consumer = target->load();
                if (consumer == nullptr)
                    continue;
                CLineEvent* const event = new CLineEvent(line);
                event->setTargetConsumer(consumer);
                event->send(consumer->getContextID());
            }
            ZySyslog::logMsg(0, ZySyslog::NOTICE, "%s",
                             std::cin.eof() ? "standard input closed: shutting down" : "quit read: shutting down");
            ZyApplication::shutdown(0);
        })
        .detach();
}
} // namespace

namespace ZyStartup
{
void readStdinCommands(std::atomic<IZyStdinCommandConsumer*>& target)
{
    CZyApplicationManager::getInstance().registerCallback(CZyApplicationManager::ON_LOOP, &startReader, &target);
}
} // namespace ZyStartup
