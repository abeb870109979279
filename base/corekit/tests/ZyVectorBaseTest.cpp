/*
 * Checks the type-erased vector core through a small typed template that passes it the element
 * size and callbacks for copying, assigning, moving and destroying elements. Most tests drive the
 * template with strings and compare the joined contents with the expected text. Misuse is measured
 * as the change in the process-wide assertion counter around a call. The compact form is checked
 * directly on its size and capacity fields, and the allocation statistics come from a child
 * process whose output is compared as text.
 */
#include <corekit/ZyAssert.hpp>
#include <corekit/ZyVectorBase.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <sys/wait.h>

namespace
{
// A minimal template on the core, with non-trivial elements so that every
// construction and destruction is accounted for.
template <class T> class TTestVector : public CZyVectorBase
{
public:
    explicit TTestVector(int capacity = 0, tGrowthFunction growth = nullptr)
        : CZyVectorBase(capacity, growth, sizeof(T))
    {
    }
    // The core receives the source's raw data and the element size but no copy callback, so the
    // elements themselves are built here. copyConstruct sets no size; the count has to come from
    // the base constructor.
    TTestVector(const TTestVector& other) : CZyVectorBase(other.data(), sizeof(T))
    {
        if (data() && other.size() > 0)
        {
            copyConstruct(data()->elements(), other.data()->elements(), other.size());
        }
    }
    // Also runs for vectors that never allocated, so the core is handed a null data pointer here.
    ~TTestVector() { internal_destruct(data(), &destruct); }

    void push_back(const T& v) { internal_push_back(sizeof(T), &v, &copyConstruct, &destruct); }
    void pop_back()
    {
        // The index below counts on the size having been lowered already: with 3 elements it is
        // now 2, and slot 2 holds the old last element. On false there is nothing to destroy.
        if (internal_pop_back())
        {
            static_cast<T*>(data()->elements())[size()].~T();
        }
    }
    void insert(int index, const T* src, int count)
    {
        internal_insert(index, count, src, sizeof(T), &assign, &copyConstruct, &relocate);
    }
    void erase(int first, int last) { internal_erase(first, last, sizeof(T), &assign, &destruct); }
    void resize(int n, const T& fill) { internal_resize(n, sizeof(T), &fill, &copyConstruct, &destruct); }
    T* get(int i) { return static_cast<T*>(internal_get(i, sizeof(T))); }
    int find(const T& v) const { return internal_find(&equal, sizeof(T), &v); }
    int rfind(const T& v) const { return internal_rfind(&equal, sizeof(T), &v); }
    bool operator==(const TTestVector& o) const { return internal_compare(o, &equalRange); }
    std::string joined()
    {
        std::string s;
        for (int i = 0; i < size(); ++i)
        {
            s += *get(i);
            s += ',';
        }
        return s;
    }

    // The target must be raw memory, since building over a live string would lose its heap block.
    // The sources stay alive and the result is false; relocate ends their lifetime and returns
    // true.
    static bool copyConstruct(void* d, const void* s, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            new (static_cast<T*>(d) + i) T(static_cast<const T*>(s)[i]);
        }
        return false;
    }
    static void assign(void* d, const void* s, int n)
    {
        T* dst = static_cast<T*>(d);
        const T* src = static_cast<const T*>(s);
        // The ranges may overlap, so the direction matters. Moving b,c of a,b,c up by one starts
        // at the back: c is copied out before b lands in its slot. From the front, b would
        // overwrite c and then be copied twice.
        if (dst < src)
        {
            for (int i = 0; i < n; ++i)
                dst[i] = src[i];
        }
        else
        {
            for (int i = n - 1; i >= 0; --i)
                dst[i] = src[i];
        }
    }
    // Leaves the source slots as raw memory, so they must not be destroyed again. An overlapping
    // target above the source would be built over elements still alive, as the loop runs from the
    // front.
    static bool relocate(void* d, void* s, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            T* src = static_cast<T*>(s) + i;
            new (static_cast<T*>(d) + i) T(std::move(*src));
            src->~T();
        }
        return true;
    }
    static void destruct(void* e, int n)
    {
        for (int i = 0; i < n; ++i)
            static_cast<T*>(e)[i].~T();
    }
    static bool equal(const void* a, const void* b) { return *static_cast<const T*>(a) == *static_cast<const T*>(b); }
    static bool equalRange(const void* a, const void* b, int n)
    {
        for (int i = 0; i < n; ++i)
            if (!(static_cast<const T*>(a)[i] == static_cast<const T*>(b)[i]))
                return false;
        return true;
    }
};
typedef TTestVector<std::string> CStrings;

// Counts the assertions raised since its construction by difference, so the global counter needs
// no reset and several of these objects can be alive in one test.
class CAssertCount
{
public:
    CAssertCount() : m_start(CZyAsserter::getOccuredAssertions()) {}
    std::uint32_t count() const { return CZyAsserter::getOccuredAssertions() - m_start; }

private:
    std::uint32_t m_start;
};

