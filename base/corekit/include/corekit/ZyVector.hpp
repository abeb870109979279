#ifndef COREKIT_ZYVECTOR_HPP
#define COREKIT_ZYVECTOR_HPP

// The vector of all code: the standard vector with checked, index-based
// operations and a stream form. Growth and storage are the standard vector's.
#include <corekit/ZyContainerAssert.hpp>
#include <corekit/ZyIStream.hpp>
#include <corekit/ZyOStream.hpp>
#include <cstring>
#include <type_traits>
#include <vector>

template <class T> class TZyVector;

// Elements as one block of count * sizeof(T) bytes as they lie in memory.
template <class T> struct CZyVectorHelperSimple
{
    static void toStream(IZyOStream& stream, std::vector<T> const& v)
    {
        if (!v.empty())
        {
            stream.write(v.data(), static_cast<unsigned int>(v.size() * sizeof(T)));
        }
    }

    // Reads in bounded chunks so that a corrupt count never allocates more
    // than the stream actually delivers; false on a short read.
    static bool fromStream(IZyIStream const& stream, std::vector<T>& v, unsigned int count)
    {
        unsigned int const chunk = sizeof(T) >= 65536u ? 1u : static_cast<unsigned int>(65536u / sizeof(T));
        while (count > 0u)
        {
            unsigned int const n = count < chunk ? count : chunk;
            std::size_t const old = v.size();
            v.resize(old + n);
            unsigned int const bytes = static_cast<unsigned int>(n * sizeof(T));
            if (stream.read(v.data() + old, bytes) != bytes)
            {
                return false;
            }
            count -= n;
        }
        return true;
    }
};

// Each element with its own stream operator, in index order.
template <class T> struct CZyVectorHelperComplex
{
    static void toStream(IZyOStream& stream, std::vector<T> const& v)
    {
        for (typename std::vector<T>::const_iterator it = v.begin(); it != v.end(); ++it)
        {
            stream << *it;
        }
    }

    static bool fromStream(IZyIStream const& stream, std::vector<T>& v, unsigned int count)
    {
        v.reserve(count < 1024u ? count : 1024u);
        for (unsigned int i = 0; i < count; ++i)
        {
            v.emplace_back();
            stream >> v.back();
            if (stream.isReadFailed())
            {
                return false;
            }
        }
        return true;
    }
};

template <class T> struct TZyVectorHelperSelect
{
    static constexpr bool sSimple =
        (std::is_arithmetic<T>::value && !std::is_same<T, bool>::value) || std::is_enum<T>::value;
    typedef typename std::conditional<sSimple, CZyVectorHelperSimple<T>, CZyVectorHelperComplex<T>>::type type;
};

