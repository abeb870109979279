/*
 * Turns the simulated INIC's message, status, resource and connection frames into bytes and back.
 * Two-byte fields go through put16 and get16, high byte first, while the head and lengths of a
 * take's answer are copied in the host's own order. The decode functions check size and kind
 * before they write to their output, so a refused frame leaves the caller's struct as it was.
 */
#include <most/sim/InicFrames.hpp>

#include <cstring>

namespace inic
{

void put16(Bytes& b, uint16_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

uint16_t get16(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

// On false, frames may already hold those split off before the bad length, and head is set if n
// covered it. Bytes past the last counted frame are ignored.
bool decodePending(const uint8_t* p, size_t n, PendingHead& head, std::vector<Bytes>& frames)
{
    frames.clear();
    if (n < sizeof head)
        return false;
    memcpy(&head, p, sizeof head);
    size_t at = sizeof head;
    for (uint32_t i = 0; i < head.count; ++i)
    {
        uint32_t len;
        // at never passes n, so the unsigned n - at cannot wrap. Testing len against that
        // remainder also avoids a sum that a huge len could overflow.
        if (n - at < sizeof len)
            return false;
        memcpy(&len, p + at, sizeof len);
        at += sizeof len;
        if (len > n - at)
            return false;
        frames.emplace_back(p + at, p + at + len);
        at += len;
    }
    return true;
}

Bytes encode(const MessageFrame& m)
{
    Bytes b{m.kind};
    put16(b, m.tag);
    put16(b, m.target);
    put16(b, m.source);
    b.push_back(m.fblock);
    b.push_back(m.instance);
    put16(b, m.function);
    b.push_back(m.opType);
    b.push_back(m.type);
    b.push_back(m.info);
    put16(b, uint16_t(m.payload.size()));
    b.insert(b.end(), m.payload.begin(), m.payload.end());
    return b;
}

bool decode(const Bytes& f, MessageFrame& m)
{
    if (f.size() < kMessageHead || (f[0] != FRAME_CONTROL && f[0] != FRAME_PACKET))
        return false;
    const uint8_t* p = f.data();
    // Bytes 14 and 15 end the 16-byte head, so the size test above has to come first. The length
    // must then match the rest exactly: neither a cut frame nor trailing bytes pass.
    size_t len = get16(p + 14);
    if (len != f.size() - kMessageHead || len > (f[0] == FRAME_PACKET ? kMaxPacketPayload : kMaxPayload))
        return false;
    m.kind = p[0];
    m.tag = get16(p + 1);
    m.target = get16(p + 3);
    m.source = get16(p + 5);
    m.fblock = p[7];
    m.instance = p[8];
    m.function = get16(p + 9);
    m.opType = p[11];
    m.type = p[12];
    m.info = p[13];
    m.payload.assign(f.begin() + kMessageHead, f.end());
    return true;
}

Bytes encode(const StatusFrame& s)
{
    Bytes b{FRAME_TX_STATUS};
    put16(b, s.tag);
    b.push_back(s.status);
    b.push_back(s.type);
    put16(b, s.target);
    b.push_back(s.fblock);
    b.push_back(s.instance);
    put16(b, s.function);
    b.push_back(s.opType);
    return b;
}

bool decode(const Bytes& f, StatusFrame& s)
{
    if (f.size() != 12 || f[0] != FRAME_TX_STATUS)
        return false;
    const uint8_t* p = f.data();
    s.tag = get16(p + 1);
    s.status = p[3];
    s.type = p[4];
    s.target = get16(p + 5);
    s.fblock = p[7];
    s.instance = p[8];
    s.function = get16(p + 9);
    s.opType = p[11];
    return true;
}

Bytes encode(const ResourceFrame& r, bool answer)
{
    Bytes b{answer ? uint8_t(FRAME_RESOURCE_ANSWER) : uint8_t(FRAME_RESOURCE)};
    put16(b, r.tag);
    b.push_back(r.op);
    // The extra byte sits before the length field and moves it from offset 4 to 5.
    if (answer)
        b.push_back(r.status);
    put16(b, uint16_t(r.data.size()));
    b.insert(b.end(), r.data.begin(), r.data.end());
    return b;
}

bool decode(const Bytes& f, ResourceFrame& r, bool answer)
{
    // Kind, tag, op and length make 6 bytes, the answer's status makes 7. The length ends the head
    // in both, hence head - 2 below.
    const size_t head = answer ? 7 : 6;
    if (f.size() < head || f[0] != (answer ? FRAME_RESOURCE_ANSWER : FRAME_RESOURCE))
        return false;
    const uint8_t* p = f.data();
    if (get16(p + head - 2) != f.size() - head)
        return false;
    r.tag = get16(p + 1);
    r.op = p[3];
    r.status = answer ? p[4] : 0;
    r.data.assign(f.begin() + long(head), f.end());
    return true;
}

Bytes encode(const ConnectFrame& c, bool answer)
{
    Bytes b{answer ? uint8_t(FRAME_CONNECT_ANSWER) : uint8_t(FRAME_CONNECT), c.op};
    put16(b, c.target);
    b.push_back(c.fblock);
    b.push_back(c.instance);
    put16(b, c.function);
    b.push_back(c.opType);
    return b;
}

bool decode(const Bytes& f, ConnectFrame& c, bool answer)
{
    if (f.size() != kConnectFrame || f[0] != (answer ? FRAME_CONNECT_ANSWER : FRAME_CONNECT))
        return false;
    const uint8_t* p = f.data();
    c.op = p[1];
    c.target = get16(p + 2);
    c.fblock = p[4];
    c.instance = p[5];
    c.function = get16(p + 6);
    c.opType = p[8];
    return true;
}

} // namespace inic
