#include <persistency/DTCTestBase.hpp>

CDTCTestBase::CDTCTestBase(char const* role, char const* componentName)
    : CDSYSErrorMemoryAppClientBase(role), mFlags(0), mReporter(role, componentName)
{
}

CDTCTestBase::~CDTCTestBase() = default;

void CDTCTestBase::dispatchDoTest(TZyVector<tZyUInt32> const& testIds)
{
    for (unsigned int i = 0; i < testIds.size(); ++i)
    {
        if (testIds[i] == IO_TEST_ID)
        {
            reportIoTest();
        }
        else if (testIds[i] == CHECKSUM_TEST_ID)
        {
            reportChecksumTest();
        }
    }
}
