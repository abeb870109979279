/*
 * Pins the exact bytes the payload serializers write and what they accept when reading, from plain
 * numbers up to nested structs. written() runs a serializer into a fresh message and returns what
 * follows the header; readFrom() puts a header's worth of zeros before the given bytes and reads
 * from there. expectWrites() and expectReads() build on these two for the cases that succeed. A
 * serializer's result is the number of bytes it handled, or -1. Failures are also checked by their
 * log lines, so a test calls newLines() to set earlier lines aside before it compares later ones.
 */
#include <someip/Logger.hpp>
#include <someip/SomeIPMessage.hpp>
#include <someip/test/PayloadShapes.hpp>

#include <plat/test/World.hpp>

#include "LibraryLog.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

using namespace SomeIP;
using namespace someip_test;

namespace
{

using Bytes = std::vector<unsigned char>;

// "12 34 ..." as bytes.
Bytes hexBytes(const char* text)
{
    Bytes out;
    // strtol skips the blanks itself. When it finds no more digits, end stays at p, and without
    // the break a trailing blank would loop forever.
    for (const char* p = text; *p;)
    {
        char* end;
        const long v = std::strtol(p, &end, 16);
        if (end == p)
            break;
        out.push_back(static_cast<unsigned char>(v));
        p = end;
    }
    return out;
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes zeros(size_t n)
{
    return Bytes(n, 0);
}

// The payload Ser writes for v, and its result.
template <class Ser, class T> Bytes written(const T& v, int& result)
{
    CSomeIPMessage m;
    result = Ser::serialize(m.getPayLoadOStream(), v);
    // Starts behind the header, so a serializer that refuses its value before writing gives an
    // empty vector.
    return Bytes(m.getBytes() + HEADER_SIZE, m.getBytes() + m.getBytesWritten());
}

// Ser's result reading payload (behind a header) into v; consumed gets the bytes it took.
template <class Ser, class T> int readFrom(const Bytes& payload, T& v, unsigned int* consumed = nullptr)
{
    Bytes message = zeros(HEADER_SIZE) + payload;
    CSomeIPMessage m(message.data(), static_cast<unsigned int>(message.size()));
    const int r = Ser::deserialize(m.getPayLoadIStream(), v);
    // The read count includes the header, so 0 here means that nothing of the payload was taken.
    if (consumed)
        *consumed = m.getBytesRead() - HEADER_SIZE;
    return r;
}

template <class Ser, class T> void expectWrites(const T& v, const Bytes& want)
{
    int result = 0;
    EXPECT_EQ(written<Ser>(v, result), want);
    EXPECT_EQ(result, static_cast<int>(want.size()));
}

// Reads bytes back: the result is their size, and everything was consumed.
template <class Ser, class T> void expectReads(const Bytes& bytes, const T& want)
{
    // Starts from a default value. Where want equals that default, as with false or an empty
    // string, only the result and the consumed count show that a read took place.
    T got{};
    unsigned int consumed = 0;
    EXPECT_EQ(readFrom<Ser>(bytes, got, &consumed), static_cast<int>(bytes.size()));
    EXPECT_EQ(consumed, bytes.size());
    EXPECT_EQ(got, want);
}

class PayloadSerialization : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enableSlog("local");
        world.enter();
        // Verbosity 2 keeps debug lines out of the comparisons; NestedTestStruct raises it for a
        // while.
        CLogger::init(std::cerr, 2);
    }

    std::vector<std::string> newLines() { return log.newLines(); }

    plat::test::World world;
    someip_test::CLibraryLog log{world};
};

