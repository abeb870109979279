/*
 * Pins down the typed containers: their index-based calls beside the iterator-based ones, the
 * bytes they exchange with streams, and the assertions that misuse raises. Tables of cases build a
 * new vector for each row, apply one operation and compare what is left in the vector with what
 * was reported. The stream tests spell out the expected bytes in full, so any change to the format
 * fails them. The last tests cover the pointer vector and the texts and source names used in
 * assertion reports.
 */
#include <corekit/ZyVector.hpp>

#include <corekit/ZyByteStream.hpp>
#include <corekit/ZyPair.hpp>
#include <corekit/ZyString.hpp>

#include "ZyStreamTestSupport.hpp"

#include <gtest/gtest.h>

using namespace ZyStreamTest;

namespace
{
TZyVector<int> vectorOf(std::initializer_list<int> values)
{
    TZyVector<int> v;
    for (int x : values)
    {
        v.push_back(x);
    }
    return v;
}

// Copies into a std::vector so that contents can be compared with a literal list.
std::vector<int> plain(TZyVector<int> const& v)
{
    return std::vector<int>(v.begin(), v.end());
}
} // namespace

TEST(ZyVector, CheckedAccessReportsAndLeavesTheVectorAlone)
{
    struct Case
    {
        char const* name;
        void (*apply)(TZyVector<int>&);
        unsigned int line;
        char const* text;
    };
    // With three elements, get and erase accept 0 to 2, and insert also accepts 3, hence the 4 in
    // its row. The last index of erase is inclusive, so 3 is already too far. Rows for get also
    // check the null result inside the lambda.
    Case const cases[] = {
        {"get(-1)", [](TZyVector<int>& v) { EXPECT_EQ(v.get(-1), nullptr); }, 1250u, "Invalid parameter"},
        {"get(size)", [](TZyVector<int>& v) { EXPECT_EQ(v.get(3), nullptr); }, 1250u, "Invalid parameter"},
        {"const get(size)", [](TZyVector<int>& v) { EXPECT_EQ(static_cast<TZyVector<int> const&>(v).get(3), nullptr); },
         1276u, "Invalid parameter"},
        {"erase(2, 1)", [](TZyVector<int>& v) { v.erase(2, 1); }, 1171u, "Invalid parameter"},
        {"erase(0, size)", [](TZyVector<int>& v) { v.erase(0, 3); }, 1171u, "Index out of range"},
        {"erase(-1)", [](TZyVector<int>& v) { v.erase(-1); }, 1171u, "Index out of range"},
        {"insert(size + 1)", [](TZyVector<int>& v) { v.insert(4, 9); }, 1105u, "Index our of range"},
        {"insert(-1)", [](TZyVector<int>& v) { v.insert(-1, 9); }, 1105u, "Index our of range"},
        {"resize(-1)", [](TZyVector<int>& v) { v.resize(-1); }, 1228u, "Invalid parameter"},
        {"resize(-1, x)", [](TZyVector<int>& v) { v.resize(-1, 5); }, 1228u, "Invalid parameter"},
    };
    for (Case const& c : cases)
    {
        TZyVector<int> v = vectorOf({1, 2, 3});
        // Set up after the vector is filled, so only the applied call can add assertions.
        CAssertCapture capture;
        c.apply(v);
        std::vector<SAssertion> const got = capture.take();
        ASSERT_EQ(got.size(), 1u) << c.name;
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(got[0], (SAssertion{"TZyVector", c.line, c.text})) << c.name;
        EXPECT_EQ(plain(v), (std::vector<int>{1, 2, 3})) << c.name;
    }
    TZyVector<int> empty;
    CAssertCapture capture;
    EXPECT_EQ(empty.get(0), nullptr);
    EXPECT_EQ(capture.take().size(), 1u);
}

