// someip-orvex-host: the root component in "RootThread" creates the
// SomeIPBase of the process, says what it found and, on request, has a
// timer of the SOME/IP dispatcher send a pulse command back to the root
// thread. A terminate request stops the SOME/IP thread before the shutdown.
#include <someiporvex/SomeIPBase.hpp>
#include <someiporvex/ZySomeipSendEvent.hpp>

#include <someip/Dispatcher.hpp>
#include <someip/Logger.hpp>

#include <model/ZyApplication.hpp>
#include <model/ZyComponent.hpp>
#include <model/ZyRootServiceStub.hpp>
#include <runtime/ZyThread.hpp>

#include <corekit/ZyCommandLineOptions.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace
{
void say(std::string const& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

char const* currentThreadName()
{
    CZyThread const* const t = CZyThread::getCurrentThread();
    return t != nullptr ? t->getName() : "(none)";
}

// Runs on the dispatcher's thread: the event is created there.
class CPulseTimer : public SomeIP::CHandler
{
public:
    explicit CPulseTimer(std::uint32_t command) : mCommand(command) {}
    int exec(int, int) override
    {
        say(std::string("timer in ") + currentThreadName());
        CZySomeipSendEvent::PulseCmd const cmd = {mCommand};
        (new CZySomeipSendEvent(cmd))->send();
        return 0;
    }

private:
    std::uint32_t mCommand;
};

class CHostRoot : public ZyApplication::CZyRootServiceStub
{
public:
    void bootApplication(CZyBootParameter const&) override
    {
        mBase = std::make_unique<SomeIPBase>();
        bool const active = mBase->isStarted();
        say("activated " + std::to_string(active ? 1 : 0));
        SomeIP::CMsgLogger const* const msg = SomeIP::CMsgLogger::_msgLog;
        say("msglog " + std::to_string(msg != nullptr && msg->enabled() ? 1 : 0));
        CZySomeipSendEvent::addListener(mConsumer);
        if (ZyCommandLineOptions::isOptionSet("orvex-stop-twice"))
        {
            mBase->stop();
            mBase->stop();
            say("stopped twice");
        }
        // After a stop: the thread table has one "SomeIPReceive".
        if (ZyCommandLineOptions::isOptionSet("orvex-second"))
        {
            mSecond = std::make_unique<SomeIPBase>();
            say("second " + std::to_string(mSecond->isStarted() ? 1 : 0));
        }
        if (ZyCommandLineOptions::isOptionSet("orvex-log-levels"))
        {
            // A statement, then a bare end, which names the type.
            SomeIP::logError() << "orvex host error" << SomeIP::CLogger::_ENDLOG;
            SomeIP::logError() << SomeIP::CLogger::_ENDLOG;
            SomeIP::logWarning() << "orvex host warning" << SomeIP::CLogger::_ENDLOG;
            SomeIP::logWarning() << SomeIP::CLogger::_ENDLOG;
            SomeIP::logDebug() << "orvex host debug" << SomeIP::CLogger::_ENDLOG;
            SomeIP::logDebug() << SomeIP::CLogger::_ENDLOG;
            SomeIP::logInfo() << "orvex host info" << SomeIP::CLogger::_ENDLOG;
            SomeIP::logInfo() << SomeIP::CLogger::_ENDLOG;
            say("logged");
        }
        char const* const pulse = ZyCommandLineOptions::getOptionArg("orvex-pulse");
        if (pulse != nullptr && mBase->getCommEngine() != nullptr)
        {
            mPulse = std::make_shared<CPulseTimer>(static_cast<std::uint32_t>(std::strtoul(pulse, nullptr, 0)));
            mBase->getCommEngine()->addTimer(0, mPulse, false);
        }
    }

    void requestTerminate(CZyTerminateParameter const&) override
    {
        if (mSecond)
            mSecond->stop();
        if (mBase)
            mBase->stop();
        say("stopped");
        ZyApplication::shutdown(0);
    }

private:
    class CConsumer : public IZySomeipSendConsumer
    {
    public:
        void processEvent(CZySomeipSendEvent const& event) override
        {
            say("event " + std::to_string(event.getPulseCmd().value) + " in " + currentThreadName());
        }
    };

    CConsumer mConsumer;
    std::unique_ptr<SomeIPBase> mBase;
    std::unique_ptr<SomeIPBase> mSecond;
    std::shared_ptr<CPulseTimer> mPulse;
};

class CRootComponent : public CZyComponent
{
public:
    CHostRoot root;
};
} // namespace

namespace someiporvexhost
{
CZyComponent* createRoot()
{
    return new CRootComponent;
}
} // namespace someiporvexhost