TEST_F(PayloadSerialization, Numbers)
{
    expectWrites<U16>(uint16_t(0x1234), hexBytes("12 34"));
    expectWrites<Num<uint64_t>>(uint64_t(0x0102030405060708), hexBytes("01 02 03 04 05 06 07 08"));
    expectWrites<Num<float>>(1.0f, hexBytes("3F 80 00 00"));
    expectWrites<Num<double>>(-2.0, hexBytes("C0 00 00 00 00 00 00 00"));
    expectWrites<Num<int8_t>>(int8_t(-1), hexBytes("FF"));
    expectWrites<Num<int32_t>>(int32_t(-2), hexBytes("FF FF FF FE"));
    // Two's complement, high byte first: the inverted bytes end in F7, and adding 1 makes that F8.
    expectWrites<Num<int64_t>>(int64_t(-0x0102030405060708), hexBytes("FE FD FC FB FA F9 F8 F8"));
    expectWrites<Num<bool>>(true, hexBytes("01"));
    expectReads<U16>(hexBytes("12 34"), uint16_t(0x1234));
    expectReads<Num<uint64_t>>(hexBytes("01 02 03 04 05 06 07 08"), uint64_t(0x0102030405060708));
    expectReads<Num<float>>(hexBytes("3F 80 00 00"), 1.0f);
    expectReads<Num<int16_t>>(hexBytes("FF FE"), int16_t(-2));
    expectReads<Num<bool>>(hexBytes("02"), true);
    expectReads<Num<bool>>(hexBytes("00"), false);

    uint32_t v = 7;
    unsigned int consumed = 9;
    // One byte short for a 32-bit value: the read fails as a whole and the three bytes stay
    // unread.
    EXPECT_EQ(readFrom<U32>(hexBytes("01 02 03"), v, &consumed), -1);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(newLines(), std::vector<std::string>{"TPODSerializer::deserialize data read failed 0:4"});
}

TEST_F(PayloadSerialization, Enumerations)
{
    expectWrites<TestEnumSer>(TestEnum_253, hexBytes("FD"));
    expectReads<TestEnumSer>(hexBytes("FD"), TestEnum_253);
    // Neither number is accepted. The writer refuses before it puts out a byte, while the reader
    // stores the value first, so a caller must look at the result before using the value.
    for (unsigned int bad : {0u, 6u})
    {
        int result = 0;
        EXPECT_TRUE(written<TestEnumSer>(static_cast<TestEnum>(bad), result).empty());
        EXPECT_EQ(result, -1);
        TestEnum got = TestEnum_1;
        EXPECT_EQ(readFrom<TestEnumSer>(Bytes{static_cast<unsigned char>(bad)}, got), -1);
        EXPECT_EQ(got, static_cast<TestEnum>(bad)) << "stored before the check";
    }
    EXPECT_EQ(newLines(), (std::vector<std::string>{
                              "TEnumSerializer::serialize invalid enum value: 0",
                              "TEnumSerializer::deserialize invalid enum value: 0",
                              "TEnumSerializer::serialize invalid enum value: 6",
                              "TEnumSerializer::deserialize invalid enum value: 6",
                          }));
}

