/*
 * Serves reads from the front of a byte vector and appends writes at its end, so bytes written
 * through the stream can be read back or compared directly.
 */
#ifndef COREKIT_TESTS_ZYVECSTREAM_HPP
#define COREKIT_TESTS_ZYVECSTREAM_HPP

// A stream over a byte vector, for checking the byte forms that the core
// classes write and read.
#include <corekit/ZyStream.hpp>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace ZyCoreTest
{
class CVecStream : public IZyIOStream
{
public:
    CVecStream() = default;
    explicit CVecStream(std::vector<unsigned char> b) : bytes(std::move(b)) {}
    bool waitToRead(int) override { return true; }
    void ready() override {}
    unsigned int doRead(void* d, unsigned int n) const override
    {
        // A request beyond the remaining bytes is cut short: with 5 bytes and pos 3, asking for 4
        // copies 2.
        const unsigned int k = std::min<unsigned int>(n, static_cast<unsigned>(bytes.size() - pos));
        std::memcpy(d, bytes.data() + pos, k);
        pos += k;
        return k;
    }
    void flush() override {}
    bool waitToWrite(int) override { return true; }
    unsigned int doWrite(const void* s, unsigned int n) override
    {
        bytes.insert(bytes.end(), static_cast<const unsigned char*>(s), static_cast<const unsigned char*>(s) + n);
        return n;
    }
    std::vector<unsigned char> bytes;
    // Mutable because doRead is const and still has to advance it.
    mutable std::size_t pos = 0;
};
} // namespace ZyCoreTest

#endif
