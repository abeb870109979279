// The payload serializers against a hand-written coder of the same bytes:
// a nested struct of about 1 KiB into and out of a message payload, and the
// test interface's struct with its 255-byte fixed string (padded one byte
// per write, reported without a goal).
#include <someip/SomeIPMessage.hpp>
#include <someip/test/PayloadShapes.hpp>

#include <zybench/RatioReporter.hpp>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace SomeIP;
using namespace someip_test;

namespace
{

// Times two template serializers against hand-written coders of the same bytes. The sample
// builders make fixed values, and templateBytes turns one into its payload, which is the reference
// for both directions. serializeCase compares the hand coder's output with that reference before
// it starts timing, so differing encodings are reported as an error, and both read benchmarks
// consume the same payload. main runs the registered benchmarks and then prints ratios by
// benchmark name. A change to a wire layout has to be made in the serializer alias, the hand
// writer and, for the nested struct, the hand reader.
struct SElem
{
    uint32_t a = 0;
    uint16_t b = 0;
    uint8_t c = 0;
    float d = 0;
};
using ElemSer = TStructSerializer<
    SerializerTuple<SerializerTuple<SerializerTuple<TStructMember<&SElem::a, U32>, TStructMember<&SElem::b, U16>>,
                                    TStructMember<&SElem::c, U8>>,
                    TStructMember<&SElem::d, Num<float>>>>;

// On the wire this is 7 bytes of scalars, then each vector behind a 32-bit byte count; the rows of
// grid carry their own counts as well. The sample comes to 7 + 4 + 704 + 4 + 144 = 863 bytes.
struct SNested
{
    uint32_t x = 0;
    uint16_t y = 0;
    uint8_t z = 0;
    std::vector<SElem> elems;
    std::vector<std::vector<uint32_t>> grid;
};
using NestedSer = TStructSerializer<SerializerTuple<
    SerializerTuple<SerializerTuple<SerializerTuple<TStructMember<&SNested::x, U32>, TStructMember<&SNested::y, U16>>,
                                    TStructMember<&SNested::z, U8>>,
                    TStructMember<&SNested::elems, VarArray<ElemSer>>>,
    TStructMember<&SNested::grid, VarArray<VarArray<U32>>>>>;

SNested sampleNested()
{
    SNested n;
    n.x = 0x01020304;
    n.y = 0x0506;
    n.z = 7;
    // Element 63 is {0x3F3F3F3F, 189, 63, 31.5}: the values fit their types without loss, and
    // multiples of 0.5 are exact in a float, so they can be compared with != after a round trip.
    for (uint32_t i = 0; i < 64; ++i)
        n.elems.push_back(SElem{i * 0x01010101u, static_cast<uint16_t>(i * 3), static_cast<uint8_t>(i), i * 0.5f});
    for (uint32_t r = 0; r < 4; ++r)
    {
        n.grid.emplace_back();
        for (uint32_t c = 0; c < 8; ++c)
            n.grid.back().push_back(r << 16 | c);
    }
    return n;
}

// The hand-written coder: explicit big-endian stores into a buffer of the
// right size, lengths known from the counts.
inline unsigned char* put16(unsigned char* p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
    return p + 2;
}
inline unsigned char* put32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
    return p + 4;
}
inline uint16_t get16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
inline uint32_t get32(const unsigned char* p)
{
    // The casts come before the shifts because a plain byte promotes to int, where 0x80 << 24 does
    // not fit; get16 can shift as int, since its largest value is 0xFFFF.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

// Returns the number of bytes written and does no bounds check: out must have room for 15 bytes,
// plus 11 per element, 4 per row and 4 per grid value.
size_t handWriteNested(const SNested& n, unsigned char* out)
{
    unsigned char* p = put32(out, n.x);
    p = put16(p, n.y);
    *p++ = n.z;
    // The count is in bytes, not elements, and excludes itself: 64 elements give 704. The 11 is
    // the packed size 4 + 2 + 1 + 4, which sizeof(SElem) would not give because of padding.
    p = put32(p, static_cast<uint32_t>(n.elems.size() * 11));
    for (const SElem& e : n.elems)
    {
        p = put32(p, e.a);
        p = put16(p, e.b);
        *p++ = e.c;
        uint32_t bits;
        std::memcpy(&bits, &e.d, 4);
        p = put32(p, bits);
    }
    // The outer length stands before the rows, so it is summed first. It includes each row's own
    // length field: 4 rows of 8 values give 4 * (4 + 32) = 144.
    uint32_t gridBytes = 0;
    for (const auto& row : n.grid)
        gridBytes += 4 + static_cast<uint32_t>(row.size() * 4);
    p = put32(p, gridBytes);
    for (const auto& row : n.grid)
    {
        p = put32(p, static_cast<uint32_t>(row.size() * 4));
        for (uint32_t v : row)
            p = put32(p, v);
    }
    return static_cast<size_t>(p - out);
}

// The matching reader, bounded by the bytes it is given; false when they
// do not hold a whole value.
bool handReadNested(const unsigned char* in, size_t size, SNested& n)
{
    const unsigned char* p = in;
    const unsigned char* end = in + size;
    // These 11 bytes are the scalars (7) plus the element length (4), not an element's size;
    // checking them together keeps the fixed-offset reads below inside the input.
    if (end - p < 11)
        return false;
    n.x = get32(p);
    n.y = get16(p + 4);
    n.z = p[6];
    const uint32_t elemBytes = get32(p + 7);
    p += 11;
    // A length that is not a multiple of 11 would make the loop's last element run past the
    // announced bytes; 704 / 11 gives 64. A false return from here on leaves n partly overwritten.
    if (elemBytes % 11 || static_cast<size_t>(end - p) < elemBytes)
        return false;
    n.elems.clear();
    for (const unsigned char* e = p; e < p + elemBytes; e += 11)
    {
        SElem v;
        v.a = get32(e);
        v.b = get16(e + 4);
        v.c = e[6];
        const uint32_t bits = get32(e + 7);
        std::memcpy(&v.d, &bits, 4);
        n.elems.push_back(v);
    }
    p += elemBytes;
    if (end - p < 4)
        return false;
    const uint32_t gridBytes = get32(p);
    p += 4;
    if (static_cast<size_t>(end - p) < gridBytes)
        return false;
    const unsigned char* gridEnd = p + gridBytes;
    n.grid.clear();
    while (p < gridEnd)
    {
        if (gridEnd - p < 4)
            return false;
        const uint32_t rowBytes = get32(p);
        p += 4;
        // Rows are held to gridEnd rather than end, so a row cannot claim bytes beyond the grid's
        // length even if the input goes on.
        if (rowBytes % 4 || static_cast<size_t>(gridEnd - p) < rowBytes)
            return false;
        n.grid.emplace_back();
        for (const unsigned char* r = p; r < p + rowBytes; r += 4)
            n.grid.back().push_back(get32(r));
        p += rowBytes;
    }
    return true;
}

TestStruct sampleTestStruct()
{
    TestStruct s;
    s.inner.triple = {1, 2, 3};
    s.inner.e = TestEnum_253;
    s.inner.u = TestUnion(std::in_place_index<3>, std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8});
    s.text = "a text of the test interface's struct";
    s.bytes.assign(32, 0xA5);
    return s;
}

