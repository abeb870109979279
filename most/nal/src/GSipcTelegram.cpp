/*
 * Translates between MOST messages and the byte stream of the socket IPC, where a telegram is a
 * 4-byte little-endian length, a fixed header, the payload and padding. encodeHead() writes length
 * and header, decode() rebuilds a message from a telegram without its length word, and the parser
 * cuts received chunks into telegrams for mSink. Chunks may end anywhere, so the parser carries
 * the unfinished piece over to the next parse() call. Between calls at most one kind of piece is
 * pending: a partial body, unread padding or a partial length word.
 */
#include <most/GSipcTelegram.hpp>

#include "NalTrace.hpp"

#include <cstring>

namespace
{

CZyTraceScope parserScope()
{
    return CZyTraceScope(nal_trace::sSocketIpc);
}

tZyUInt32 le32(tZyUInt8 const* p)
{
    // Each byte is widened before the shift, since a top byte of 0x80 or more would not fit a
    // signed int when shifted by 24. The bytes 01 02 00 00 give 0x201, which is 513, whatever the
    // host byte order.
    return static_cast<tZyUInt32>(p[0]) | static_cast<tZyUInt32>(p[1]) << 8 | static_cast<tZyUInt32>(p[2]) << 16 |
           static_cast<tZyUInt32>(p[3]) << 24;
}

void putLe32(tZyUInt8* p, tZyUInt32 v)
{
    p[0] = static_cast<tZyUInt8>(v);
    p[1] = static_cast<tZyUInt8>(v >> 8);
    p[2] = static_cast<tZyUInt8>(v >> 16);
    p[3] = static_cast<tZyUInt8>(v >> 24);
}

void putLe16(tZyUInt8* p, unsigned v)
{
    p[0] = static_cast<tZyUInt8>(v);
    p[1] = static_cast<tZyUInt8>(v >> 8);
}

} // namespace

void sipc::encodeHead(DSYSMOSTTypes::MessageType const& m, tZyUInt8 (&h)[4 + HEADER_SIZE])
{
    // The length counts header and payload, but neither its own 4 bytes nor the padding behind the
    // payload. The header fields fill 28 bytes, so a payload of 10 gives 38.
    putLe32(h, HEADER_SIZE + m.payload.getSize());
    putLe32(h + 4, static_cast<tZyUInt32>(m.transmissionType));
    putLe32(h + 8, m.transmissionInfo.tag);
    putLe32(h + 12, m.transmissionInfo.value);
    putLe16(h + 16, m.targetAddress);
    putLe16(h + 18, m.sourceAddress);
    h[20] = m.fblockID;
    h[21] = m.instanceID;
    putLe16(h + 22, m.functionID);
    h[24] = m.opType;
    // Filler that places the handle on a 4-byte boundary; decode() skips the same three bytes.
    h[25] = h[26] = h[27] = 0;
    putLe32(h + 28, m.handle);
}

// The caller owns the returned message. Offsets are 4 lower than in encodeHead(), because the
// length word is already gone. A telegram shorter than the header is logged but still yields a
// message, with the absent fields 0 and no payload.
DSYSMOSTTypes::MessageType* sipc::decode(tZyUInt8 const* bytes, tZyUInt32 length)
{
    // The header as far as the telegram holds it; the rest stays 0.
    tZyUInt8 h[HEADER_SIZE] = {};
    memcpy(h, bytes, length < HEADER_SIZE ? length : HEADER_SIZE);
    DSYSMOSTTypes::MessageType* m = new DSYSMOSTTypes::MessageType();
    m->transmissionType = static_cast<DSYSMOSTTypes::eTransmissionType>(le32(h));
    m->transmissionInfo = DSYSMOSTTypes::TransmissionVariant(le32(h + 4), le32(h + 8));
    m->targetAddress = static_cast<tZyUInt16>(h[12] | h[13] << 8);
    m->sourceAddress = static_cast<tZyUInt16>(h[14] | h[15] << 8);
    m->fblockID = h[16];
    m->instanceID = h[17];
    m->functionID = static_cast<tZyUInt16>(h[18] | h[19] << 8);
    m->opType = h[20];
    m->handle = le32(h + 24);
    if (length < HEADER_SIZE)
        parserScope().sendFormattedError("[SIPC] Negative message length: %d > %d + %d", 32, static_cast<int>(length),
                                         4);
    else if (length > HEADER_SIZE)
    {
        m->payload = CZyBuffer(length - HEADER_SIZE);
        m->payload.copyTo(bytes + HEADER_SIZE, length - HEADER_SIZE, 0);
    }
    return m;
}

// Drops every pending piece, so the next byte passed to parse() is taken as the start of a length
// word.
void CGSipcTelegramParser::reset()
{
    mBody.reset();
    mBodyLength = mBodyFill = 0;
    mRemPadding = 0;
    mLengthHave = 0;
}

// Moves offset past the padding. If the chunk ends first, the shortfall goes to mRemPadding: with
// 3 padding bytes due and 1 left, offset moves to the end and 2 remain for the next parse().
void CGSipcTelegramParser::skipPadding(std::size_t length, std::size_t& offset, tZyUInt32 telegramLength)
{
    unsigned const pad = sipc::paddingOf(telegramLength);
    std::size_t const left = length - offset;
    if (pad <= left)
    {
        offset += pad;
        return;
    }
    mRemPadding = pad - static_cast<unsigned>(left);
    parserScope().sendFormattedMessage("[SIPC] Padding bytes are splitted (mRemPaddingBytes=%d, offset=%d, len=%d) !",
                                       static_cast<int>(mRemPadding), static_cast<int>(offset),
                                       static_cast<int>(length));
    offset = length;
}