TEST_F(PayloadSerialization, FixedLengthStrings)
{
    using Utf8_64 = TStringSerializer<EUTF8, 64>;
    using Utf16_64 = TStringSerializer<EUTF16, 64>;
    using Utf8_255 = TStringSerializer<EUTF8, 255>;
    // The field is filled to its size: mark 3, text 3, terminator 1 and 57 zeros make 64; in
    // UTF-16 it is 2 + 6 + 2 + 54.
    const Bytes abc8 = hexBytes("EF BB BF 61 62 63 00") + zeros(57);
    const Bytes abc16 = hexBytes("FE FF 00 61 00 62 00 63 00 00") + zeros(54);
    expectWrites<Utf8_64>(std::string("abc"), abc8);
    expectReads<Utf8_64>(abc8, std::string("abc"));
    expectWrites<Utf16_64>(std::string("abc"), abc16);
    expectReads<Utf16_64>(abc16, std::string("abc"));

    // 70 characters: the first 60 and one zero byte.
    const std::string seventy(70, 'x');
    // 3 + 60 + 1 = 64: a text that is too long is cut, and the call still succeeds.
    const Bytes sixty = hexBytes("EF BB BF") + Bytes(60, 'x') + zeros(1);
    expectWrites<Utf8_64>(seventy, sixty);
    expectReads<Utf8_64>(sixty, std::string(60, 'x'));
    // Two-byte characters stop where a terminator still fits: 30 of them.
    std::string wide;
    for (int i = 0; i < 31; ++i)
        wide += "\xC3\xA9";
    Bytes wide30 = hexBytes("EF BB BF");
    for (int i = 0; i < 30; ++i)
        wide30 = wide30 + hexBytes("C3 A9");
    // After 30 characters 63 bytes are in use; a 31st would take the terminator's place, so it is
    // left out whole rather than halved.
    expectWrites<Utf8_64>(wide, wide30 + zeros(1));

    // A 255-byte field: its last byte may be the terminator, but must be 0;
    // a 64-byte field needs a terminator within it.
    std::string text;
    const Bytes full = hexBytes("EF BB BF") + Bytes(251, 'y');
    expectReads<Utf8_255>(full + zeros(1), std::string(251, 'y'));
    EXPECT_EQ(readFrom<Utf8_255>(full + hexBytes("01"), text), -1);
    EXPECT_EQ(readFrom<Utf8_64>(hexBytes("EF BB BF") + Bytes(61, 'z'), text), -1);
    // A character that crosses the end of the field.
    EXPECT_EQ(readFrom<Utf8_64>(hexBytes("EF BB BF") + Bytes(59, 'z') + hexBytes("E2 82 AC 00"), text), -1);
    // Behind the terminator the field must still decode.
    EXPECT_EQ(readFrom<Utf8_64>(hexBytes("EF BB BF 61 00 FF") + zeros(58), text), -1);
    // FF FE marks little-endian text. It is refused, although the rest would be a valid "a" in
    // that byte order.
    EXPECT_EQ(readFrom<Utf16_64>(hexBytes("FF FE 61 00 00 00") + zeros(58), text), -1);
    EXPECT_EQ(newLines(), (std::vector<std::string>{
                              "TStringSerializer::serialize failed when decoding '\\0' character at end",
                              "TStringSerializer::deserialize failed",
                              "TStringSerializer::deserialize failed",
                              "TStringSerializer::deserialize failed",
                              "TVariableLengthStringSerializer::deserialize: failed deserializing string",
                              "TStringSerializer::deserialize decoding BOM failed",
                          }));
}

