// A select answer of 1000 rows of six columns with its schema: written to its
// byte form (getBuffer) and rebuilt from it (create), each against a plain
// memcpy encoder and decoder of the same byte form into and out of a
// pre-sized byte vector, measured in the same run. Like getBuffer, which
// hands out a new, uninitialised buffer each time, the baseline encoder
// fills a new vector sized for the form each time, left uninitialised too
// (zero-filling it would charge the baseline for work getBuffer does not
// do). Both sides are checked to write and read the
// same bytes before they are timed; main prints the ratios of the medians.
#include <sqlstore_values/DmsRecordset.hpp>

#include <benchmark/benchmark.h>
#include <zybench/RatioReporter.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Row count for both sides of each ratio, and the items counted per iteration, so the reported
// rate is in rows.
int const sRows = 1000;
char const* const sNames[6] = {"id", "big", "ratio", "flag", "label", "payload"};
// Matches sNames index by index. These are the schema's column types, not the tags plainEncode
// writes before each value: id, big and flag share type 1 here but carry the tags 1, 3 and 6.
int const sSchemaTypes[6] = {1, 1, 2, 1, 3, 4};

// Elements default-initialised: resize allocates without zeroing.
template <class T> struct SNoInitAllocator : std::allocator<T>
{
    // Without its own rebind, a container that rebinds its allocator could end up with the base's
    // std::allocator and lose the construct below.
    template <class U> struct rebind
    {
        typedef SNoInitAllocator<U> other;
    };
    SNoInitAllocator() = default;
    template <class U> SNoInitAllocator(SNoInitAllocator<U> const&) {}
    // No parentheses after U: `new U` leaves a byte uninitialised, whereas `new U()` would zero it
    // and bring back the cost this allocator is there to avoid.
    template <class U> void construct(U* p) { ::new (static_cast<void*>(p)) U; }
    template <class U, class... A> void construct(U* p, A&&... a)
    {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};
typedef std::vector<std::uint8_t, SNoInitAllocator<std::uint8_t>> tPlainBytes;

// One field per column, in the order of sNames. Encoder, decoder and CBenchSource all rely on that
// order.
struct SPlainRow
{
    std::int32_t id;
    std::int64_t big;
    double ratio;
    bool flag;
    std::string label;
    std::vector<std::uint8_t> payload;
};

// Values depend only on the row number, so two separate calls give equal rows and can be compared.
// big starts at 5000000000, beyond 32 bits; label has 16 characters; payload is 32 copies of the
// low byte of i, so row 300 is filled with 44.
std::vector<SPlainRow> plainRows()
{
    std::vector<SPlainRow> rows(sRows);
    for (int i = 0; i < sRows; ++i)
    {
        rows[i].id = i;
        rows[i].big = 5000000000LL + i;
        rows[i].ratio = i / 7.0;
        rows[i].flag = (i & 1) != 0;
        rows[i].label = "label-0123456789";
        rows[i].payload.assign(32, static_cast<std::uint8_t>(i));
    }
    return rows;
}

// The same rows and schema as the service would fill them.
class CBenchSchema : public IDmsViewSchemaImpl
{
public:
    int getColumnCount() const override { return 6; }
    int getColumnType(int i) const override { return sSchemaTypes[i]; }
    CZyString getColumnName(int i) const override { return CZyString(sNames[i]); }
    int getColumnIndex(CZyString const&) const override { return -1; }
};

// A forward cursor over the plain rows. It stands before the first row until next is called, and
// getValue may only be called after next has returned true.
class CBenchSource : public IDmsSqlRecordsetImpl
{
public:
    explicit CBenchSource(std::vector<SPlainRow> const& rows) : mRows(rows), mCurrent(-1) {}
    TZyRefCountPointer<IDmsViewSchemaImpl> getViewSchema() override { return new CBenchSchema(); }
    bool isEmpty() override { return mRows.empty(); }
    // Advances first, then tests: from -1 the first call lands on row 0, and with 1000 rows the
    // call made on row 999 returns false.
    bool next() override { return ++mCurrent < static_cast<int>(mRows.size()); }
    bool reset() override
    {
        mCurrent = -1;
        return true;
    }
    int getColumnType(int c) override { return sSchemaTypes[c]; }
    bool isNull(int) override { return false; }
    CDmsVarValue getValue(int c) override
    {
        SPlainRow const& r = mRows[static_cast<std::size_t>(mCurrent)];
        switch (c)
        {
        case 0:
            return CDmsVarValue(r.id);
        case 1:
            // std::int64_t may be a plain long on some platforms; the cast fixes which constructor
            // is meant.
            return CDmsVarValue(static_cast<long long>(r.big));
        case 2:
            return CDmsVarValue(r.ratio);
        case 3:
            return CDmsVarValue(r.flag);
        case 4:
            return CDmsVarValue(CZyString(r.label.c_str()));
        // Column 5, the payload; the other five have their own cases.
        default:
            return CDmsVarValue(CBlob(r.payload.data(), static_cast<unsigned int>(r.payload.size())));
        }
    }

private:
    // Refers to the caller's rows without owning them, so they must outlive the source.
    std::vector<SPlainRow> const& mRows;
    int mCurrent;
};

CDmsRecordset makeRecordset(std::vector<SPlainRow> const& rows)
{
    TZyRefCountPointer<IDmsSqlRecordsetImpl> source(new CBenchSource(rows));
    return CDmsRecordset(CDmsRecordsetImpl::create(source, -1, -1));
}

// ---- the plain baseline

struct SPlainWriter
{
    // Write position, moved on by each call. The target must already have room for everything
    // written; plainEncode sizes it through plainSize.
    std::uint8_t* p;
    // The type of v decides how many bytes are written, which is why callers name it explicitly
    // for constants. memcpy keeps host byte order and copes with unaligned positions.
    template <class T> void put(T v)
    {
        std::memcpy(p, &v, sizeof v);
        p += sizeof v;
    }
    // Length as four bytes, then the raw bytes without a terminator.
    void bytes(void const* d, std::uint32_t n)
    {
        put(n);
        std::memcpy(p, d, n);
        p += n;
    }
};

// Counterpart of SPlainWriter. It does not know where the input ends, so it is meant for the
// output of plainEncode only.
struct SPlainReader
{
    std::uint8_t const* p;
    template <class T> T get()
    {
        T v;
        std::memcpy(&v, p, sizeof v);
        p += sizeof v;
        return v;
    }
};

// Must count exactly what plainEncode writes. With these rows: 9 fixed bytes, 108 per row and 74
// for the schema, so 1000 rows take 108083 bytes.
std::size_t plainSize(std::vector<SPlainRow> const& rows)
{
    // The leading byte, the row count and the column count of the schema.
    std::size_t n = 1 + 4 + 4;
    for (SPlainRow const& r : rows)
    {
        // The row's column count, then each value with its four-byte tag: id 4 + 4, big and ratio
        // 4 + 8, flag 4 + 4, and label and payload 4 + 4 for tag and length plus their content.
        n += 4 + 8 + 12 + 12 + 8 + 8 + r.label.size() + 8 + r.payload.size();
    }
    for (char const* name : sNames)
    {
        n += 8 + std::strlen(name);
    }
    return n;
}

// Field order and widths here are tied to plainSize and plainDecode; a change to one needs the
// same change in the other two, and sameForm holds the result against getBuffer.
void plainEncode(std::vector<SPlainRow> const& rows, tPlainBytes& out)
{
    out.resize(plainSize(rows));
    SPlainWriter w{out.data()};
    w.put<std::uint8_t>(0);
    w.put<std::int32_t>(static_cast<std::int32_t>(rows.size()));
    for (SPlainRow const& r : rows)
    {
        w.put<std::int32_t>(6);
        w.put<std::int32_t>(1);
        w.put(r.id);
        w.put<std::int32_t>(3);
        w.put(r.big);
        w.put<std::int32_t>(5);
        w.put(r.ratio);
        w.put<std::int32_t>(6);
        // The flag takes a full 32 bits, not one byte.
        w.put<std::int32_t>(r.flag ? 1 : 0);
        w.put<std::int32_t>(7);
        w.bytes(r.label.data(), static_cast<std::uint32_t>(r.label.size()));
        w.put<std::int32_t>(8);
        w.bytes(r.payload.data(), static_cast<std::uint32_t>(r.payload.size()));
    }
    // The schema follows the rows: column count, then type and name for each column.
    w.put<std::int32_t>(6);
    for (int i = 0; i < 6; ++i)
    {
        w.put<std::int32_t>(sSchemaTypes[i]);
        w.bytes(sNames[i], static_cast<std::uint32_t>(std::strlen(sNames[i])));
    }
}

// Reads in the order plainEncode writes. Tags and the per-row column count are not looked at, but
// they must still be read to move the position on.
void plainDecode(tPlainBytes const& in, std::vector<SPlainRow>& rows, std::vector<std::pair<int, std::string>>& schema)
{
    SPlainReader r{in.data()};
    r.get<std::uint8_t>();
    std::int32_t const n = r.get<std::int32_t>();
    rows.clear();
    rows.resize(static_cast<std::size_t>(n));
    for (SPlainRow& row : rows)
    {
        r.get<std::int32_t>();
        r.get<std::int32_t>();
        row.id = r.get<std::int32_t>();
        r.get<std::int32_t>();
        row.big = r.get<std::int64_t>();
        r.get<std::int32_t>();
        row.ratio = r.get<double>();
        r.get<std::int32_t>();
        row.flag = r.get<std::int32_t>() != 0;
        r.get<std::int32_t>();
        std::uint32_t const ln = r.get<std::uint32_t>();
        // get returns only the length, so the content is copied from the current position and
        // skipped by hand.
        row.label.assign(reinterpret_cast<char const*>(r.p), ln);
        r.p += ln;
        r.get<std::int32_t>();
        std::uint32_t const bn = r.get<std::uint32_t>();
        row.payload.assign(r.p, r.p + bn);
        r.p += bn;
    }
    std::int32_t const columns = r.get<std::int32_t>();
    schema.clear();
    for (std::int32_t i = 0; i < columns; ++i)
    {
        int const type = r.get<std::int32_t>();
        std::uint32_t const ln = r.get<std::uint32_t>();
        schema.emplace_back(type, std::string(reinterpret_cast<char const*>(r.p), ln));
        r.p += ln;
    }
}

// The baseline only compares if it writes the very bytes getBuffer writes.
bool sameForm(CZyBuffer const& b, std::vector<SPlainRow> const& rows)
{
    tPlainBytes plain;
    plainEncode(rows, plain);
    // Sizes are compared first, so memcmp never reads past the shorter of the two.
    return b.getSize() == plain.size() && std::memcmp(b.getData(), plain.data(), plain.size()) == 0;
}

void BM_RecordsetGetBuffer(benchmark::State& state)
{
    std::vector<SPlainRow> const rows = plainRows();
    CDmsRecordset const set = makeRecordset(rows);
    if (!sameForm(set.get()->getBuffer(), rows))
    {
        // SkipWithError does not leave the function by itself, so the return is needed to keep the
        // timing loop from running.
        state.SkipWithError("the baseline writes another byte form");
        return;
    }
    for (auto _ : state)
    {
        CZyBuffer b = set.get()->getBuffer();
        // Keeps the optimiser from dropping a buffer that is otherwise unused.
        benchmark::DoNotOptimize(b.getData());
    }
    state.SetItemsProcessed(state.iterations() * sRows);
}

void BM_PlainEncodeBaseline(benchmark::State& state)
{
    std::vector<SPlainRow> const rows = plainRows();
    for (auto _ : state)
    {
        // Declared inside the loop, so allocating and freeing count here as they do for the buffer
        // of getBuffer.
        tPlainBytes out;
        plainEncode(rows, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * sRows);
}

void BM_RecordsetCreateFromBuffer(benchmark::State& state)
{
    // The temporary rows live until the end of this full expression, so the source can refer to
    // them until getBuffer has returned.
    CZyBuffer const b = makeRecordset(plainRows()).get()->getBuffer();
    CDmsRecordset const check(CDmsRecordsetImpl::create(b));
    // Writing the rebuilt set out again and comparing it with the baseline's bytes checks every
    // value and the schema in one go.
    if (!check.get()->isValid() || check.get()->size() != sRows || !sameForm(check.get()->getBuffer(), plainRows()))
    {
        state.SkipWithError("the rebuilt set differs from the baseline's rows");
        return;
    }
    for (auto _ : state)
    {
        // The set is also destroyed inside the timed loop, just as the baseline's rows and schema
        // are.
        CDmsRecordset r(CDmsRecordsetImpl::create(b));
        benchmark::DoNotOptimize(r.get());
    }
    state.SetItemsProcessed(state.iterations() * sRows);
}

void BM_PlainDecodeBaseline(benchmark::State& state)
{
    tPlainBytes in;
    plainEncode(plainRows(), in);
    for (auto _ : state)
    {
        // A fresh result each time, as the container rebuild makes one.
        std::vector<SPlainRow> rows;
        std::vector<std::pair<int, std::string>> schema;
        plainDecode(in, rows, schema);
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetItemsProcessed(state.iterations() * sRows);
}
} // namespace

// Medians of repeats, one run for both sides of each ratio.
BENCHMARK(BM_PlainEncodeBaseline)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_RecordsetGetBuffer)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_PlainDecodeBaseline)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_RecordsetCreateFromBuffer)->Repetitions(9)->ReportAggregatesOnly(true);

int main(int argc, char** argv)
{
    std::vector<char*> args;
    if (!zybench::initInterleaved(argc, argv, args))
    {
        return 1;
    }
    zybench::CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    using M = zybench::CRatioReporter::Measure;
    // The strings are the names of the benchmark functions registered above; renaming a function
    // means changing them here too. The ratios can only be printed after the run, from what the
    // reporter has seen.
    reporter.printRatio("BM_RecordsetGetBuffer", "BM_PlainEncodeBaseline", 3.0, M::CpuTime);
    reporter.printRatio("BM_RecordsetCreateFromBuffer", "BM_PlainDecodeBaseline", 3.0, M::CpuTime);
    benchmark::Shutdown();
    return 0;
}
