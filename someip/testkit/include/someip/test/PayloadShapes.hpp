// The composite payload types of the enhanced-testability interface, as
// generated code declares them, for the serializer tests, the payload fuzz
// target and the benchmark.
#pragma once

#include <someip/serialization/TEnumSerializer.hpp>
#include <someip/serialization/TFixedLengthArraySerializer.hpp>
#include <someip/serialization/TPODSerializer.hpp>
#include <someip/serialization/TStringSerializer.hpp>
#include <someip/serialization/TStructSerializer.hpp>
#include <someip/serialization/TVarSerializer.hpp>
#include <someip/serialization/TVariableLengthArraySerializer.hpp>
#include <someip/serialization/TVariableLengthStringSerializer.hpp>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace someip_test
{
using namespace SomeIP;

// The length and union fields below are built from these aliases too, so they are big-endian with
// alignment 1 just like the values.
template <class T> using Num = TPODSerializer<T, EBigEndian, Alignment<1u>>;
using U8 = Num<uint8_t>;
using U16 = Num<uint16_t>;
using U32 = Num<uint32_t>;
// Len is the length field's serializer. Only the outermost array of the 16- and 8-bit payloads
// passes a narrower one; nested arrays such as VarArray<VarArray<U32>> use U32 at both levels.
template <class Elem, class Len = U32> using VarArray = TVariableLengthArraySerializer<Elem, Len, 1u, 100u>;
using Utf8Var = TVariableLengthStringSerializer<EUTF8, U32>;
using Utf16Var = TVariableLengthStringSerializer<EUTF16, U32>;

// The serializer pairs members to the left, ((a, b), c), and reaches them through member pointers.
// A member added here is left out of the payload until it also gets a TStructMember in the tuple.
struct UINT8Triple
{
    uint8_t a = 0, b = 0, c = 0;
};
using UINT8TripleSer = TStructSerializer<
    SerializerTuple<SerializerTuple<TStructMember<&UINT8Triple::a, U8>, TStructMember<&UINT8Triple::b, U8>>,
                    TStructMember<&UINT8Triple::c, U8>>>;

// Values 0 and 6 to 252 have no enumerator. TestEnumSer lists the enumerators one by one, so a new
// one must be added there as well.
enum TestEnum : uint8_t
{
    TestEnum_1 = 1,
    TestEnum_2 = 2,
    TestEnum_3 = 3,
    TestEnum_4 = 4,
    TestEnum_5 = 5,
    TestEnum_253 = 253,
    TestEnum_254 = 254,
    TestEnum_255 = 255,
};
using TestEnumSer = TEnumSerializer<TestEnum, TestEnum_1, TestEnum_2, TestEnum_3, TestEnum_4, TestEnum_5, TestEnum_253,
                                    TestEnum_254, TestEnum_255>;

using TestUnion = std::variant<std::monostate, uint8_t, uint16_t, std::vector<uint32_t>>;
using TestUnionSer = TVarSerializer<U32, U32, U8, U16, TFixedLengthArraySerializer<U32, 8>>;

// The three serializers of TestUnionSer stand for the alternatives after std::monostate: uint8_t,
// uint16_t, then the vector. The vector is paired with a fixed-length array of 8, a length that
// its C++ type does not show.
struct TestStructInner
{
    UINT8Triple triple;
    // Starts at a listed value, because zero-initialising would give 0, which is no enumerator.
    TestEnum e = TestEnum_1;
    TestUnion u;
};
using TestStructInnerSer =
    TStructSerializer<SerializerTuple<SerializerTuple<TStructMember<&TestStructInner::triple, UINT8TripleSer>,
                                                      TStructMember<&TestStructInner::e, TestEnumSer>>,
                                      TStructMember<&TestStructInner::u, TestUnionSer>>>;

// Mixes both styles of length: text goes through the fixed string serializer with 255, bytes
// through a variable-length array with a U32 length.
struct TestStruct
{
    TestStructInner inner;
    std::string text;
    std::vector<uint8_t> bytes;
};
using TestStructSer =
    TStructSerializer<SerializerTuple<SerializerTuple<TStructMember<&TestStruct::inner, TestStructInnerSer>,
                                                      TStructMember<&TestStruct::text, TStringSerializer<EUTF8, 255>>>,
                                      TStructMember<&TestStruct::bytes, VarArray<U8>>>>;

struct ExtendedNumbers
{
    uint8_t u8 = 0;
    uint16_t u16 = 0;
    std::vector<std::vector<uint32_t>> arrays;
};
using ExtendedNumbersSer = TStructSerializer<
    SerializerTuple<SerializerTuple<TStructMember<&ExtendedNumbers::u8, U8>, TStructMember<&ExtendedNumbers::u16, U16>>,
                    TStructMember<&ExtendedNumbers::arrays, VarArray<VarArray<U32>>>>>;

using ExtendedInnerUnion = std::variant<std::monostate, ExtendedNumbers>;
using ExtendedInnerUnionSer = TVarSerializer<U32, U32, ExtendedNumbersSer>;

// A union inside a union: this struct is itself an alternative of ExtendedUnion, while its own
// member u keeps U32 fields whatever width the outer union uses.
struct ExtendedStringAndUnion
{
    std::string text;
    ExtendedInnerUnion u;
};
using ExtendedStringAndUnionSer =
    TStructSerializer<SerializerTuple<TStructMember<&ExtendedStringAndUnion::text, Utf8Var>,
                                      TStructMember<&ExtendedStringAndUnion::u, ExtendedInnerUnionSer>>>;

// Both members are plain std::string; only the serializers, Utf8Var and Utf16Var, tell the
// encodings apart, so swapping them in the tuple would still compile.
struct ExtendedStringPair
{
    std::string utf8;
    std::string utf16;
};
using ExtendedStringPairSer = TStructSerializer<SerializerTuple<TStructMember<&ExtendedStringPair::utf8, Utf8Var>,
                                                                TStructMember<&ExtendedStringPair::utf16, Utf16Var>>>;

using ExtendedUnion = std::variant<std::monostate, ExtendedStringAndUnion, ExtendedStringPair>;
// Field sets both leading fields of the outer union only. With U8, ExtendedDatatypes8Ser has a U8
// array length and U8 union fields, yet the strings, number arrays and inner union within still
// use U32.
template <class Field>
using ExtendedUnionSerOf = TVarSerializer<Field, Field, ExtendedStringAndUnionSer, ExtendedStringPairSer>;
using ExtendedUnionSer = ExtendedUnionSerOf<U32>;
using ExtendedUnion16Ser = ExtendedUnionSerOf<U16>;
using ExtendedUnion8Ser = ExtendedUnionSerOf<U8>;

// The payloads of echoExtendedDatatypes and its 8- and 16-bit variants.
using ExtendedDatatypesSer = VarArray<ExtendedUnionSer>;
using ExtendedDatatypes16Ser = VarArray<ExtendedUnion16Ser, U16>;
using ExtendedDatatypes8Ser = VarArray<ExtendedUnion8Ser, U8>;

} // namespace someip_test
