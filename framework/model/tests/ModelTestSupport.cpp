#include "ModelTestSupport.hpp"

#include <model/ZyComponentLoadNotification.hpp>

#include <cstdio>

namespace modeltest
{
void CLog::add(std::string const& line)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mLines.push_back(line);
}

std::vector<std::string> CLog::snapshot() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mLines;
}

std::vector<std::string> CLog::with(std::string const& prefix) const
{
    std::vector<std::string> out;
    for (std::string const& line : snapshot())
    {
        if (line.compare(0, prefix.size(), prefix) == 0)
        {
            out.push_back(line);
        }
    }
    return out;
}

bool CLog::waitFor(std::string const& prefix, std::size_t count) const
{
    return fwtest::waitUntil([&] { return with(prefix).size() >= count; });
}

void CLog::clear()
{
    std::lock_guard<std::mutex> lock(mMutex);
    mLines.clear();
}

CLog& log()
{
    static CLog sLog;
    return sLog;
}

std::string hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

void enableTrace(char const* scope, char const* point, unsigned char level)
{
    if (!fwtest::setTraceLevel(scope, point, level))
    {
        ADD_FAILURE() << "no trace point " << scope << "/" << point;
    }
}

CTestStub::CTestStub(char const* interfaceName, CZyComponentAddress* address) : mName(interfaceName)
{
    log().add("active " + mName + " " + std::to_string(CZyComponentMux::activeComponent()));
    CZyComponentAddress const installed = CZyComponentMux::registerComponent(interfaceName, *this);
    if (address != nullptr)
    {
        *address = installed;
    }
}

void CTestStub::processEvent(CZyComponentEvent const& event)
{
    CZyServiceRequestEvent const* const request =
        runtime_cast<CZyServiceRequestEvent>(const_cast<CZyComponentEvent*>(&event));
    std::string line = mName + ":";
    if (request != nullptr)
    {
        line += std::to_string(request->getRequestType()) + ":" + hex(request->getUpdateId());
    }
    log().add(line);
    // Update id 0x77 asks this stub to send a request on to the first
    // interface of thread 1: the component is then the sender.
    if (request != nullptr && request->getUpdateId() == 0x77)
    {
        CZyServiceProxyInfo const info(CZyProxyAddress(CZyThread::currentContextID(), 0), CZyComponentAddress(1, 1));
        (new CZyServiceRequestEvent(info, 0x78))->send();
    }
}

namespace
{
void configurationDestructor(void* p)
{
    log().add(std::string("config ") + static_cast<char const*>(p));
}
void arrayConfigurationDestructor(void** p)
{
    log().add(std::string("array ") + reinterpret_cast<char const*>(p));
}
} // namespace

CTestComponent::CTestComponent(char const* name, std::vector<char const*> const& interfaces) : mName(name)
{
    log().add("create " + mName);
    mpConfigurationDestructor = &configurationDestructor;
    mpArrayConfigurationDestructor = &arrayConfigurationDestructor;
    mpConfiguration = const_cast<char*>(name);
    mpArrayConfiguration = reinterpret_cast<void**>(const_cast<char*>(name));
    for (char const* i : interfaces)
    {
        mStubs.push_back(new CTestStub(i));
    }
}

CTestComponent::~CTestComponent()
{
    log().add("destroy " + mName);
    for (CTestStub* s : mStubs)
    {
        delete s;
    }
}

CTestProxy::~CTestProxy()
{
    CZyProxyMux::unregisterProxy(*this);
}

void CTestProxy::processEvent(CZyProxyEvent const& event)
{
    CZyServiceResponseEvent const* const response =
        runtime_cast<CZyServiceResponseEvent>(const_cast<CZyProxyEvent*>(&event));
    if (response != nullptr)
    {
        log().add(mName + ":" + std::to_string(response->getResultType()) + ":" + hex(response->getUpdateId()) + ":" +
                  std::to_string(response->getResponseSequenceNumber()));
    }
}

void CTestProxy::clearConsumer(void* consumer)
{
    log().add(mName + ":clear:" + static_cast<char const*>(consumer));
}

namespace
{
struct SStart
{
    SServiceSetup setup;
    ZyTimer::SZyTimerServer* server;
};

void serviceThreadFunction(void* argument, CZyThread&)
{
    SStart const& start = *static_cast<SStart*>(argument);
    CZyIntraThreadComm block(*start.server);
    TZyThreadArg<CZyIntraThreadComm> const arg(block);
    if (start.setup.config != nullptr)
    {
        CZyServiceThread thread(arg, start.setup.creators, start.setup.count, start.setup.loadNotification,
                                start.setup.registry, *start.setup.config);
        CZyThread::run(thread);
    }
    else
    {
        CZyServiceThread thread(arg, start.setup.creators, start.setup.count, start.setup.loadNotification,
                                start.setup.registry);
        CZyThread::run(thread);
    }
}
} // namespace

unsigned short startServiceThread(char const* name, SServiceSetup const& setup, ZyTimer::SZyTimerServer& server)
{
    SStart start = {setup, &server};
    return CZyThread::start(&serviceThreadFunction, &start, name);
}

unsigned short ModelTest::startServiceThread(char const* name, SServiceSetup const& setup)
{
    unsigned short const id = modeltest::startServiceThread(name, setup, timerServer());
    if (id != CZyThread::INVALID_CONTEXT_ID)
    {
        mServiceThreads.push_back(id);
    }
    return id;
}

void ModelTest::joinServiceThread(unsigned short contextId)
{
    for (auto it = mServiceThreads.begin(); it != mServiceThreads.end(); ++it)
    {
        if (*it == contextId)
        {
            mServiceThreads.erase(it);
            break;
        }
    }
    CZyThread::join(contextId);
}

void ModelTest::TearDown()
{
    while (!mServiceThreads.empty())
    {
        joinServiceThread(mServiceThreads.back());
    }
    fwtest::FrameworkTest::TearDown();
    log().clear();
}
} // namespace modeltest