TEST_F(PayloadSerialization, VariableLengthStrings)
{
    // The length counts mark and terminator but not itself: 3 + 1 in UTF-8 and 2 + 2 in UTF-16, so
    // 4 is the least in both.
    expectWrites<Utf8Var>(std::string(), hexBytes("00 00 00 04 EF BB BF 00"));
    expectWrites<Utf16Var>(std::string(), hexBytes("00 00 00 04 FE FF 00 00"));
    expectReads<Utf8Var>(hexBytes("00 00 00 04 EF BB BF 00"), std::string());
    expectReads<Utf16Var>(hexBytes("00 00 00 04 FE FF 00 00"), std::string());
    // U+1F600 is a surrogate pair in UTF-16, four bytes in UTF-8.
    expectWrites<Utf16Var>(std::string("\xF0\x9F\x98\x80"), hexBytes("00 00 00 08 FE FF D8 3D DE 00 00 00"));
    // The length is 2 + 4 + 2 = 8. The pair comes from 0x1F600 - 0x10000 = 0xF600: its upper ten
    // bits, 0x3D, give D83D and its lower ten, 0x200, give DE00.
    expectReads<Utf16Var>(hexBytes("00 00 00 08 FE FF D8 3D DE 00 00 00"), std::string("\xF0\x9F\x98\x80"));
    expectWrites<Utf8Var>(std::string("a\xC3\xA9"), hexBytes("00 00 00 07 EF BB BF 61 C3 A9 00"));
    // An odd UTF-16 length carries one more byte; a zero inside is kept.
    expectReads<Utf16Var>(hexBytes("00 00 00 07 FE FF 00 41 00 00 7F"), std::string("A"));
    // The five bytes are the mark, one zero of text and the terminator. The reader goes by the
    // length, whereas the writer stops at a zero, so such a string does not survive a round trip.
    expectReads<Utf8Var>(hexBytes("00 00 00 05 EF BB BF 00 00"), std::string(1, '\0'));

    std::string text;
    const Bytes refused[] = {
        hexBytes("00 00 00 03 EF BB BF"),             // L below 4
        hexBytes("00 00 00 06 FE FF DC 00 00 00"),    // a lone low surrogate
        hexBytes("00 00 00 04 FF FE 00 00"),          // the little-endian mark
        hexBytes("00 00 00 05 EF BB BF 41 42"),       // no terminator
        hexBytes("00 00 00 05 EF BB BF E2 82 AC 00"), // a character crossing L
        hexBytes("00 00 00 09 EF BB BF 41 00"),       // L beyond the payload
    };
    // All of them go through the UTF-8 reader, so the two UTF-16 samples already fail at the mark.
    // The surrogate itself is put to the UTF-16 reader at the end of the test.
    for (const Bytes& b : refused)
        EXPECT_EQ(readFrom<Utf8Var>(b, text), -1);
    // Seven lines for six inputs, so the list cannot be matched to refused entry by entry.
    const std::vector<std::string> want = {
        "TVariableLengthStringSerializer deserialize:: string length too short: 3",
        "TVariableLengthStringSerializer::deserialize: BOM deserialization failed",
        "TVariableLengthStringSerializer::deserialize: BOM deserialization failed",
        "TVariableLengthStringSerializer::deserialize string does not end in 0",
        "TVariableLengthStringSerializer::deserialize payload too short7",
        "TVariableLengthStringSerializer::deserialize: failed deserializing string",
        "TVariableLengthStringSerializer::deserialize: could not decode terminating 0",
    };
    EXPECT_EQ(newLines(), want);
    EXPECT_EQ(readFrom<Utf16Var>(hexBytes("00 00 00 06 FE FF DC 00 00 00"), text), -1);
    EXPECT_EQ(readFrom<Utf16Var>(hexBytes("00 00 00 05 FE FF 00 00"), text), -1);
}

// A held string is never read past its end: a sequence cut short ends the
// text, a bad lead byte is left out.
TEST_F(PayloadSerialization, HeldTextStaysInside)
{
    // The explicit length makes the string end after two bytes of a three-byte character.
    const std::string cut("ab\xE2\x82", 4);
    expectWrites<Utf8Var>(cut, hexBytes("00 00 00 06 EF BB BF 61 62 00"));
    expectWrites<Utf16Var>(std::string("\xF0\x9F", 2), hexBytes("00 00 00 04 FE FF 00 00"));
    expectWrites<TStringSerializer<EUTF8, 8>>(cut, hexBytes("EF BB BF 61 62 00 00 00"));
    // 80 is a continuation byte without a lead, and F8 is no UTF-8 lead; both go, and the z behind
    // them stays.
    expectWrites<Utf8Var>(std::string("a\x80\xF8z"), hexBytes("00 00 00 06 EF BB BF 61 7A 00"));
    // A code point beyond U+10FFFF has no coding and is left out.
    expectWrites<Utf8Var>(std::string("\xF7\xBF\xBF\xBFq"), hexBytes("00 00 00 05 EF BB BF 71 00"));
    // Text behind an embedded NUL is not sent.
    expectWrites<Utf8Var>(std::string("a\0b", 3), hexBytes("00 00 00 05 EF BB BF 61 00"));
}

