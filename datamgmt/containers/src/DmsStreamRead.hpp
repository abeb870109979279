#ifndef SQLSTORE_VALUES_DMSSTREAMREAD_HPP
#define SQLSTORE_VALUES_DMSSTREAMREAD_HPP

// Bounded reads of the container byte forms: a count or a length from the
// input never reserves more than the unread bytes can hold.
#include <corekit/ZyIStream.hpp>

namespace DmsStreamRead
{
    // Reads n bytes; a short read marks the stream failed.
    bool readExact(IZyIStream const& stream, void* destination, unsigned int n);

    template <class T>
    bool readWord(IZyIStream const& stream, T& value)
    {
        return readExact(stream, &value, sizeof(T));
    }

    // An i32 count of elements of at least minBytes each. A negative count,
    // or one the unread bytes (or the read cap) cannot hold, marks the stream
    // failed and reads as 0.
    int readCount(IZyIStream const& stream, unsigned int minBytes);

    // Room to reserve for a count that readCount accepted: the count itself on
    // a stream of known size, a modest start otherwise.
    int reserveFor(IZyIStream const& stream, int count);
}

#endif