TEST(ZyVector, IndexOperations)
{
    TZyVector<int> v = vectorOf({1, 2, 3});
    v.insert(3, 4); // at size: appends
    v.insert(0, 0);
    EXPECT_EQ(plain(v), (std::vector<int>{0, 1, 2, 3, 4}));
    ASSERT_NE(v.get(2), nullptr);
    EXPECT_EQ(*v.get(2), 2);
    // The last index is inclusive, so 1 and 2 both go and 0,3,4 remains.
    v.erase(1, 2);
    EXPECT_EQ(plain(v), (std::vector<int>{0, 3, 4}));
    v.erase(0);
    EXPECT_EQ(plain(v), (std::vector<int>{3, 4}));
    v.resize(4, 7);
    EXPECT_EQ(plain(v), (std::vector<int>{3, 4, 7, 7}));
    v.resize(1);
    EXPECT_EQ(plain(v), (std::vector<int>{3}));

    TZyVector<int> w = vectorOf({5, 6, 5});
    EXPECT_EQ(w.find(5), 0);
    EXPECT_EQ(w.find(9), -1);
    EXPECT_EQ(TZyVector<int>().find(1), -1);
    // Removes the first match only: 5,6,5 becomes 6,5. A value that is not found changes nothing.
    w.remove(5);
    EXPECT_EQ(plain(w), (std::vector<int>{6, 5}));
    w.remove(9);
    EXPECT_EQ(w.size(), 2u);
    w.pop_back();
    w.pop_back();
    w.pop_back(); // empty: nothing
    EXPECT_TRUE(w.empty());

    // The standard forms are still there.
    TZyVector<int> standard = vectorOf({1, 2});
    // Traced: 1,2 becomes 0,1,2, then 0,1 without the last element, then 0,1,0, as the added
    // element is value-initialized.
    standard.insert(standard.begin(), 0);
    standard.erase(standard.end() - 1);
    standard.resize(3u);
    EXPECT_EQ(plain(standard), (std::vector<int>{0, 1, 0}));

    // A number given to the constructor reserves room and creates no elements, unlike std::vector.
    // After one push the shrunken capacity is therefore 1 and not 11.
    TZyVector<int> reserved(10);
    EXPECT_GE(reserved.capacity(), 10u);
    reserved.push_back(1);
    reserved.shrink_to_fit();
    EXPECT_EQ(reserved.capacity(), 1u);

    // A fill value taken from the vector itself.
    TZyVector<CZyString> strings;
    strings.push_back("x");
    // Growing from 1 to 3 may move the elements to a new block, so the value behind this reference
    // must outlast the old one.
    strings.resize(3, strings[0]);
    EXPECT_STREQ(strings.get(2)->getBuffer(), "x");
}

TEST(ZyVector, StreamForms)
{
    TZyVector<unsigned short> shorts;
    shorts.push_back(0x0102u);
    shorts.push_back(0x0304u);
    shorts.push_back(0x0506u);
    CZyByteStream out;
    shorts.toStream(out);
    // A four-byte count, lowest byte first, then two bytes for each element in the same order:
    // 0x0102 is written as 02 01.
    EXPECT_EQ(bytesOf(out), (Bytes{0x03, 0, 0, 0, 0x02, 0x01, 0x04, 0x03, 0x06, 0x05}));
    TZyVector<unsigned short> back;
    // An element already present must be replaced by the read and not added to, so the size ends
    // at 3 and not 4.
    back.push_back(9u);
    back.fromStream(out);
    EXPECT_EQ(back.size(), 3u);
    EXPECT_EQ(back[2], 0x0506u);

    TZyVector<CZyString> strings;
    strings.push_back("ab");
    strings.push_back("");
    CZyByteStream sout;
    sout << strings;
    // Each string is a four-byte length and its characters without a terminator; the empty one is
    // just four zero bytes.
    EXPECT_EQ(bytesOf(sout), (Bytes{0x02, 0, 0, 0, 0x02, 0, 0, 0, 0x61, 0x62, 0, 0, 0, 0}));
    TZyVector<CZyString> sback;
    sout >> sback;
    ASSERT_EQ(sback.size(), 2u);
    EXPECT_STREQ(sback[0].getBuffer(), "ab");
    EXPECT_TRUE(sback[1].isEmpty());

    TZyVector<TZyPair<int, CZyString>> pairs;
    pairs.push_back(TZyPair<int, CZyString>(7, CZyString("z")));
    CZyByteStream pout;
    pairs.toStream(pout);
    // The count, then the first member as four bytes, then the second in the string form: length 1
    // and 0x7A for z.
    EXPECT_EQ(bytesOf(pout), (Bytes{0x01, 0, 0, 0, 0x07, 0, 0, 0, 0x01, 0, 0, 0, 0x7A}));
}

