// The skipped parameters of a statement preview, read from their stored
// buffer: a 32-bit count, then three 32-bit words a record, little-endian.
#include <sqlstore_orvexclient/DmsClientFacade.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace
{
struct SSkippedCase
{
    // Names the case in the failure messages.
    char const* what;
    std::vector<tZyUInt8> bytes;
    std::vector<DSYSDmsAdministration::SDmsSkippedParamInfo> expected;
};

CZyBuffer skippedBuffer(std::vector<tZyUInt8> const& bytes)
{
    CZyBuffer b(static_cast<unsigned int>(bytes.size()));
    // An empty vector may have a null data pointer, so the copy is skipped and the buffer stays at
    // size 0.
    if (!bytes.empty())
    {
        b.copyTo(bytes.data(), static_cast<unsigned int>(bytes.size()), 0);
    }
    return b;
}
} // namespace

TEST(OrvexFacadeSkippedParams, ReadsOnlyWhatTheBufferHolds)
{
    typedef DSYSDmsAdministration::SDmsSkippedParamInfo S;
    // The bytes 00 01 00 00 read as 256, and four FF bytes as the signed value -1. A count of 2
    // needs 24 bytes after it; with only 12 there, the result is empty rather than the one
    // complete record. The huge count, 0x7FFFFFFF records of 12 bytes, exceeds what a 32-bit size
    // can hold.
    SSkippedCase const cases[] = {
        {"empty buffer", {}, {}},
        {"count only, zero", {0, 0, 0, 0}, {}},
        {"one record", {1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, {S(1, 2, -1)}},
        {"two records",
         {2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 0x00, 0x01, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0},
         {S(3, 4, 5), S(256, 7, 8)}},
        {"count larger than the bytes", {2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}, {}},
        {"huge count", {0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0}, {}},
        {"short count", {1, 0}, {}},
    };
    for (SSkippedCase const& c : cases)
    {
        TZyVector<S> const got = CDmsClientFacade::readSkippedParams(skippedBuffer(c.bytes));
        // Ends the test on a size mismatch, because the loop below indexes expected by the size of
        // got.
        ASSERT_EQ(c.expected.size(), got.size()) << c.what;
        for (std::size_t i = 0; i < got.size(); ++i)
        {
            EXPECT_EQ(c.expected[i], got[i]) << c.what << " " << i;
        }
    }
}