// Works for the sample's shape only: std::get<3> needs alternative 3 to be active, the union
// length 32 stands for exactly eight words, and text may have at most 252 bytes, or the padding
// size would wrap around.
size_t handWriteTestStruct(const TestStruct& s, unsigned char* out)
{
    unsigned char* p = out;
    *p++ = s.inner.triple.a;
    *p++ = s.inner.triple.b;
    *p++ = s.inner.triple.c;
    *p++ = s.inner.e;
    const auto& words = std::get<3>(s.inner.u);
    p = put32(p, 32);
    p = put32(p, 3);
    for (uint32_t w : words)
        p = put32(p, w);
    // The UTF-8 byte order mark counts towards the 255 bytes: with the sample's 37 characters, 255
    // - 3 - 37 = 215 zeros follow.
    const unsigned char mark[3] = {0xEF, 0xBB, 0xBF};
    std::memcpy(p, mark, 3);
    std::memcpy(p + 3, s.text.data(), s.text.size()); // ASCII, shorter than the field
    std::memset(p + 3 + s.text.size(), 0, 255 - 3 - s.text.size());
    p += 255;
    p = put32(p, static_cast<uint32_t>(s.bytes.size()));
    std::memcpy(p, s.bytes.data(), s.bytes.size());
    return static_cast<size_t>(p + s.bytes.size() - out);
}