TEST_F(PayloadSerialization, Arrays)
{
    using Fixed4 = TFixedLengthArraySerializer<U8, 4>;
    // More elements than the field holds are logged and dropped, and the call succeeds; fewer are
    // refused below with nothing written.
    expectWrites<Fixed4>(std::vector<uint8_t>{1, 2, 3, 4, 5, 6}, hexBytes("01 02 03 04"));
    int result = 0;
    EXPECT_TRUE(written<Fixed4>(std::vector<uint8_t>{1, 2, 3}, result).empty());
    EXPECT_EQ(result, -1);
    expectReads<Fixed4>(hexBytes("01 02 03 04"), std::vector<uint8_t>{1, 2, 3, 4});
    std::vector<uint8_t> bytes{9};
    EXPECT_EQ(readFrom<Fixed4>(hexBytes("01 02 03"), bytes), -1);

    // The length is in bytes, not elements: 3 x 4 = 12, or 0C.
    expectWrites<VarArray<U32>>(std::vector<uint32_t>{1, 2, 3},
                                hexBytes("00 00 00 0C 00 00 00 01 00 00 00 02 00 00 00 03"));
    expectWrites<VarArray<U32>>(std::vector<uint32_t>{}, hexBytes("00 00 00 00"));
    expectReads<VarArray<U32>>(hexBytes("00 00 00 08 00 00 00 01 00 00 00 02"), std::vector<uint32_t>{1, 2});
    // The outer 10 bytes are one inner array of 4 + 2 and one of 4 + 0; inner length fields count
    // towards the outer length.
    expectReads<VarArray<VarArray<U16>>>(hexBytes("00 00 00 0A 00 00 00 02 00 07 00 00 00 00"),
                                         std::vector<std::vector<uint16_t>>{{7}, {}});
    std::vector<uint32_t> words{5};
    // After one element 4 of 5 bytes are used, so a second is read; that makes 8, which overshoots
    // the length and fails.
    EXPECT_EQ(readFrom<VarArray<U32>>(hexBytes("00 00 00 05 00 00 00 01 00 00 00 02"), words), -1);
    // The huge length is not refused up front: one element is read, and the second fails at the
    // end of the payload.
    EXPECT_EQ(readFrom<VarArray<U32>>(hexBytes("FF FF FF FF 00 00 00 01"), words), -1);
    EXPECT_EQ(newLines(), (std::vector<std::string>{
                              "TFixedLengthArraySerializer::serialize input vector has 6 elements. The fixed length "
                              "is: 4. All supernumerous entries will not be transmitted ",
                              "TFixedLengthArraySerializer::serialize input vector has 3 elements. Must be at least 4",
                              "TPODSerializer::deserialize data read failed 0:1",
                              "TFixedLengthArraySerializer::deserialize error deserializing element 3",
                              "VariableLengthArraySerilizer::deserialize deserialization of elements consumed 8 bytes, "
                              "but length indicated 5 bytes",
                              "TPODSerializer::deserialize data read failed 0:4",
                              "VariableLengthArraySerilizer::deserialize deserialization failed after 1 elements",
                          }));
}