// Offers one slot fewer than needed, which a growth function must not do.
int shortGrowth(int needed, int)
{
    return needed - 1;
}
int plusTwo(int needed, int)
{
    return needed + 2;
}
} // namespace

TEST(ZyVectorBase, DefaultGrowthAndConstruction)
{
    CStrings v;
    EXPECT_EQ(nullptr, v.data());
    // Capacity after each push: 4 at first, then doubled whenever one more element does not fit,
    // so the 5th push gives 8, the 9th 16 and the 17th 32.
    const int expected[] = {4, 4, 4, 4, 8, 8, 8, 8, 16, 16, 16, 16, 16, 16, 16, 16, 32};
    for (int i = 0; i < 17; ++i)
    {
        v.push_back(std::string(40, static_cast<char>('a' + i))); // heap strings: leaks would show
        EXPECT_EQ(expected[i], v.capacity()) << i;
    }
    EXPECT_EQ(17, v.size());
    EXPECT_EQ(std::string(40, 'q'), *v.get(16));

    const struct
    {
        // The same rule asked directly: the smallest power of two that holds the need, but at
        // least 4. So 0 gives 4, 9 gives 16 and 1000 gives 1024.
        int needed, capacity;
    } rule[] = {{0, 4}, {4, 4}, {5, 8}, {8, 8}, {9, 16}, {17, 32}, {1000, 1024}};
    for (const auto& r : rule)
    {
        EXPECT_EQ(r.capacity, CZyVectorBase::calculateActualCapacity(r.needed)) << r.needed;
    }

    // Capacity 0 alone allocates nothing, but with a growth function there is a block from the
    // start. An explicit 3 is taken as it is and not rounded up to 4.
    EXPECT_EQ(nullptr, CStrings(0).data());
    EXPECT_EQ(4, CStrings(0, &plusTwo).capacity());
    EXPECT_EQ(3, CStrings(3).capacity());

    CStrings copy(v);
    EXPECT_TRUE(copy == v);
    EXPECT_EQ(v.joined(), copy.joined());
    copy.pop_back();
    EXPECT_FALSE(copy == v);
    // Equality concerns the elements only: a vector without a block equals an empty one with room
    // for 8.
    EXPECT_TRUE(CStrings() == CStrings(8));
}

TEST(ZyVectorBase, GrowthFunctionAndItsFailure)
{
    CStrings v(1, &plusTwo);
    v.push_back("a");
    v.push_back("b");
    EXPECT_EQ(4, v.capacity()); // 2 needed + 2

    CStrings bad(1, &shortGrowth);
    bad.push_back("a");
    // Created after the first push, which fits the initial slot, so the count covers the second
    // push alone.
    CAssertCount a;
    bad.push_back("b"); // the growth function offers 1 for 2 needed
    // The short offer is reported once and replaced by the need itself, 2, and the push still
    // succeeds.
    EXPECT_EQ(1u, a.count());
    EXPECT_EQ(2, bad.capacity());
    EXPECT_EQ("a,b,", bad.joined());
}

TEST(ZyVectorBase, InsertEraseResize)
{
    CStrings v;
    const std::string abc[] = {"a", "b", "c"};
    v.insert(0, abc, 3);
    EXPECT_EQ("a,b,c,", v.joined());
    const std::string xy[] = {"x", "y"};
    v.insert(1, xy, 2); // new block (4 -> 8)
    EXPECT_EQ("a,x,y,b,c,", v.joined());
    v.insert(5, xy, 1); // same block, at the end
    EXPECT_EQ("a,x,y,b,c,x,", v.joined());
    v.insert(0, xy + 1, 1); // same block, tail moved
    EXPECT_EQ("y,a,x,y,b,c,x,", v.joined());
    EXPECT_EQ(2, v.find("x"));
    EXPECT_EQ(6, v.rfind("x"));
    EXPECT_EQ(-1, v.find("q"));

    // Both bounds are inclusive: 1 to 3 takes a, x and y out of y,a,x,y,b,c,x.
    v.erase(1, 3);
    EXPECT_EQ("y,b,c,x,", v.joined());
    v.erase(3, 3);
    EXPECT_EQ("y,b,c,", v.joined());

    v.resize(5, "f");
    EXPECT_EQ("y,b,c,f,f,", v.joined());
    // Shrinking drops the tail and has no use for the fill value, so no g appears.
    v.resize(1, "g");
    EXPECT_EQ("y,", v.joined());
    v.resize(20, "h");
    EXPECT_EQ(20, v.size());
    EXPECT_EQ(32, v.capacity());
    EXPECT_EQ("h", *v.get(19));
}

