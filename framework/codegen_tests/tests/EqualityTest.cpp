// Equality of the generated records, variants and maps: what an attribute's
// setter uses to skip an equal value.
#include <interfaces/ZyKitchenSink.hpp>

#include <corekit/ZyByteStream.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace ZyKitchenSink;

namespace
{
// The length comes from strlen, so the terminating zero stays out of the buffer: "xyz" gives three
// bytes and "xy" two.
CZyBuffer eqBuffer(char const* text)
{
    CZyByteStream bytes;
    bytes.write(text, static_cast<unsigned int>(std::strlen(text)));
    return CZyBuffer(bytes);
}

// Builds the record anew on each call, so a test can change one sample and compare it with another
// that was built separately.
SAll eqSample()
{
    SAll a;
    a.flag = true;
    a.ratio = 0.5;
    a.colour = COLOUR_BLUE;
    a.shorts.push_back(3);
    a.names.set(2, CZyString("two"));
    a.names.set(1, CZyString("one"));
    // Tag 2 selects the text case, so the "variant case value" row below has to change text for
    // the difference to count.
    a.choice.tag = 2;
    a.choice.text = CZyString("ab");
    a.data = eqBuffer("xyz");
    a.offset = -4;
    return a;
}
} // namespace

TEST(GeneratedEquality, RecordsVariantsAndMapsCompareByValue)
{
    EXPECT_TRUE(eqSample() == eqSample());
    EXPECT_FALSE(eqSample() != eqSample());
    // A separate buffer with the same bytes is equal.
    SAll copy = eqSample();
    copy.data = eqBuffer("xyz");
    EXPECT_TRUE(eqSample() == copy);

    // Each row makes one change to a new sample, and its name is printed when a check fails. The
    // list rows keep length and content apart: {3} becomes {4} in one and {3, 3} in the other.
    struct
    {
        char const* name;
        std::function<void(SAll&)> change;
    } const changes[] = {
        {"flag", [](SAll& a) { a.flag = false; }},
        {"ratio", [](SAll& a) { a.ratio = 0.25; }},
        {"colour", [](SAll& a) { a.colour = COLOUR_RED; }},
        {"list element", [](SAll& a) { a.shorts[0] = 4; }},
        {"list length", [](SAll& a) { a.shorts.push_back(3); }},
        {"map value", [](SAll& a) { a.names.set(2, CZyString("zwei")); }},
        {"map key", [](SAll& a) { a.names.set(5, CZyString("five")); }},
        {"variant case value", [](SAll& a) { a.choice.text = CZyString("ac"); }},
        {"variant tag", [](SAll& a) { a.choice.tag = 1; }},
        {"buffer bytes", [](SAll& a) { a.data = eqBuffer("xya"); }},
        {"buffer length", [](SAll& a) { a.data = eqBuffer("xy"); }},
        {"last field", [](SAll& a) { a.offset = 4; }},
    };
    for (auto const& c : changes)
    {
        SAll changed = eqSample();
        c.change(changed);
        // Both operators are checked for each change, so neither can miss a field unnoticed.
        EXPECT_FALSE(eqSample() == changed) << c.name;
        EXPECT_TRUE(eqSample() != changed) << c.name;
    }
}

TEST(GeneratedEquality, VariantComparesOnlyTheCaseOfItsTag)
{
    VChoice a;
    VChoice b;
    a.tag = b.tag = 1;
    a.number = b.number = 9;
    // Only a gets a text. Tag 1 selects number, so the differing texts must not make the variants
    // unequal.
    a.text = CZyString("ignored");
    EXPECT_TRUE(a == b);
    b.number = 8;
    EXPECT_FALSE(a == b);
    // An unknown tag carries nothing: equal tags are equal values.
    a.tag = b.tag = 9;
    // The numbers (9 and 8) and the texts still differ here, yet neither belongs to tag 9.
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(SPadded(1, 2) == SPadded(1, 2));
    EXPECT_FALSE(SPadded(1, 2) == SPadded(2, 2));
}
