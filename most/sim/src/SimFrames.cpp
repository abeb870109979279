#include <most/sim/SimFrames.hpp>

#include <algorithm>
#include <cstring>

namespace mostsim
{

void appendBytes(Bytes& out, const Bytes& from, size_t at, size_t n)
{
    const size_t old = out.size();
    out.resize(old + n);
    if (n != 0)
        std::memcpy(out.data() + old, from.data() + at, n);
}

namespace
{
const size_t kFrame = 254;
const size_t kMaxMessage = 4096 + 11;
} // namespace

Bytes CSimFrameEncoder::frame(uint8_t count, const Bytes& body)
{
    Bytes f;
    f.reserve(2 + body.size());
    f.push_back(mCounter++);
    f.push_back(count);
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

std::vector<Bytes> CSimFrameEncoder::encode(const Bytes& m)
{
    std::vector<Bytes> out;
    const size_t room = kFrame - 2;
    if (mVersion == 1)
    {
        // Parts of at most room - 1 bytes; each but the last ends its frame
        // without a trailer, and a last part that fills its frame is closed
        // by an empty telegram.
        size_t at = 0;
        for (;;)
        {
            size_t rest = m.size() - at;
            if (rest + 3 <= room)
            {
                Bytes body = {uint8_t(rest)};
                appendBytes(body, m, at, m.size() - at);
                body.push_back(0xFA);
                body.push_back(0xDE);
                out.push_back(frame(1, body));
                return out;
            }
            size_t k = std::min(rest, room - 1);
            Bytes body = {uint8_t(k)};
            appendBytes(body, m, at, k);
            out.push_back(frame(0x80, body));
            at += k;
            if (at == m.size())
            {
                out.push_back(frame(1, Bytes{0, 0xFA, 0xDE}));
                return out;
            }
        }
    }
    // Version 2: whole, or START (with the total), continuations, END.
    if (m.size() + 4 <= room)
    {
        Bytes body = {uint8_t(m.size() + 1), 0x05};
        appendBytes(body, m, 0, m.size());
        body.push_back(0xFA);
        body.push_back(0xDE);
        out.push_back(frame(1, body));
        return out;
    }
    size_t at = 0;
    while (at < m.size())
    {
        bool first = at == 0;
        size_t cap = room - (first ? 6 : 4);
        size_t k = std::min(cap, m.size() - at);
        bool last = at + k == m.size();
        uint8_t flags = first ? 0x01 : last ? 0x04 : 0x02;
        Bytes body = {uint8_t(1 + (first ? 2 : 0) + k), flags};
        if (first)
        {
            body.push_back(uint8_t(m.size() >> 8));
            body.push_back(uint8_t(m.size()));
        }
        appendBytes(body, m, at, k);
        body.push_back(0xFA);
        body.push_back(0xDE);
        out.push_back(frame(1, body));
        at += k;
    }
    return out;
}

std::vector<Bytes> CSimFrameDecoder::decode(const uint8_t* f, size_t n)
{
    std::vector<Bytes> out;
    if (n <= 2)
        return out;
    size_t pos = 2;
    int count = mVersion == 1 ? (f[1] & 0x7F) : f[1];
    auto fail = [&]
    {
        mPartial.clear();
        mInProgress = false;
    };
    while (count-- > 0 && pos < n)
    {
        size_t len = f[pos];
        if (pos + len + 3 > n || f[pos + len + 1] != 0xFA || f[pos + len + 2] != 0xDE)
        {
            fail();
            return out;
        }
        const uint8_t* d = f + pos + 1;
        if (mVersion == 1)
        {
            mPartial.insert(mPartial.end(), d, d + len);
            out.push_back(mPartial);
            mPartial.clear();
        }
        else
        {
            if (len < 1)
            {
                fail();
                return out;
            }
            uint8_t flags = d[0];
            if ((flags & 0x05) == 0x05 && !mInProgress)
                out.push_back(Bytes(d + 1, d + len));
            else if ((flags & 0x01) && !mInProgress && len >= 3)
            {
                mPartial.assign(d + 3, d + len);
                mInProgress = true;
            }
            else if (mInProgress && !(flags & 0x01))
            {
                mPartial.insert(mPartial.end(), d + 1, d + len);
                if (flags & 0x04)
                {
                    out.push_back(mPartial);
                    fail();
                }
            }
            else
                fail();
        }
        if (mPartial.size() > kMaxMessage)
            fail();
        pos += len + 3;
    }
    if (mVersion == 1 && (f[1] & 0x80) && pos < n)
    {
        size_t len = f[pos];
        if (pos + 1 + len > n)
        {
            fail();
            return out;
        }
        mPartial.insert(mPartial.end(), f + pos + 1, f + pos + 1 + len);
        if (mPartial.size() > kMaxMessage)
            fail();
    }
    return out;
}

} // namespace mostsim