TEST(ZyVectorBase, MisuseIsReportedAndChangesNothing)
{
    CStrings v;
    v.push_back("a");
    v.push_back("b");
    const std::string x = "x";
    // All rows work on the same v, so each must leave it at a,b. An insert of count 0 does nothing
    // and reports nothing, while a negative count is reported. Index 2, the size, would be valid
    // for insert but not for get or as the last index of erase.
    const struct
    {
        const char* what;
        void (*op)(CStrings&, const std::string&);
        unsigned asserts;
    } cases[] = {
        {"insert count 0", [](CStrings& w, const std::string& s) { w.insert(0, &s, 0); }, 0},
        {"insert count -1", [](CStrings& w, const std::string& s) { w.insert(0, &s, -1); }, 1},
        {"insert past end", [](CStrings& w, const std::string& s) { w.insert(3, &s, 1); }, 1},
        {"insert null", [](CStrings& w, const std::string&) { w.insert(0, nullptr, 1); }, 1},
        {"erase reversed", [](CStrings& w, const std::string&) { w.erase(1, 0); }, 1},
        {"erase past end", [](CStrings& w, const std::string&) { w.erase(0, 2); }, 1},
        {"resize negative", [](CStrings& w, const std::string& s) { w.resize(-1, s); }, 1},
        {"get -1", [](CStrings& w, const std::string&) { EXPECT_EQ(nullptr, w.get(-1)); }, 1},
        {"get size", [](CStrings& w, const std::string&) { EXPECT_EQ(nullptr, w.get(2)); }, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CAssertCount a;
        c.op(v, x);
        EXPECT_EQ(c.asserts, a.count());
        EXPECT_EQ("a,b,", v.joined());
    }

    // The arguments are index, count and source: 0 and 2 cover both elements, 1 and 2 reach past
    // the end. Count 0 yields false without a report, so the total stays at 2 until the negative
    // count raises it to 3.
    EXPECT_TRUE(v.internal_replace(0, 2, &x));
    CAssertCount a;
    EXPECT_FALSE(v.internal_replace(1, 2, &x));
    EXPECT_FALSE(v.internal_replace(0, 1, nullptr));
    EXPECT_EQ(2u, a.count());
    EXPECT_FALSE(v.internal_replace(0, 0, &x));
    EXPECT_EQ(2u, a.count());
    EXPECT_FALSE(v.internal_replace(0, -1, &x));
    EXPECT_EQ(3u, a.count());
    EXPECT_EQ(nullptr, CStrings().get(0));
}

TEST(ZyVectorBase, CompactForm)
{
    // Growth doubles the current capacity until the need fits: 2, 4, 8 for 5 elements, 4 for 3,
    // and no change for 2.
    ZyCompactVector::CZyVectorBase two(2);
    EXPECT_EQ(8, two.calcNewCapacity(5));
    EXPECT_EQ(4, two.calcNewCapacity(3));
    EXPECT_EQ(2, two.calcNewCapacity(2));
    ZyCompactVector::CZyVectorBase def(0);
    EXPECT_EQ(4, def.m_capacity);
    EXPECT_EQ(0, def.m_size);
    // Set by hand with no elements stored; the checks below are about index, count and pointer.
    def.m_size = 3;
    EXPECT_EQ(16, def.calcNewCapacity(9));
    EXPECT_TRUE(def.checkGet(2, 1));
    CAssertCount a;
    EXPECT_FALSE(def.checkGet(3, 1));
    EXPECT_FALSE(def.checkErase(0, 3, 1));
    EXPECT_FALSE(def.checkErase(2, 1, 1));
    // The address of a merely serves as a non-null pointer. Index 4 is past the size of 3, while
    // index 3 is accepted further down because inserting at the end is allowed.
    EXPECT_FALSE(def.checkInsert(4, &a, 1));
    EXPECT_FALSE(def.checkInsert(3, nullptr, 1));
    EXPECT_FALSE(ZyCompactVector::CZyVectorBase::checkResize(-1, 1));
    EXPECT_EQ(6u, a.count());
    EXPECT_TRUE(def.checkInsert(3, &a, 1));
    def.swap(two);
    EXPECT_EQ(0, def.m_size);
    EXPECT_EQ(2, def.m_capacity);
    EXPECT_EQ(3, two.m_size);
    EXPECT_EQ(4, two.m_capacity);
}

// The RAM watcher decides once per process from the environment, so the
// statistics are checked in a program of their own.
TEST(ZyVectorBase, RamWatchStatistics)
{
    const char* dir = std::getenv("ZY_BIN_DIR");
    ASSERT_NE(nullptr, dir) << "ZY_BIN_DIR names the folder of the helper programs";
    // The variable is set in front of the command, so it applies to the child only and this
    // process keeps its own environment.
    const std::string cmd = std::string("ENABLE_RAMWATCH=1 ") + dir + "/corekit_vectorramwatch";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(nullptr, p);
    char line[256] = {0};
    std::string out;
    while (fgets(line, sizeof line, p))
    {
        out += line;
    }
    const int status = pclose(p);
    // pclose returns a wait status, so a child ended by a signal has to be ruled out before its
    // exit code can be read.
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(0, WEXITSTATUS(status)) << out;
    EXPECT_EQ("ES=12 I=2 S=6 C=8\nafter: I=0 S=0 C=0\n", out);
}
