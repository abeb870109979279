#include <persistency/PersTrace.hpp>
#include <persistency/PersistencyDTC.hpp>

#include <corekit/ZyBuffer.hpp>
#include <corekit/ZyByteStream.hpp>
#include <corekit/ZyOStream.hpp>
#include <model/ZyComponent.hpp>

namespace
{
// Both tests pass until a job finds otherwise.
std::uint32_t gDtcResults[2] = {CPersistencyDTC::PASSED, CPersistencyDTC::PASSED};

char const* componentName()
{
    CZyComponentInfo const* const info = CZyComponentInfo::getCurrent();
    return info != nullptr && info->getName() != nullptr ? info->getName() : "";
}
} // namespace

CPersistencyDTC::CPersistencyDTC() : CDTCTestBase("ErrorMemory", componentName())
{
    CPersDTCEvent::addListener(*this);
    PersDTC::setInstance(this);
}

CPersistencyDTC::~CPersistencyDTC()
{
    PersDTC::setInstance(nullptr);
    CPersDTCEvent::removeListener(*this);
}

std::uint32_t CPersistencyDTC::result(int test)
{
    return test == IO_TEST ? gDtcResults[1] : gDtcResults[0];
}

void CPersistencyDTC::mapCode(std::uint32_t code, int& test, std::uint32_t& value)
{
    test = code >= 4u && code <= 6u ? IO_TEST : CHECKSUM_TEST;
    value = code >= 1u && code <= 6u ? (code - 1u) % 3u : PASSED;
}

void CPersistencyDTC::requestDoTest(TZyVector<tZyUInt32> const& testIds)
{
    PersTrace::message("PersSrvDBG: CPersistencyDTC::requestDoTest !");
    dispatchDoTest(testIds);
}

void CPersistencyDTC::requestStartTest(TZyVector<tZyUInt32> const&) {}

void CPersistencyDTC::requestStopTest(TZyVector<tZyUInt32> const&) {}

void CPersistencyDTC::componentConnected(CZyProxyBase&)
{
    PersTrace::message("PersSrvDBG: CPersistencyDTC::componentConnected !");
    // The reporter's own handler, which runs next, sends these at once.
    mReporter.addReport(CHECKSUM_TEST_ID, INACTIVE, CZyBuffer());
    mReporter.addReport(IO_TEST_ID, INACTIVE, CZyBuffer());
}

void CPersistencyDTC::componentDisconnected(CZyProxyBase&)
{
    PersTrace::message("PersSrvDBG: CPersistencyDTC::componentDisconnected !");
}

void CPersistencyDTC::processEvent(CPersDTCEvent const& event)
{
    int test = CHECKSUM_TEST;
    std::uint32_t value = PASSED;
    mapCode(event.code(), test, value);
    std::uint32_t& stored = gDtcResults[test == IO_TEST ? 1 : 0];
    if (stored == value)
        return;
    stored = value;
    if (test == IO_TEST)
        reportIoTest();
    else
        reportChecksumTest();
}

void CPersistencyDTC::reportChecksumTest()
{
    static char const* const kTexts[] = {"PersSrvDBG: CPersistencyDTC::PERS_CRC_ERR_TEST_PASSED",
                                         "PersSrvDBG: CPersistencyDTC::PERS_CRC_ERR_TEST_FAILED",
                                         "PersSrvDBG: CPersistencyDTC::PERS_CRC_ERR_TEST_INACTIVE"};
    std::uint32_t const value = gDtcResults[0];
    if (value > INACTIVE)
        return;
    PersTrace::infoLog("%s", kTexts[value]);
    report(CHECKSUM_TEST_ID, value);
}

void CPersistencyDTC::reportIoTest()
{
    static char const* const kTexts[] = {"PersSrvDBG: CPersistencyDTC::PERS_IO_ERR_TEST_PASSED",
                                         "PersSrvDBG: CPersistencyDTC::PERS_IO_ERR_TEST_FAILED",
                                         "PersSrvDBG: CPersistencyDTC::PERS_IO_ERR_TEST_INACTIVE"};
    std::uint32_t const value = gDtcResults[1];
    if (value > INACTIVE)
        return;
    PersTrace::message("%s", kTexts[value]);
    report(IO_TEST_ID, value);
}

void CPersistencyDTC::report(std::uint32_t testId, std::uint32_t value)
{
    CZyBuffer environment;
    if (value == FAILED)
    {
        CZyByteStream out;
        out << static_cast<unsigned short>(16960u) << static_cast<unsigned short>(1u)
            << static_cast<unsigned char>(value);
        environment = out;
    }
    mReporter.addReport(testId, value, environment);
}
