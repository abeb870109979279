#include <pcbridged/PcBridgeProto.hpp>

#include <cstring>

namespace pcbridge
{
namespace
{
void put16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
    {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}
std::uint16_t get16(std::uint8_t const* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t get32(std::uint8_t const* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::int32_t geti32(std::uint8_t const* p)
{
    return static_cast<std::int32_t>(get32(p));
}
} // namespace

void encodeFrameHeader(std::uint32_t length, std::uint8_t* out)
{
    put32(out, MSGMAGIC);
    put32(out + 4, length);
    put32(out + 8, 0);
    put32(out + 12, 0);
}

FrameCheck decodeFrameHeader(std::uint8_t const* p, std::size_t n, std::uint32_t* length)
{
    if (n < kFrameHeaderSize)
    {
        return FrameCheck::SHORT;
    }
    if (get32(p) != MSGMAGIC)
    {
        return FrameCheck::BAD_MAGIC;
    }
    *length = get32(p + 4);
    return *length > kMaxMessage ? FrameCheck::TOO_LARGE : FrameCheck::OK;
}

void encodeOpening(Opening const& o, std::uint8_t* out)
{
    put32(out, kOpeningMarker);
    std::memcpy(out + 4, o.echo4, 2);
    put16(out + 6, o.kind);
    std::memcpy(out + 8, o.echo8, 8);
    put32(out + 16, o.nodeWord);
    put32(out + 20, static_cast<std::uint32_t>(o.pid));
    put32(out + 24, static_cast<std::uint32_t>(o.chid));
    put32(out + 28, static_cast<std::uint32_t>(o.status));
}

bool decodeOpening(std::uint8_t const* p, std::size_t n, Opening* o)
{
    if (n < kOpeningSize || get32(p) != kOpeningMarker)
    {
        return false;
    }
    std::memcpy(o->echo4, p + 4, 2);
    o->kind = get16(p + 6);
    std::memcpy(o->echo8, p + 8, 8);
    o->nodeWord = get32(p + 16);
    o->pid = geti32(p + 20);
    o->chid = geti32(p + 24);
    o->status = geti32(p + 28);
    return true;
}

void encodeMsgHeader(MsgHeader const& h, std::uint8_t* out)
{
    put32(out, h.kind);
    put32(out + 4, static_cast<std::uint32_t>(h.status));
    MsgInfo const& i = h.info;
    std::uint32_t const words[] = {i.nd,
                                   i.srcnd,
                                   static_cast<std::uint32_t>(i.pid),
                                   static_cast<std::uint32_t>(i.tid),
                                   static_cast<std::uint32_t>(i.chid),
                                   static_cast<std::uint32_t>(i.scoid),
                                   static_cast<std::uint32_t>(i.coid),
                                   static_cast<std::uint32_t>(i.msglen),
                                   static_cast<std::uint32_t>(i.srcmsglen),
                                   static_cast<std::uint32_t>(i.dstmsglen)};
    for (std::size_t k = 0; k < 10; ++k)
    {
        put32(out + 8 + 4 * k, words[k]);
    }
    put16(out + 48, static_cast<std::uint16_t>(i.priority));
    put16(out + 50, static_cast<std::uint16_t>(i.flags));
    put32(out + 52, i.reserved);
}

bool decodeMsgHeader(std::uint8_t const* p, std::size_t n, MsgHeader* h)
{
    if (n < kMsgHeaderSize)
    {
        return false;
    }
    h->kind = get32(p);
    h->status = geti32(p + 4);
    MsgInfo& i = h->info;
    i.nd = get32(p + 8);
    i.srcnd = get32(p + 12);
    i.pid = geti32(p + 16);
    i.tid = geti32(p + 20);
    i.chid = geti32(p + 24);
    i.scoid = geti32(p + 28);
    i.coid = geti32(p + 32);
    i.msglen = geti32(p + 36);
    i.srcmsglen = geti32(p + 40);
    i.dstmsglen = geti32(p + 44);
    i.priority = static_cast<std::int16_t>(get16(p + 48));
    i.flags = static_cast<std::int16_t>(get16(p + 50));
    i.reserved = get32(p + 52);
    return true;
}

bool msgLengthsValid(MsgHeader const& h, std::uint64_t payloadLeft)
{
    std::int32_t const src = h.info.srcmsglen;
    std::int32_t const dst = h.info.dstmsglen;
    return src >= 0 && dst >= 0 && static_cast<std::uint32_t>(src) <= kMaxMessage &&
           static_cast<std::uint32_t>(dst) <= kMaxMessage && static_cast<std::uint64_t>(src) <= payloadLeft;
}

void encodePulseFrame(PulseRecord const& r, std::uint8_t* out)
{
    encodeFrameHeader(static_cast<std::uint32_t>(kMsgHeaderSize + kPulseRecordSize), out);
    std::uint8_t* h = out + kFrameHeaderSize;
    std::memset(h, 0, kMsgHeaderSize);
    put32(h, MSG_PULSE);
    std::uint8_t* p = h + kMsgHeaderSize;
    put16(p, r.type);
    put16(p + 2, r.subtype);
    p[4] = static_cast<std::uint8_t>(r.code);
    p[5] = p[6] = p[7] = 0;
    put32(p + 8, r.value);
    put32(p + 12, static_cast<std::uint32_t>(r.scoid));
}

bool decodePulseRecord(std::uint8_t const* p, std::size_t n, PulseRecord* r)
{
    if (n < kPulseRecordSize)
    {
        return false;
    }
    r->type = get16(p);
    r->subtype = get16(p + 2);
    r->code = static_cast<std::int8_t>(p[4]);
    r->value = get32(p + 8);
    r->scoid = geti32(p + 12);
    return true;
}

bool decodeIoRequest(std::uint8_t const* p, std::size_t n, IoRequest* r)
{
    if (n < kIoDataOffset)
    {
        return false;
    }
    r->type = get16(p);
    r->word4 = geti32(p + 4);
    r->word8 = geti32(p + 8);
    return true;
}

CommandParse parseCommandRequest(char const* text, std::size_t n, CommandRequest* r, std::size_t* used)
{
    r->command.clear();
    r->headers.clear();
    std::size_t pos = 0;
    bool first = true;
    for (;;)
    {
        std::size_t end = pos;
        while (end < n && text[end] != '\n')
        {
            ++end;
        }
        if (end >= n)
        {
            return n > kCommandRequestMax ? CommandParse::TOO_LONG : CommandParse::INCOMPLETE;
        }
        if (end + 1 > kCommandRequestMax)
        {
            return CommandParse::TOO_LONG;
        }
        if (end == pos || text[end - 1] != '\r')
        {
            return CommandParse::BAD;
        }
        std::string const line(text + pos, end - 1 - pos);
        pos = end + 1;
        if (line.empty())
        {
            if (first)
            {
                return CommandParse::BAD;
            }
            *used = pos;
            return CommandParse::OK;
        }
        if (first)
        {
            r->command = line;
            first = false;
            continue;
        }
        std::size_t const colon = line.find(':');
        if (colon == std::string::npos)
        {
            return CommandParse::BAD;
        }
        // The value starts two characters after the colon, blank or not.
        r->headers[line.substr(0, colon)] = colon + 2 <= line.size() ? line.substr(colon + 2) : std::string();
    }
}
} // namespace pcbridge
