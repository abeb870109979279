#ifndef COREKIT_ZYSORTEDVECTOR_HPP
#define COREKIT_ZYSORTEDVECTOR_HPP

// Vector kept in comparator order and searched by binary search.
// Comparators are three-way: positive when a comes before b, 0 when equal.
#include <corekit/ZyPair.hpp>
#include <corekit/ZySharedPtr.hpp>
#include <corekit/ZyString.hpp>
#include <corekit/ZyVector.hpp>
#include <cstdint>
#include <cstring>

// Ascending by operator>.
template <class T> struct TZyBefore
{
    int operator()(T const& a, T const& b) const
    {
        if (a > b)
        {
            return -1;
        }
        if (b > a)
        {
            return 1;
        }
        return 0;
    }
};

// Pointers ascend by address.
template <class T> struct TZyBefore<T*>
{
    int operator()(T* a, T* b) const
    {
        std::uintptr_t const x = reinterpret_cast<std::uintptr_t>(a);
        std::uintptr_t const y = reinterpret_cast<std::uintptr_t>(b);
        return x > y ? -1 : (y > x ? 1 : 0);
    }
};

// strcmp passed on unchanged: strings descend by bytes.
template <> struct TZyBefore<CZyString>
{
    int operator()(CZyString const& a, CZyString const& b) const { return std::strcmp(a.getBuffer(), b.getBuffer()); }
};

// The pointed-to objects, ascending by their operator>.
template <class T, class P> struct TZyBefore<TZySharedPtr<T, P>>
{
    int operator()(TZySharedPtr<T, P> const& a, TZySharedPtr<T, P> const& b) const { return TZyBefore<T>()(*a, *b); }
};

namespace ZyAlgorithm
{
// First index whose element is not ordered before value.
template <class T, class V, class Cmp> int lowerBound(T const* array, int count, V const& value, Cmp const& cmp)
{
    int first = 0;
    int n = count;
    while (n > 0)
    {
        int const half = n / 2;
        if (cmp(array[first + half], value) > 0)
        {
            first += half + 1;
            n -= half + 1;
        }
        else
        {
            n = half;
        }
    }
    return first;
}

// First index whose element is ordered after value.
template <class T, class V, class Cmp> int upperBound(T const* array, int count, V const& value, Cmp const& cmp)
{
    if (count < 1)
    {
        return 0;
    }
    int first = 0;
    int n = count;
    while (n > 0)
    {
        int const half = n / 2;
        if (cmp(array[first + half], value) >= 0)
        {
            first += half + 1;
            n -= half + 1;
        }
        else
        {
            n = half;
        }
    }
    return first;
}
} // namespace ZyAlgorithm

template <class T, class Cmp = TZyBefore<T>> class TZySortedVector : public TZyVector<T>
{
    typedef TZyVector<T> Base;

public:
    explicit TZySortedVector(int capacity = 0, bool allowDuplicates = false)
        : Base(capacity), mAllowDuplicates(allowDuplicates)
    {
    }

    TZySortedVector(TZySortedVector const& other) : Base(other), mAllowDuplicates(other.mAllowDuplicates) {}

    TZySortedVector& operator=(TZySortedVector const& other)
    {
        if (this != &other)
        {
            Base::operator=(other);
            mAllowDuplicates = other.mAllowDuplicates;
        }
        return *this;
    }

    bool isDuplicatesAllowed() const { return mAllowDuplicates; }

    int lower_bound(T const& value) const { return ZyAlgorithm::lowerBound(dataOrNull(), intSize(), value, Cmp()); }

    int upper_bound(T const& value) const { return ZyAlgorithm::upperBound(dataOrNull(), intSize(), value, Cmp()); }

    TZyPair<int, int> equal_range(T const& value) const
    {
        return TZyPair<int, int>(lower_bound(value), upper_bound(value));
    }

    // Index of the first equal element, or -1.
    int find(T const& value) const
    {
        int const pos = lower_bound(value);
        if (pos < intSize() && Cmp()((*this)[static_cast<std::size_t>(pos)], value) == 0)
        {
            return pos;
        }
        return -1;
    }

    // Inserts at the lower bound: in front of equal elements (newest first).
    // Without duplicates an equal element is refused.
    bool insert(T const& value)
    {
        int const pos = lower_bound(value);
        if (!mAllowDuplicates && pos < intSize() && Cmp()((*this)[static_cast<std::size_t>(pos)], value) == 0)
        {
            return false;
        }
        Base::insert(pos, value);
        return true;
    }

    void remove(T const& value)
    {
        int const pos = find(value);
        if (pos >= 0)
        {
            Base::erase(pos);
        }
    }

protected:
    int intSize() const { return static_cast<int>(Base::size()); }
    T const* dataOrNull() const { return Base::empty() ? nullptr : Base::data(); }

    bool mAllowDuplicates;

    template <class U, class C> friend IZyIStream const& operator>>(IZyIStream const& stream, TZySortedVector<U, C>& v);
};

// Flag byte, then the vector form.
template <class T, class Cmp> IZyOStream& operator<<(IZyOStream& stream, TZySortedVector<T, Cmp> const& v)
{
    stream << v.isDuplicatesAllowed();
    v.toStream(stream);
    return stream;
}

// Elements are taken in the stored order, without sorting.
template <class T, class Cmp> IZyIStream const& operator>>(IZyIStream const& stream, TZySortedVector<T, Cmp>& v)
{
    bool flag = v.mAllowDuplicates;
    stream >> flag;
    v.mAllowDuplicates = flag;
    v.fromStream(stream);
    return stream;
}

#endif
