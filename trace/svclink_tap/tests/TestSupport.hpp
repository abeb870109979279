/*
 * Fixture that clears the shared filter table before and after each test, so filters do not carry
 * over, plus a conversion from string to bytes.
 */
#ifndef SVCLINK_TAP_TESTSUPPORT_HPP
#define SVCLINK_TAP_TESTSUPPORT_HPP

#include <svclink_tap/ZyDebugDSI.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Every test starts from an empty filter table.
class FilterTableTest : public ::testing::Test
{
protected:
    void SetUp() override { ZyDebug::removeDSIFilter(CZyString(), 0); }
    void TearDown() override { ZyDebug::removeDSIFilter(CZyString(), 0); }
};

inline std::vector<unsigned char> bytesOf(std::string const& s)
{
    return std::vector<unsigned char>(s.begin(), s.end());
}

#endif
