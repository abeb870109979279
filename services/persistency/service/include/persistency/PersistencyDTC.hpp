#ifndef PERSISTENCY_PERSISTENCYDTC_HPP
#define PERSISTENCY_PERSISTENCYDTC_HPP

// The service's one diagnostic test object: serves the error memory's test
// requests, keeps the results of the checksum and the I/O test, turns the
// error codes of the file jobs into result changes and hands every report
// to the batching reporter. Lives in the service thread.
#include <persistency/DTCTestBase.hpp>
#include <persistency/IoJobs.hpp>

#include <interfaces/DSYSErrorMemoryAppClientStub.hpp>

#include <cstdint>

class CPersistencyDTC : public CDSYSErrorMemoryAppClientStub,
                        public CDTCTestBase,
                        public IPersEventConsumer<CPersDTCEvent>
{
public:
    enum : std::uint32_t
    {
        PASSED = 0,
        FAILED = 1,
        INACTIVE = 2
    };
    enum
    {
        CHECKSUM_TEST = 0,
        IO_TEST = 1
    };

    CPersistencyDTC();
    ~CPersistencyDTC() override;
    CPersistencyDTC(CPersistencyDTC const&) = delete;
    CPersistencyDTC& operator=(CPersistencyDTC const&) = delete;

    using CDSYSErrorMemoryAppClientStub::processEvent;
    void requestDoTest(TZyVector<tZyUInt32> const& testIds) override;
    void requestStartTest(TZyVector<tZyUInt32> const& testIds) override;
    void requestStopTest(TZyVector<tZyUInt32> const& testIds) override;
    void componentConnected(CZyProxyBase& proxy) override;
    void componentDisconnected(CZyProxyBase& proxy) override;
    void processEvent(CPersDTCEvent const& event) override;
    void reportChecksumTest() override;
    void reportIoTest() override;

    // The stored result of a test, from the process-wide table.
    static std::uint32_t result(int test);
    // The test and result that a job's error code stands for.
    static void mapCode(std::uint32_t code, int& test, std::uint32_t& result);

private:
    void report(std::uint32_t testId, std::uint32_t result);
};

#endif