TEST(ZyVector, CountsFromStreamsAreBounded)
{
    struct Case
    {
        char const* name;
        Bytes bytes;
        std::size_t size; // what the vector holds afterwards
        bool failed;
    };
    // Read lowest byte first, the counts are -1, 0x40000000 and 3. The second has data for one
    // element only. The third has four bytes, enough for two shorts, and neither of them is kept.
    // The refused negative count does not mark the stream as failed.
    Case const cases[] = {
        // A negative count is refused and the old contents stay.
        {"negative", {0xFF, 0xFF, 0xFF, 0xFF}, 1u, false},
        {"beyond the data", {0x00, 0x00, 0x00, 0x40, 0x01, 0x00}, 0u, true},
        {"short", {0x03, 0, 0, 0, 0x01, 0x00, 0x02, 0x00}, 0u, true},
    };
    for (Case const& c : cases)
    {
        CZyByteStream in = streamOf(c.bytes);
        TZyVector<unsigned short> v;
        v.push_back(42u);
        CAssertCapture capture;
        v.fromStream(in);
        // Assertions are not compared here; only the size and the stream's state matter.
        capture.take();
        EXPECT_EQ(v.size(), c.size) << c.name;
        EXPECT_EQ(in.isReadFailed(), c.failed) << c.name;
    }
    // Strings on a stream of unknown size: the count cannot make it allocate
    // more than what arrives.
    CUnsizedStream unsized({0x00, 0x00, 0x00, 0x01, 0x01, 0, 0, 0, 0x61});
    TZyVector<CZyString> strings;
    strings.fromStream(unsized);
    // The count asks for 0x01000000 strings, but data for just one, "a", arrives. That complete
    // string is dropped too when the next read fails.
    EXPECT_TRUE(strings.empty());
    EXPECT_TRUE(unsized.failed);
}

TEST(ZyPtrVector, UntypedPointersBehindATypedFace)
{
    int a = 1;
    int b = 2;
    TZyPtrVector<int> v;
    v.push_back(&a);
    v.push_back(nullptr);
    v.insert(0, &b);
    EXPECT_EQ(v.size(), 3u);
    EXPECT_EQ(v.get(0), &b);
    // The order is now b, a, null. A stored null is an ordinary element and can be searched for,
    // so a null from get is an error only if an assertion comes with it, as for index 5 below.
    EXPECT_EQ(v.get(2), nullptr);
    EXPECT_EQ(v.find(&a), 1);
    EXPECT_EQ(v.find(nullptr), 2);
    v.replace(2, &a);
    EXPECT_EQ(v.get(2), &a);
    {
        CAssertCapture capture;
        v.replace(3, &b); // index = size: silently ignored
        v.replace(-1, &b);
        EXPECT_TRUE(capture.take().empty());
    }
    // The contents are b, a, a at this point; only the first a goes.
    v.remove(&a);
    EXPECT_EQ(v.size(), 2u);
    EXPECT_EQ(v.get(1), &a);
    CAssertCapture capture;
    EXPECT_EQ(v.get(5), nullptr);
    EXPECT_EQ(capture.take().size(), 1u);
}

TEST(ZyContainerAssertions, CodeTexts)
{
    struct Case
    {
        ZyContainerAssertions::ErrorCode code;
        char const* text;
    };
    Case const cases[] = {
        {ZyContainerAssertions::INDEX_OUT_OF_RANGE, "Index our of range"},
        {ZyContainerAssertions::INVALID_PARAMETER, "Invalid parameter"},
        {ZyContainerAssertions::INVALID_ITERATOR_POSITION, "Invalid iterator position"},
        {ZyContainerAssertions::INVALID_INTERNAL_STATE, "Invalid internal state"},
    };
    for (Case const& c : cases)
    {
        EXPECT_STREQ(ZyContainerAssertions::getText(c.code), c.text);
    }
    CAssertCapture capture;
    // Without a file and number the report falls back to "<unknown file>" and 0. The
    // container-specific forms put the container's name in place of the file.
    ZyContainerAssertions::reportAssertion(ZyContainerAssertions::INVALID_PARAMETER);
    ZyContainerAssertions::reportAssertion(ZyContainerAssertions::INDEX_OUT_OF_RANGE, "file.cpp", 12u);
    ZyVectorAssertions::doAssert(ZyContainerAssertions::INVALID_ITERATOR_POSITION, 1u);
    ZyPtrVectorAssertions::doAssert(ZyContainerAssertions::INVALID_INTERNAL_STATE, 2u);
    ZyQueueAssertions::doAssert(ZyContainerAssertions::INVALID_PARAMETER, 3u);
    ZyConstRefCountedVectorAssertions::doAssert(ZyContainerAssertions::INVALID_PARAMETER, 4u);
    // The captured list keeps the order of the calls, which the comparison below relies on.
    std::vector<SAssertion> const got = capture.take();
    std::vector<SAssertion> const expected = {
        {"<unknown file>", 0u, "Invalid parameter"},    {"file.cpp", 12u, "Index our of range"},
        {"TZyVector", 1u, "Invalid iterator position"}, {"TZyPtrVector", 2u, "Invalid internal state"},
        {"TZyQueue", 3u, "Invalid parameter"},          {"TZyConstRefCountedVector", 4u, "Invalid parameter"},
    };
    EXPECT_EQ(got, expected);
}
