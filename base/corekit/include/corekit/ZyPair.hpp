#ifndef COREKIT_ZYPAIR_HPP
#define COREKIT_ZYPAIR_HPP

#include <corekit/ZyIStream.hpp>
#include <corekit/ZyOStream.hpp>

template <class A, class B> struct TZyPair
{
    TZyPair() : first(), second() {}
    TZyPair(A const& a, B const& b) : first(a), second(b) {}
    TZyPair(TZyPair const& other) : first(other.first), second(other.second) {}

    TZyPair& operator=(TZyPair const& other)
    {
        if (this != &other)
        {
            first = other.first;
            second = other.second;
        }
        return *this;
    }

    bool operator==(TZyPair const& other) const { return first == other.first && second == other.second; }
    bool operator!=(TZyPair const& other) const { return !(*this == other); }

    A first;
    B second;
};

// First member, then second.
template <class A, class B> IZyOStream& operator<<(IZyOStream& stream, TZyPair<A, B> const& pair)
{
    stream << pair.first;
    stream << pair.second;
    return stream;
}

template <class A, class B> IZyIStream const& operator>>(IZyIStream const& stream, TZyPair<A, B>& pair)
{
    stream >> pair.first;
    stream >> pair.second;
    return stream;
}

#endif