TEST_F(PayloadSerialization, Unions)
{
    // Length, type, content: the length covers only the content, here 2 bytes, and the type is the
    // variant's index. An empty union is index 0 with length 0.
    expectWrites<TestUnionSer>(TestUnion(std::in_place_index<2>, uint16_t(0xABCD)),
                               hexBytes("00 00 00 02 00 00 00 02 AB CD"));
    expectWrites<TestUnionSer>(TestUnion(), hexBytes("00 00 00 00 00 00 00 00"));
    expectReads<TestUnionSer>(hexBytes("00 00 00 02 00 00 00 02 AB CD"),
                              TestUnion(std::in_place_index<2>, uint16_t(0xABCD)));
    // An unknown type reads as empty and its content is skipped; a length
    // beyond the element is padding.
    expectReads<TestUnionSer>(hexBytes("00 00 00 03 00 00 00 07 01 02 03"), TestUnion());
    // One byte of element, then three of padding, which are skipped but count as consumed.
    expectReads<TestUnionSer>(hexBytes("00 00 00 04 00 00 00 01 05 FF FF FF"),
                              TestUnion(std::in_place_index<1>, uint8_t(5)));
    TestUnion u(std::in_place_index<1>, uint8_t(9));
    unsigned int consumed = 0;
    // An element ending beyond the length fails at once, nothing more read.
    EXPECT_EQ(readFrom<TestUnionSer>(hexBytes("00 00 00 01 00 00 00 02 AB CD 11 22 33"), u, &consumed), -1);
    // 4 + 4 + 2: the element was read in full before the failure, and 11 22 33 stay in the stream.
    EXPECT_EQ(consumed, 10u);
    EXPECT_EQ(readFrom<TestUnionSer>(hexBytes("00 00 00 09 00 00 00 01 05 FF"), u, &consumed), -1);
    EXPECT_EQ(newLines(), (std::vector<std::string>{"TVarSerializer::deserialize error reading padding bytes",
                                                    "TVarSerializer::deserialize error reading padding bytes"}));
}

// Fields of 8 bits: the end is computed in full width beyond byte 255, and
// content they cannot express is refused rather than cut.
TEST_F(PayloadSerialization, EightBitLengthFields)
{
    using Array8 = VarArray<U8, U8>;
    using Union8 = TVarSerializer<U8, U8, U8, VarArray<U8>>;
    CSomeIPMessage m;
    CSomeIPOStream& os = m.getPayLoadOStream();
    // The filler puts the array's length field at payload offset 300 and the array's end at 304.
    // Held in eight bits that end would be 48, a position long passed when the elements are read.
    const std::vector<uint8_t> filler(300, 0x55);
    ASSERT_EQ((TFixedLengthArraySerializer<U8, 300>::serialize(os, filler)), 300);
    EXPECT_EQ(Array8::serialize(os, std::vector<uint8_t>{7, 8, 9}), 4);
    // The inner array has a 32-bit length, so the content is 4 + 2 = 6; with the one-byte length
    // and type the result is 8.
    EXPECT_EQ(Union8::serialize(os, std::variant<std::monostate, uint8_t, std::vector<uint8_t>>(
                                        std::in_place_index<2>, std::vector<uint8_t>{1, 2})),
              8);
    EXPECT_EQ(Bytes(m.getBytes() + HEADER_SIZE + 300, m.getBytes() + m.getBytesWritten()),
              hexBytes("03 07 08 09 06 02 00 00 00 02 01 02"));
    CSomeIPMessage in(m.getBytes(), m.getBytesWritten());
    CSomeIPIStream& is = in.getPayLoadIStream();
    ASSERT_EQ(is.read(nullptr, 300), 300u);
    std::vector<uint8_t> got;
    EXPECT_EQ(Array8::deserialize(is, got), 4);
    EXPECT_EQ(got, (std::vector<uint8_t>{7, 8, 9}));
    std::variant<std::monostate, uint8_t, std::vector<uint8_t>> v;
    EXPECT_EQ(Union8::deserialize(is, v), 8);
    ASSERT_EQ(v.index(), 2u);
    EXPECT_EQ(std::get<2>(v), (std::vector<uint8_t>{1, 2}));

    newLines();
    int result = 0;
    // 300 does not fit a one-byte length; cut to 44, it would look valid to a reader.
    written<Array8>(filler, result);
    EXPECT_EQ(result, -1);
    written<Union8>(std::variant<std::monostate, uint8_t, std::vector<uint8_t>>(std::in_place_index<2>, filler),
                    result);
    EXPECT_EQ(result, -1);
    written<VarArray<U8, U16>>(std::vector<uint8_t>(65536, 1), result);
    EXPECT_EQ(result, -1);
    // The largest 16-bit length still works: 65535 + 2 for the field itself is 65537.
    written<VarArray<U8, U16>>(std::vector<uint8_t>(65535, 1), result);
    EXPECT_EQ(result, 65537);
    EXPECT_EQ(newLines(), (std::vector<std::string>{
                              "TVariableLengthArraySerializer::serialize: length serialization failed",
                              "TVarSerializer::serialize: length serializer failed",
                              "TVariableLengthArraySerializer::serialize: length serialization failed",
                          }));
}

