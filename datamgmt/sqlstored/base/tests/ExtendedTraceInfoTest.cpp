// The free space the extended error trace reports, against what the
// file system says of itself.
#include "SqlTestSupport.hpp"

#include <sqlstored/DmsExtendedTraceInfoWriter.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

TEST(DmsExtendedTraceInfo, FreeSpaceIsTheFreeFragmentsInKiBOrMinusOne)
{
    // Free blocks and fragment size as coreutils reads them.
    char dir[] = "/tmp/dms_freespaceXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    std::istringstream in(sqltest::run(std::string("stat -f -c '%f %S' '") + dir + "'"));
    unsigned long long blocks = 0, fragment = 0;
    in >> blocks >> fragment;
    ASSERT_FALSE(in.fail());
    std::int64_t const expected = static_cast<std::int64_t>(blocks * fragment / 1024u);
    std::int64_t const got = CDmsExtendedTraceInfoWriter::getFreeSpace(dir);
    // Other writers on the machine move it a little between the two reads.
    EXPECT_NEAR(static_cast<double>(expected), static_cast<double>(got), expected / 100.0 + 1024.0);
    sqltest::run(std::string("rmdir '") + dir + "'");

    // A file system without free blocks, a missing path and none at all.
    EXPECT_EQ(0, CDmsExtendedTraceInfoWriter::getFreeSpace("/proc"));
    EXPECT_EQ(-1, CDmsExtendedTraceInfoWriter::getFreeSpace("/no/such/directory"));
    EXPECT_EQ(-1, CDmsExtendedTraceInfoWriter::getFreeSpace(nullptr));
}
