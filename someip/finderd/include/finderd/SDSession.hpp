// Outgoing session state of one SD channel: the id of the last message sent
// and the reboot flag, which clears when the id first wraps.
#pragma once

#include <cstdint>

namespace SomeIPSD
{

struct SDSession
{
    uint8_t mRebootFlag = 0x80;
    uint8_t mUnicastFlag = 0x40;
    uint16_t mSessionId = 0; // 0 before the first message

    // Moves to the next message's id; its flags byte is flags().
    uint16_t advance()
    {
        if (mSessionId == 0xFFFF)
        {
            mRebootFlag = 0;
            mSessionId = 1;
        }
        else
            ++mSessionId;
        return mSessionId;
    }
    uint8_t flags() const { return static_cast<uint8_t>(mRebootFlag | mUnicastFlag); }
};

} // namespace SomeIPSD
