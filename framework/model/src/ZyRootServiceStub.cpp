/*
 * Handles the application-wide events of the root component: terminate, boot, error notification
 * and component load. The constructor hooks four listener members into the event classes, and the
 * processEvent overloads pass each event on to its handler. Terminate requests, dead child
 * processes and ended threads lead to shutdown, whereas watchdog warnings and component loads are
 * only traced. The boot event also triggers the DSI registration unless that was suppressed
 * beforehand, in which case registerDSIExports can send it later.
 */
#include <model/ZyApplication.hpp>
#include <model/ZyComponentMux.hpp>
#include <model/ZyDSIStartupOptions.hpp>
#include <model/ZyRootServiceStub.hpp>

#include <runtime/ZyThread.hpp>

#include <corekit/ZySyslog.hpp>

#include <tapclient/ZyTraceScope.hpp>

CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_appbase_application_base_CZyRootServiceStub_threadTerminated(
    "sys_orvex_appbase_application_base_CZyRootServiceStub", "threadTerminated");
CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_appbase_application_base_CZyRootServiceStub_componentLoaded(
    "sys_orvex_appbase_application_base_CZyRootServiceStub", "componentLoaded");
CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_appbase_application_base_CZyRootServiceStub_watchdogWarning(
    "sys_orvex_appbase_application_base_CZyRootServiceStub", "watchdogWarning");

namespace
{
// Without wait-for-boot the start-up has sent it already.
void sendRegistration()
{
    // INVALID_CONTEXT_ID means that there is no DSI sender thread, and then there is nobody to
    // send the request through.
    std::uint16_t const sender = CZyComponentMux::getDSISenderThreadID();
    if (sender != CZyThread::INVALID_CONTEXT_ID && ZyStartupOptions::getDSIWaitForBoot())
    {
        ZyApplication::sendRegistrationRequest(sender);
    }
}
} // namespace

namespace ZyApplication
{
CZyRootServiceStub::CZyRootServiceStub()
    : mTerminate(*this), mBoot(*this), mError(*this), mLoaded(*this), mAutoRegistration(true)
{
    // The listeners are added in the constructor body, when mAutoRegistration and the other
    // members set above already have their values.
    CZyTerminateRequestEvent::addListener(mTerminate);
    CZyBootRequestEvent::addListener(mBoot);
    CZyErrorNotificationEvent::addListener(mError);
    CZyComponentLoadNotificationEvent::addListener(mLoaded);
}

// Takes the listeners out in reverse order while the members still exist; one left behind would
// refer to a destroyed object.
CZyRootServiceStub::~CZyRootServiceStub()
{
    CZyComponentLoadNotificationEvent::removeListener(mLoaded);
    CZyErrorNotificationEvent::removeListener(mError);
    CZyBootRequestEvent::removeListener(mBoot);
    CZyTerminateRequestEvent::removeListener(mTerminate);
}

void CZyRootServiceStub::processEvent(CZyTerminateRequestEvent const& event)
{
    std::uint32_t const reason = event.getParameter().getReason();
    // The reason ends up only in the log, as requestTerminate does not look at its parameter. A
    // value other than the three known ones is logged as unknown and still shuts down.
    ZySyslog::logMsg(0, ZySyslog::NOTICE, "terminate request (%s) received",
                     reason == CZyTerminateParameter::POWER_FAIL          ? "power fail"
                     : reason == CZyTerminateParameter::INTERRUPT         ? "interrupt"
                     : reason == CZyTerminateParameter::TERMINATE_REQUEST ? "terminate"
                                                                          : "unknown reason");
    requestTerminate(event.getParameter());
}

void CZyRootServiceStub::processEvent(CZyBootRequestEvent const& event)
{
    // The registration request goes out only after bootApplication has returned.
    bootApplication(event.getParameter());
    if (mAutoRegistration)
    {
        sendRegistration();
    }
}

void CZyRootServiceStub::processEvent(CZyErrorNotificationEvent const& event)
{
    switch (event.getErrorCode())
    {
    case CZyErrorNotificationEvent::THREAD_TERMINATED:
        // The context id sits in the low 16 bits of the argument and the mask drops the rest, so
        // 0x00010005 gives 5. The child process case uses the argument without a mask.
        threadTerminated(static_cast<std::uint16_t>(event.getArgument() & 0xFFFFu));
        break;
    case CZyErrorNotificationEvent::WATCHDOG_WARNING:
        watchdogWarning(static_cast<std::uint16_t>(event.getArgument() & 0xFFFFu));
        break;
    case CZyErrorNotificationEvent::CHILD_PROCESS_DIED:
        childProcessDied(static_cast<int>(event.getArgument()));
        break;
    // Other error codes are ignored without a trace.
    default:
        break;
    }
}

void CZyRootServiceStub::processEvent(CZyComponentLoadNotificationEvent const& event)
{
    componentLoaded(event.getInfo());
}

void CZyRootServiceStub::requestBoot()
{
    // Boots directly with a zero parameter pair and does not pass through the registration step
    // that follows a boot event.
    bootApplication(CZyBootParameter(0, 0));
}

void CZyRootServiceStub::requestTerminate(CZyTerminateParameter const&)
{
    ZyApplication::shutdown();
}

void CZyRootServiceStub::childProcessDied(int)
{
    // Exit code -1 marks a failure, as for a lost thread; a requested termination calls shutdown
    // without a code.
    ZyApplication::shutdown(-1);
}

void CZyRootServiceStub::threadTerminated(std::uint16_t contextId)
{
    CZyTraceScope const trace(
        gsTraceServerScopeDef_sys_orvex_appbase_application_base_CZyRootServiceStub_threadTerminated);
    // The name is looked up and traced before shutdown is called, so the message tells which
    // thread caused the exit.
    CZyThreadInfo const info = ZyApplication::getThreadInfo(contextId);
    trace.sendFormattedError("thread %d (%s) has been terminated. Terminating application with exit code -1",
                             static_cast<int>(contextId), info.threadName);
    ZyApplication::shutdown(-1);
}

void CZyRootServiceStub::watchdogWarning(std::uint16_t contextId)
{
    CZyTraceScope const trace(
        gsTraceServerScopeDef_sys_orvex_appbase_application_base_CZyRootServiceStub_watchdogWarning);
    // The lookup only supplies the name for the trace; nothing is stopped here.
    CZyThreadInfo const info = ZyApplication::getThreadInfo(contextId);
    trace.sendFormattedWarning("thread %d (%s) has exceeded its watchdog warning timeout", static_cast<int>(contextId),
                               info.threadName);
}

void CZyRootServiceStub::componentLoaded(CZyLoadedComponentInfo const& info)
{
    CZyTraceScope const trace(
        gsTraceServerScopeDef_sys_orvex_appbase_application_base_CZyRootServiceStub_componentLoaded);
    trace.sendFormattedMessage("component \"%s\" loaded by \"%s\"", info.getInterfaceName().getBuffer(),
                               info.getLoadedBy().getBuffer());
}

void CZyRootServiceStub::registerDSIExports()
{
    // Sends under the same conditions as at boot, so it does nothing without a sender thread or
    // without wait-for-boot. It does not look at mAutoRegistration, so a call without prior
    // suppression can send the request in addition to the one at boot.
    sendRegistration();
}

void CZyRootServiceStub::suppressDSIExportRegistration()
{
    // Has to run before the boot event is handled, because the flag is read only there. No method
    // here turns it on again.
    mAutoRegistration = false;
}
} // namespace ZyApplication
