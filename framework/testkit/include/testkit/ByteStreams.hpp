// The framework byte form without a peer, for tests of byte forms: what a
// writer puts into a CZyByteStream, and a stream holding given bytes.
//
//   fwtest::tBytes const b = fwtest::bytesOf([](IZyOStream& s) { s << 5u; });
//   CZyByteStream in = fwtest::byteStreamOf(b);
#pragma once

#include <corekit/ZyByteStream.hpp>

#include <functional>
#include <vector>

namespace fwtest
{
typedef std::vector<unsigned char> tBytes;

inline tBytes bytesOf(std::function<void(IZyOStream&)> const& write)
{
    CZyByteStream s;
    write(s);
    return tBytes(s.getData(), s.getData() + s.getLength());
}

inline CZyByteStream byteStreamOf(tBytes const& bytes)
{
    CZyByteStream s;
    if (!bytes.empty())
    {
        s.write(bytes.data(), static_cast<unsigned>(bytes.size()));
    }
    return s;
}
} // namespace fwtest