template <class Ser, class T> std::vector<unsigned char> templateBytes(const T& v)
{
    CSomeIPMessage m;
    Ser::serialize(m.getPayLoadOStream(), v);
    return std::vector<unsigned char>(m.getBytes() + HEADER_SIZE, m.getBytes() + m.getBytesWritten());
}

template <class Ser, class T>
void serializeCase(benchmark::State& state, const T& value, size_t (*hand)(const T&, unsigned char*))
{
    const std::vector<unsigned char> want = templateBytes<Ser>(value);
    std::vector<unsigned char> check(4096);
    check.resize(hand(value, check.data()));
    if (check != want)
    {
        state.SkipWithError("the hand-written coder writes other bytes");
        return;
    }
    CSomeIPMessage m;
    CSomeIPBuffer& buffer = m.getPayLoadOStream().getBuffer();
    Ser::serialize(m.getPayLoadOStream(), value); // grown once, as a reused message is
    for (auto _ : state)
    {
        // A new stream at HEADER_SIZE starts over in the same buffer, so each pass overwrites the
        // last one's payload instead of appending to it.
        CSomeIPOStream os(buffer, HEADER_SIZE);
        benchmark::DoNotOptimize(Ser::serialize(os, value));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(want.size()));
}

template <class T>
void handSerializeCase(benchmark::State& state, const T& value, size_t (*hand)(const T&, unsigned char*))
{
    std::vector<unsigned char> buffer(4096);
    size_t n = 0;
    for (auto _ : state)
    {
        n = hand(value, buffer.data());
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(n));
}

void BM_SerializeNested(benchmark::State& state)
{
    serializeCase<NestedSer>(state, sampleNested(), handWriteNested);
}
BENCHMARK(BM_SerializeNested);

void BM_HandWrittenSerializeNested(benchmark::State& state)
{
    handSerializeCase(state, sampleNested(), handWriteNested);
}
BENCHMARK(BM_HandWrittenSerializeNested);

void BM_DeserializeNested(benchmark::State& state)
{
    const std::vector<unsigned char> payload = templateBytes<NestedSer>(sampleNested());
    std::vector<unsigned char> bytes(HEADER_SIZE);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    CSomeIPMessage m(bytes.data(), static_cast<unsigned int>(bytes.size()));
    CSomeIPBuffer& buffer = m.getPayLoadIStream().getBuffer();
    SNested out;
    for (auto _ : state)
    {
        CSomeIPIStream is(buffer, HEADER_SIZE);
        if (NestedSer::deserialize(is, out) != static_cast<int>(payload.size()))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(out);
    }
    // The passes share out, so a read that appended instead of replacing would show here, as 128
    // elements after two passes.
    if (out.elems.size() != 64 || out.grid.size() != 4)
        state.SkipWithError("read other values");
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(payload.size()));
}
BENCHMARK(BM_DeserializeNested);

void BM_HandWrittenDeserializeNested(benchmark::State& state)
{
    const std::vector<unsigned char> payload = templateBytes<NestedSer>(sampleNested());
    SNested out;
    for (auto _ : state)
    {
        if (!handReadNested(payload.data(), payload.size(), out))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(out);
    }
    if (out.elems.size() != 64 || out.grid.size() != 4 || out.elems[63].d != sampleNested().elems[63].d)
        state.SkipWithError("read other values");
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(payload.size()));
}
BENCHMARK(BM_HandWrittenDeserializeNested);

void BM_SerializeTestStruct(benchmark::State& state)
{
    serializeCase<TestStructSer>(state, sampleTestStruct(), handWriteTestStruct);
}
BENCHMARK(BM_SerializeTestStruct);

void BM_HandWrittenSerializeTestStruct(benchmark::State& state)
{
    handSerializeCase(state, sampleTestStruct(), handWriteTestStruct);
}
BENCHMARK(BM_HandWrittenSerializeTestStruct);

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> storage;
    if (!zybench::initInterleaved(argc, argv, storage))
        return 1;
    zybench::CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The names are plain strings that must match the registered functions, and the ratios need
    // the results of the run, so these calls come after it.
    reporter.printRatio("BM_SerializeNested", "BM_HandWrittenSerializeNested", 3.0);
    reporter.printRatio("BM_DeserializeNested", "BM_HandWrittenDeserializeNested", 3.0);
    reporter.printRatio("BM_SerializeTestStruct", "BM_HandWrittenSerializeTestStruct");
    benchmark::Shutdown();
    return 0;
}
