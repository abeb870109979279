// NetBlock (FBlock 0x01) requests to this node, answered by the stack as a
// NetServices stack does; the rest of NetBlock goes up to the NAL.
#include <most_ringstack/GRingStack.hpp>

#include <most/GNalTypes.hpp>

#include <algorithm>

using namespace GNalTypes;

namespace
{
enum : tZyUInt16
{
    FUNC_FBLOCK_IDS = 0x000,
    FUNC_DEVICE_INFO = 0x001,
    FUNC_SHUTDOWN = 0x006,
    FUNC_SHUTDOWN_REASON = 0x009,
    FUNC_FBLOCK_IDS_2 = 0x012,
    FUNC_SOURCE_HANDLES = 0x100
};
enum : tZyUInt8
{
    OP_SET = 0x0,
    OP_GET = 0x1,
    OP_STATUS = 0xC,
    OP_ERROR = 0xF
};
// Keys are pairs of bytes, so this room holds 127 whole pairs.
constexpr size_t kMaxKeyBytes = 255;
} // namespace

// Returns true when the request is dealt with here, which keeps it from the NAL as a message; some
// are answered on the ring, others become events carrying the requester's address as high and low
// byte. An empty payload gives first the value 0.
bool CGRingStack::onNetBlock(inic::MessageFrame const& f)
{
    tZyUInt8 const hi = tZyUInt8(f.source >> 8), lo = tZyUInt8(f.source);
    tZyUInt8 const first = f.payload.empty() ? 0 : f.payload[0];
    if ((f.function == FUNC_FBLOCK_IDS || f.function == FUNC_FBLOCK_IDS_2) && f.opType == OP_GET)
    {
        tZyUInt8 keys[kMaxKeyBytes];
        tZyUInt8 busy = 0;
        tZyUInt32 n = mCallback->onNsGetFBlockKeys(kMaxKeyBytes, keys, 1, f.source, &busy);
        // Both bounds look at i + 1, so half a pair is dropped and a count beyond the buffer is
        // not followed: n = 5 yields the pairs at 0 and 2.
        inic::Bytes answer;
        // A stack never reports EnhancedTestability or the reserved ids.
        for (tZyUInt32 i = 0; i + 1 < n && i + 1 < kMaxKeyBytes; i += 2)
            if (keys[i] != 0x0F && keys[i] <= 0xEF)
                answer.insert(answer.end(), {keys[i], keys[i + 1]});
        event(EVENT_FBlockKeysRequested, {hi, lo, 1, tZyUInt8(mInicReset ? 1 : 0)});
        // The reset flag is reported with one key request and then cleared, until the chip resets
        // again.
        mInicReset = false;
        // When the callback sets busy no list goes out, yet the request still counts as handled.
        if (!busy)
            sendControl(f.source, 0x01, mPosition, f.function, OP_STATUS, answer);
        return true;
    }
    if (f.function == FUNC_FBLOCK_IDS && f.opType == OP_SET)
    {
        // Each entry is three bytes: 0x22 0x01 0x05 is key 0x2201 with value 5. Leftover bytes at
        // the end are ignored.
        for (size_t i = 0; i + 3 <= f.payload.size(); i += 3)
        {
            tZyUInt16 key = tZyUInt16(f.payload[i] << 8 | f.payload[i + 1]);
            tZyUInt8 r = mCallback->onNsFBlockChangeRequest(f.source, key, f.payload[i + 2]);
            inic::Bytes error;
            // Only 0xFD to 0xFF produce an error reply; other results are accepted silently. The
            // first error ends the loop, so later entries are not passed on.
            if (r == 0xFD)
                error = {0x06, 0x03};
            else if (r == 0xFE)
                error = {0x07, 0x02};
            else if (r == 0xFF)
                error = {0x07, 0x01};
            if (!error.empty())
            {
                sendControl(f.source, 0x01, mPosition, f.function, OP_ERROR, error);
                break;
            }
        }
        return true;
    }
    if (f.function == FUNC_DEVICE_INFO && f.opType == OP_GET)
    {
        event(EVENT_GetDeviceInfo, {hi, lo, f.instance, first});
        return true;
    }
    if (f.function == FUNC_SHUTDOWN && (f.opType == OP_SET || f.opType == OP_STATUS))
    {
        event(f.opType == OP_SET ? EVENT_ShutdownRequest : EVENT_ShutdownResult, {first, hi, lo});
        return true;
    }
    // Operations other than Get, Status and Error fall through to the final return and go up to
    // the NAL.
    if (f.function == FUNC_SHUTDOWN_REASON)
    {
        if (f.opType == OP_GET)
        {
            tZyUInt32 reason = 0;
            readRegister(inic::REG_REASON, reason);
            sendControl(f.source, 0x01, 0x00, f.function, OP_STATUS, {mPosition, tZyUInt8(reason)});
            return true;
        }
        if (f.opType == OP_STATUS || f.opType == OP_ERROR)
        {
            // The sender, then its payload.
            inic::Bytes data(2 + f.payload.size());
            data[0] = hi;
            data[1] = lo;
            std::copy(f.payload.begin(), f.payload.end(), data.begin() + 2);
            event(f.opType == OP_STATUS ? EVENT_ShutdownReasonStatus : EVENT_ShutdownReasonError, data);
            return true;
        }
    }
    if (f.function == FUNC_SOURCE_HANDLES && f.opType == OP_GET)
    {
        event(EVENT_NB_RequestSourceHandles, {hi, lo, f.instance, first});
        return true;
    }
    return false;
}
