#ifndef MODEL_ZYCOMPONENTADDRESS_HPP
#define MODEL_ZYCOMPONENTADDRESS_HPP

// Addresses of consumers (component index) and proxies (proxy index) in one
// thread. Stream form, 8 bytes: i32 index, u16 context id, 2 zero bytes.
#include <cstdint>

class IZyIStream;
class IZyOStream;
class CZyWorkerThread;

struct SZyComponentAddress
{
    std::int32_t index;
    std::uint16_t contextId;
};

class CZyComponentAddress
{
public:
    constexpr CZyComponentAddress() : mIndex(-1), mContextId(32767) {}
    // Context id 32767 forces index -1.
    constexpr CZyComponentAddress(unsigned short contextId, int index)
        : mIndex(contextId == 32767 ? -1 : index), mContextId(contextId)
    {
    }
    constexpr CZyComponentAddress(SZyComponentAddress const& address)
        : CZyComponentAddress(address.contextId, address.index)
    {
    }
    explicit CZyComponentAddress(IZyIStream const& stream);

    bool operator==(CZyComponentAddress const& other) const
    {
        return mIndex == other.mIndex && mContextId == other.mContextId;
    }
    bool operator!=(CZyComponentAddress const& other) const { return !(*this == other); }
    // By context id (unsigned), then by index (signed).
    bool operator>(CZyComponentAddress const& other) const;

    int getIndex() const { return mIndex; }
    unsigned short getContextID() const { return mContextId; }
    bool isValid() const { return mContextId != 32767 && mIndex >= 0; }

    static SZyComponentAddress const sInvalidAddressInfo;
    static CZyComponentAddress const invalid;

private:
    friend IZyIStream const& operator>>(IZyIStream const&, CZyComponentAddress&);
    std::int32_t mIndex;
    std::uint16_t mContextId;
};

class CZyProxyAddress
{
public:
    constexpr CZyProxyAddress() : mIndex(-1), mContextId(32767) {}
    // Context id 32767 forces index -1, a negative index context id 32767.
    constexpr CZyProxyAddress(unsigned short contextId, int index)
        : mIndex(contextId == 32767 ? -1 : index), mContextId(index < 0 ? 32767 : contextId)
    {
    }
    // The calling thread with index -1: the source of a worker thread's events.
    explicit CZyProxyAddress(CZyWorkerThread const& worker);
    explicit CZyProxyAddress(IZyIStream const& stream);

    bool operator==(CZyProxyAddress const& other) const
    {
        return mIndex == other.mIndex && mContextId == other.mContextId;
    }
    bool operator!=(CZyProxyAddress const& other) const { return !(*this == other); }

    int getIndex() const { return mIndex; }
    unsigned short getContextID() const { return mContextId; }
    bool isValid() const { return mContextId != 32767 && mIndex >= 0; }

    static SZyComponentAddress const sInvalidAddressInfo;
    static CZyProxyAddress const invalid;

private:
    friend IZyIStream const& operator>>(IZyIStream const&, CZyProxyAddress&);
    std::int32_t mIndex;
    std::uint16_t mContextId;
};

IZyOStream& operator<<(IZyOStream& stream, SZyComponentAddress const& address);
IZyIStream const& operator>>(IZyIStream const& stream, SZyComponentAddress& address);
IZyOStream& operator<<(IZyOStream& stream, CZyComponentAddress const& address);
IZyIStream const& operator>>(IZyIStream const& stream, CZyComponentAddress& address);
IZyOStream& operator<<(IZyOStream& stream, CZyProxyAddress const& address);
IZyIStream const& operator>>(IZyIStream const& stream, CZyProxyAddress& address);

#endif
