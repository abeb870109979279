#ifndef PERSISTENCY_DTCTESTBASE_HPP
#define PERSISTENCY_DTCTESTBASE_HPP

// The client side of the service's diagnostic test object: its own client of
// the error memory (connect listener before the reporter's, so a derived
// class's connection handler runs first and the reporter then sends what it
// added) and the reporter. The derived class supplies the connection
// handlers and the two test reports.
#include <persistency/DTCReporter.hpp>

#include <cstdint>

class CDTCTestBase : public CDSYSErrorMemoryAppClientBase
{
public:
    enum : std::uint32_t
    {
        IO_TEST_ID = 0x04431001u,
        CHECKSUM_TEST_ID = 0x04431002u
    };

    CDTCTestBase(char const* role, char const* componentName);
    ~CDTCTestBase() override;

    virtual void reportChecksumTest() {}
    virtual void reportIoTest() {}

    // Each id in order: the I/O or the checksum test report; others skipped.
    void dispatchDoTest(TZyVector<tZyUInt32> const& testIds);

    CDTCReporter& reporter() { return mReporter; }

protected:
    std::uint8_t mFlags;
    CDTCReporter mReporter;
};

#endif