template <class T> class TZyVector : public std::vector<T>
{
    typedef std::vector<T> Base;

public:
    // The standard iterator forms stay available beside the checked index
    // forms (resize has only the checked form: unsigned sizes would be ambiguous).
    using Base::erase;
    using Base::insert;

    TZyVector() {}
    explicit TZyVector(int capacity)
    {
        if (capacity > 0)
        {
            Base::reserve(static_cast<std::size_t>(capacity));
        }
    }

    T* get(int index)
    {
        if (!inRange(index) && !ZyVectorAssertions::checkGet(index, intSize(), 1250))
        {
            return nullptr;
        }
        return Base::data() + index;
    }

    T const* get(int index) const
    {
        if (!inRange(index) && !ZyVectorAssertions::checkGet(index, intSize(), 1276))
        {
            return nullptr;
        }
        return Base::data() + index;
    }

    // Inserts before index, 0 <= index <= size.
    void insert(int index, T const& value)
    {
        if (!ZyVectorAssertions::checkInsert(index, &value, intSize(), 1105))
        {
            return;
        }
        Base::insert(Base::begin() + index, value);
    }

    // Removes first to last inclusive.
    void erase(int first, int last)
    {
        if (!ZyVectorAssertions::checkErase(first, last, intSize(), 1171))
        {
            return;
        }
        Base::erase(Base::begin() + first, Base::begin() + last + 1);
    }

    void erase(int index) { erase(index, index); }

    void resize(int size)
    {
        if (!ZyVectorAssertions::checkResize(size, 1228))
        {
            return;
        }
        Base::resize(static_cast<std::size_t>(size));
    }

    void resize(int size, T const& fill)
    {
        if (!ZyVectorAssertions::checkResize(size, 1228))
        {
            return;
        }
        T const copy(fill); // fill may be an element of this vector
        Base::resize(static_cast<std::size_t>(size), copy);
    }

    // Index of the first element == value, or -1.
    int find(T const& value) const
    {
        for (std::size_t i = 0; i < Base::size(); ++i)
        {
            if ((*this)[i] == value)
            {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    void remove(T const& value)
    {
        int const index = find(value);
        if (index >= 0)
        {
            Base::erase(Base::begin() + index);
        }
    }

    void pop_back()
    {
        if (!Base::empty())
        {
            Base::pop_back();
        }
    }

    void shrink_to_fit()
    {
        if (Base::size() < Base::capacity())
        {
            Base exact(Base::begin(), Base::end());
            Base::swap(exact);
        }
    }

    // int element count, then the elements.
    void toStream(IZyOStream& stream) const
    {
        stream << static_cast<int>(Base::size());
        TZyVectorHelperSelect<T>::type::toStream(stream, *this);
    }

    // A negative count is refused (the vector keeps its contents); a count
    // the stream cannot hold empties the vector and marks the stream failed.
    void fromStream(IZyIStream const& stream)
    {
        int count = 0;
        stream >> count;
        if (!ZyVectorAssertions::checkResize(count, 1228))
        {
            return;
        }
        Base::clear();
        unsigned int const n = static_cast<unsigned int>(count);
        unsigned int const minBytes = TZyVectorHelperSelect<T>::sSimple
                                          ? static_cast<unsigned int>(sizeof(T) > 0xFFFFu ? 0xFFFFu : sizeof(T))
                                          : 1u;
        if (n > IZyIStream::sMaxReadLength / minBytes || !stream.checkReadLength(n * minBytes))
        {
            stream.setReadFailed();
            return;
        }
        if (!TZyVectorHelperSelect<T>::type::fromStream(stream, *this, n))
        {
            Base::clear();
            stream.setReadFailed();
        }
    }

private:
    int intSize() const { return static_cast<int>(Base::size()); }
    // The passing check inline; the assertion functions report failures.
    bool inRange(int index) const { return index >= 0 && static_cast<std::size_t>(index) < Base::size(); }
};

template <class T> IZyOStream& operator<<(IZyOStream& stream, TZyVector<T> const& v)
{
    v.toStream(stream);
    return stream;
}

template <class T> IZyIStream const& operator>>(IZyIStream const& stream, TZyVector<T>& v)
{
    v.fromStream(stream);
    return stream;
}

// Typed face over one untyped vector of non-owning pointers.
template <class T> class TZyPtrVector
{
public:
    TZyPtrVector() {}
    explicit TZyPtrVector(int capacity) : mVector(capacity) {}

    void push_back(T* p) { mVector.push_back(const_cast<void*>(static_cast<void const*>(p))); }
    void insert(int index, T* p) { mVector.insert(index, toVoid(p)); }
    T* get(int index) const
    {
        void* const* slot = mVector.get(index);
        return slot != nullptr ? static_cast<T*>(*slot) : nullptr;
    }
    int find(T* p) const { return mVector.find(toVoid(p)); }
    void remove(T* p) { mVector.remove(toVoid(p)); }
    // An index outside [0, size) is ignored.
    void replace(int index, T* p)
    {
        if (index >= 0 && index < static_cast<int>(mVector.size()))
        {
            mVector[static_cast<std::size_t>(index)] = toVoid(p);
        }
    }
    void erase(int index) { mVector.erase(index); }
    void erase(int first, int last) { mVector.erase(first, last); }
    void clear() { mVector.clear(); }
    std::size_t size() const { return mVector.size(); }
    bool empty() const { return mVector.empty(); }
    T* operator[](std::size_t index) const { return static_cast<T*>(mVector[index]); }

private:
    static void* toVoid(T* p) { return const_cast<void*>(static_cast<void const*>(p)); }

    TZyVector<void*> mVector;
};

#endif