TestStruct sampleStruct()
{
    TestStruct s;
    s.inner.triple = {1, 2, 3};
    s.inner.e = TestEnum_253;
    // The eight values go out with no length of their own; the union's length alone covers their 8
    // x 4 = 32 bytes.
    s.inner.u = TestUnion(std::in_place_index<3>, std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 0x01020304});
    // A hex escape takes in every hex digit that follows; this one ends because l is not one.
    s.text = "h\xC3\xA9llo";
    s.bytes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF};
    return s;
}

// The shape of the test interface's struct, nested three deep, as one vector.
TEST_F(PayloadSerialization, NestedTestStruct)
{
    // 4 for triple and enum, 8 + 32 for the union, 10 + 245 for the string and 4 + 10 for the byte
    // array make 313.
    const Bytes want = hexBytes("01 02 03 FD "                                     // triple, enum
                                "00 00 00 20 00 00 00 03 "                         // union: 32 bytes, alternative 3
                                "00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 " //
                                "00 00 00 05 00 00 00 06 00 00 00 07 01 02 03 04 " //
                                "EF BB BF 68 C3 A9 6C 6C 6F 00") +                 // 255-byte string
                       zeros(245) +
                       hexBytes("00 00 00 0A 00 01 02 03 04 05 06 07 08 FF"); // byte array
    ASSERT_EQ(want.size(), 313u);
    const TestStruct s = sampleStruct();
    int result = 0;
    EXPECT_EQ(written<TestStructSer>(s, result), want);
    EXPECT_EQ(result, 313);

    CLogger::init(std::cerr, 3); // the debug lines of the readers are composed too
    TestStruct got;
    // This element must be gone after the read: the vector's content is replaced, not appended to.
    got.bytes = {42};
    unsigned int consumed = 0;
    EXPECT_EQ(readFrom<TestStructSer>(want, got, &consumed), 313);
    EXPECT_EQ(consumed, 313u);
    EXPECT_EQ(got.inner.triple.a, 1);
    EXPECT_EQ(got.inner.triple.b, 2);
    EXPECT_EQ(got.inner.triple.c, 3);
    EXPECT_EQ(got.inner.e, TestEnum_253);
    EXPECT_EQ(got.inner.u, s.inner.u);
    EXPECT_EQ(got.text, s.text);
    EXPECT_EQ(got.bytes, s.bytes);

    // A failure deep inside is logged at each level on the way out.
    CLogger::init(std::cerr, 2);
    newLines();
    Bytes broken = want;
    // Offset 3 is the enum, right behind the triple's three bytes.
    broken[3] = 0x06; // an invalid enumeration value
    EXPECT_EQ(readFrom<TestStructSer>(broken, got), -1);
    // Innermost first: each TStructSerializer line closes one struct level, so the outer struct's
    // own line comes last.
    EXPECT_EQ(newLines(), (std::vector<std::string>{
                              "TEnumSerializer::deserialize invalid enum value: 6",
                              "SerializerTuple::deserialize failed (2)",
                              "SerializerTuple::deserialize failed (1)",
                              "TStructSerializer::deserialize failed",
                              "SerializerTuple::deserialize failed (1)",
                              "SerializerTuple::deserialize failed (1)",
                              "TStructSerializer::deserialize failed",
                          }));
}

} // namespace
