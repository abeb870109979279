#ifndef MOST_GSIPCTELEGRAM_HPP
#define MOST_GSIPCTELEGRAM_HPP

// The socket IPC's telegrams: a little-endian length word L (28 header
// bytes plus the payload), the header, the payload and zero padding to a
// multiple of 4. The parser reassembles telegrams split over reads.
#include <interfaces/DSYSMOSTTypes.hpp>

#include <corekit/ZyTypes.hpp>

#include <cstddef>
#include <memory>

namespace sipc
{
constexpr unsigned HEADER_SIZE = 28;
// A longer telegram means the stream lost its framing.
constexpr tZyUInt32 MAX_TELEGRAM = HEADER_SIZE + 65536;

inline unsigned paddingOf(tZyUInt32 length)
{
    return (4u - length % 4u) % 4u;
}

// The 4 + 28 bytes in front of the payload.
void encodeHead(DSYSMOSTTypes::MessageType const& message, tZyUInt8 (&head)[4 + HEADER_SIZE]);
// A message from the L bytes behind the length word. Fewer than 28: the
// header fields that the bytes hold, the rest 0, and no payload.
DSYSMOSTTypes::MessageType* decode(tZyUInt8 const* bytes, tZyUInt32 length);
} // namespace sipc

class IGSipcTelegramSink
{
public:
    virtual ~IGSipcTelegramSink() = default;
    // The L bytes behind the length word, valid during the call.
    virtual void onTelegram(tZyUInt8 const* bytes, tZyUInt32 length) = 0;
};

class CGSipcTelegramParser
{
public:
    explicit CGSipcTelegramParser(IGSipcTelegramSink& sink) : mSink(sink) {}

    // false: a length beyond MAX_TELEGRAM; the state is reset and the
    // connection is to be closed.
    bool parse(tZyUInt8 const* data, std::size_t length);
    // A new connection starts without a partial telegram.
    void reset();
    // Whether a telegram is begun and not complete.
    bool isPartial() const { return mBody != nullptr || mLengthHave > 0 || mRemPadding > 0; }
    bool hasBody() const { return mBody != nullptr; }

private:
    // The telegram of length L whose first bytes start at data + offset;
    // false when it does not end in this read.
    bool telegram(tZyUInt8 const* data, std::size_t length, std::size_t& offset, tZyUInt32 telegramLength);
    void skipPadding(std::size_t length, std::size_t& offset, tZyUInt32 telegramLength);

    IGSipcTelegramSink& mSink;
    std::unique_ptr<tZyUInt8[]> mBody;
    tZyUInt32 mBodyLength = 0;
    tZyUInt32 mBodyFill = 0;
    unsigned mRemPadding = 0;
    tZyUInt8 mLengthBytes[4] = {0, 0, 0, 0};
    unsigned mLengthHave = 0;
};

#endif
