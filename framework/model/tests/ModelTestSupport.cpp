#include "ModelTestSupport.hpp"

#include <model/ZyComponentLoadNotification.hpp>

#include <cstdio>

namespace modeltest
{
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

void ModelTest::TearDown()
{
    fwtest::ServiceThreadTest::TearDown();
    log().clear();
}
} // namespace modeltest