// Handles one telegram whose length word has been read. False is no error: it means the chunk is
// used up and a partial body or leftover padding is stored for the next parse().
bool CGSipcTelegramParser::telegram(tZyUInt8 const* data, std::size_t length, std::size_t& offset,
                                    tZyUInt32 telegramLength)
{
    std::size_t const left = length - offset;
    if (left < telegramLength)
    {
        mBody.reset(new tZyUInt8[telegramLength > 0 ? telegramLength : 1]);
        memcpy(mBody.get(), data + offset, left);
        mBodyLength = telegramLength;
        mBodyFill = static_cast<tZyUInt32>(left);
        parserScope().sendFormattedMessage("[SIPC] Message not complete, telLen=%d, len=%d, offset=%d",
                                           static_cast<int>(telegramLength), static_cast<int>(length),
                                           static_cast<int>(offset));
        offset = length;
        return false;
    }
    // The sink gets a pointer straight into the received chunk, so this path copies nothing.
    mSink.onTelegram(data + offset, telegramLength);
    offset += telegramLength;
    skipPadding(length, offset, telegramLength);
    return mRemPadding == 0;
}

// Pending pieces are finished first, in stream order: body, padding, length word. Only then does
// the loop take whole telegrams from the chunk. False is returned solely when a length is over the
// limit; running out of bytes counts as success.
bool CGSipcTelegramParser::parse(tZyUInt8 const* data, std::size_t length)
{
    std::size_t offset = 0;
    if (mBody != nullptr)
    {
        tZyUInt32 const missing = mBodyLength - mBodyFill;
        if (missing > length)
        {
            memcpy(mBody.get() + mBodyFill, data, length);
            mBodyFill += static_cast<tZyUInt32>(length);
            parserScope().sendFormattedMessage(
                "[SIPC] Only furhter part for current message, mRemBytes=%d, offset=%d, mRemOffset=%d",
                static_cast<int>(mBodyLength - mBodyFill), 0, static_cast<int>(mBodyFill));
            return true;
        }
        memcpy(mBody.get() + mBodyFill, data, missing);
        offset = missing;
        // Ownership moves to a local and the counters are cleared before the callback, so the
        // parser no longer holds a partial body while the bytes stay valid until the sink returns.
        std::unique_ptr<tZyUInt8[]> body(std::move(mBody));
        tZyUInt32 const telegramLength = mBodyLength;
        mBodyLength = mBodyFill = 0;
        mSink.onTelegram(body.get(), telegramLength);
        skipPadding(length, offset, telegramLength);
    }
    if (mRemPadding > 0)
    {
        std::size_t const skip = mRemPadding < length - offset ? mRemPadding : length - offset;
        offset += skip;
        mRemPadding -= static_cast<unsigned>(skip);
        // Still short of padding means the chunk is exhausted, including the case where
        // skipPadding() has just set mRemPadding above.
        if (mRemPadding > 0)
            return true;
        if (offset < length)
            parserScope().sendFormattedMessage("[SIPC] Process remaining padding bytes (mRemPaddingBytes=%d), len=%d, "
                                               "offset=%d, remaining=%d, mTelLengthRemaining=%d !",
                                               static_cast<int>(skip), static_cast<int>(length),
                                               static_cast<int>(offset), static_cast<int>(length - offset),
                                               static_cast<int>(mLengthHave));
    }
    bool haveLength = false;
    tZyUInt32 telegramLength = 0;
    if (mLengthHave > 0)
    {
        // Takes only what completes the word: with 3 bytes held, 1 is read. If the chunk is too
        // short even for that, the bytes are kept and the next call goes on collecting.
        std::size_t const take = 4 - mLengthHave < length - offset ? 4 - mLengthHave : length - offset;
        memcpy(mLengthBytes + mLengthHave, data + offset, take);
        mLengthHave += static_cast<unsigned>(take);
        offset += take;
        if (mLengthHave < 4)
        {
            parserScope().sendMessage("[SIPC] Telegram Length was splitted over more than 2 buffers !?!?!?");
            return true;
        }
        mLengthHave = 0;
        telegramLength = le32(mLengthBytes);
        haveLength = true;
        parserScope().sendFormattedMessage("[SIPC] Get rest of splitted Length -> Telegram Length is 0x%08X",
                                           telegramLength);
    }
    // A length completed above enters the loop even when fewer than 4 bytes, or none, are left;
    // telegram() then starts a partial body.
    while (haveLength || length - offset >= 4)
    {
        if (!haveLength)
        {
            telegramLength = le32(data + offset);
            offset += 4;
        }
        haveLength = false;
        // Checked before telegram() allocates a buffer of this size. After such a length the next
        // boundary cannot be found, so the rest of the chunk is dropped along with the state;
        // telegrams delivered earlier stay delivered.
        if (telegramLength > sipc::MAX_TELEGRAM)
        {
            parserScope().sendFormattedError("[SIPC] Telegram length %u exceeds %u, the stream lost its framing",
                                             telegramLength, sipc::MAX_TELEGRAM);
            reset();
            return false;
        }
        if (!telegram(data, length, offset, telegramLength))
            return true;
    }
    if (offset < length)
    {
        // At most 3 bytes can be left here, so they fit the 4-byte store and are completed by the
        // next call.
        mLengthHave = static_cast<unsigned>(length - offset);
        memcpy(mLengthBytes, data + offset, mLengthHave);
        parserScope().sendFormattedMessage("[SIPC] Tel length was splitted over recv buffer (len=%d, offset=%d, last "
                                           "telLength=%d, mRemBytes=%d!, mTelLengthRemaining=%d",
                                           static_cast<int>(length), static_cast<int>(offset),
                                           static_cast<int>(telegramLength), 0, static_cast<int>(mLengthHave));
    }
    return true;
}
