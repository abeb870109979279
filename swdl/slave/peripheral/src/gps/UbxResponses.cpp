// The GPS update's response handlers: each complete frame the receive path
// finds moves the update core from its waiting state to the next step.
#include <swdlperiph/GSwdlUbloxLowLovel.hpp>

#include "../common/PeriphTrace.hpp"

#include <cstring>

namespace
{
#define RSP_SCOPE SWDLPERIPH_SCOPE("CGSwdlUbloxLowLovel")
CZyTraceScopeDef sAckDef(RSP_SCOPE, "ProcessAckMsg");
CZyTraceScopeDef sUbxDef(RSP_SCOPE, "ProcessUbxMsg");
CZyTraceScopeDef sUpdDef(RSP_SCOPE, "ProcessUpdMsg");

tZyUInt32 le32(tZyUInt8 const* p)
{
    return tZyUInt32(p[0]) | tZyUInt32(p[1]) << 8 | tZyUInt32(p[2]) << 16 | tZyUInt32(p[3]) << 24;
}

tZyUInt16 le16(tZyUInt8 const* p)
{
    return static_cast<tZyUInt16>(p[0] | p[1] << 8);
}

struct SName
{
    tZyUInt8 id;
    char const* name;
};
SName const kUpd[] = {{0x01, "UBX_UPD_DOWNL"}, {0x02, "UBX_UPD_UPLOAD"}, {0x06, "UBX_UPD_IDEN"},
                      {0x07, "UBX_UPD_SAFE"},  {0x08, "UBX_UPD_FLDET"},  {0x09, "UBX_UPD_QSIZE"},
                      {0x0A, "UBX_UPD_QFREE"}, {0x0B, "UBX_UPD_ERASE"},  {0x0C, "UBX_UPD_FLWRI"},
                      {0x0D, "UBX_UPD_CRC"},   {0x0E, "UBX_UPD_RBOOT"},  {0x0F, "UBX_UPD_SETQ"}};
SName const kMon[] = {{0x02, "UBX_MON_IO"}, {0x04, "UBX_MON_VER"}, {0x07, "UBX_MON_RXBUF"}, {0x08, "UBX_MON_TXBUF"},
                      {0x09, "UBX_MON_HW"}, {0x0B, "UBX_MON_HW2"}, {0x21, "UBX_MON_RXR"}};
SName const kCfg[] = {{0x00, "UBX_CFG_PORT"}, {0x01, "UBX_CFG_MSG"}, {0x04, "UBX_CFG_RST"}};
char const* const kUnknown = "unknown/not further supported by SWDL";

template <size_t N> char const* lookup(SName const (&table)[N], tZyUInt8 id)
{
    for (auto const& e : table)
        if (e.id == id)
            return e.name;
    return kUnknown;
}

void names(tZyUInt8 cls, tZyUInt8 id, char const** clsName, char const** idName)
{
    switch (cls)
    {
    case 0x09:
        *clsName = "UBX_CLASS_UPD", *idName = lookup(kUpd, id);
        return;
    case 0x0A:
        *clsName = "UBX_CLASS_MON", *idName = lookup(kMon, id);
        return;
    case 0x06:
        *clsName = "UBX_CLASS_CFG", *idName = lookup(kCfg, id);
        return;
    default:
        *clsName = kUnknown, *idName = kUnknown;
    }
}

// The text at p is terminated inside n bytes.
bool terminated(tZyUInt8 const* p, size_t n)
{
    return std::memchr(p, 0, n) != nullptr;
}
} // namespace

void CGSwdlUbloxLowLovel::ProcessAckMsg(tZyUInt8 const* msg, tZyUInt32* state)
{
    CZyTraceScope scope(sAckDef);
    if (msg == nullptr || state == nullptr)
    {
        scope.sendFormattedError("[SWDL] UbxLowLevel: ProcessAckMsg with NULL-pointer for Msg(%p) or State(%p)",
                                 static_cast<void const*>(msg), static_cast<void*>(state));
        return;
    }
    tZyUInt16 const length = le16(msg + 4);
    tZyUInt8 const cls = length >= 1 ? msg[6] : 0;
    tZyUInt8 const id = length >= 2 ? msg[7] : 0;
    char const *clsName, *idName;
    names(cls, id, &clsName, &idName);
    if (msg[3] == 0x00)
        scope.sendFormattedError("[SWDL] UbxLowLevel: NAK CID=%02Xh(%s), MID=%02Xh(%s)", cls, clsName, id, idName);
    else if (msg[3] == 0x01)
        scope.sendFormattedMessage("[SWDL] UbxLowLevel: ACK CID=%02Xh(%s), MID=%02Xh(%s)", cls, clsName, id, idName);
    else
    {
        scope.sendFormattedWarning("[SWDL] UbxLowLevel: ACK/NACK? CID=%02Xh(%s), MID=%02Xh(%s)", cls, clsName, id,
                                   idName);
        return;
    }
    if (length < 2)
        return;
    if (cls == 0x09 && id == 0x07)
    {
        scope.sendFormattedMessage("[SWDL] UbxLowLevel: LDR TSK started successfully, current FSM state=%Xh", *state);
        if (*state == WAIT_STARTLDR)
        {
            scope.sendMessage("[SWDL] UbxLowLevel: LDR TSK started successfully, switch to IDENTIFY");
            *state = IDENTIFY;
        }
    }
    else if (cls == 0x09 && id == 0x01 && msg[3] == 0x01)
    {
        scope.sendFormattedMessage("[SWDL] UbxLowLevel: ACK on CID=%02Xh MID=%02Xh, current FSM state=%Xh", 9, 1,
                                   *state);
        if (*state == WAIT_ERASE_TIMEOUT_PATCH_1)
        {
            scope.sendMessage("[SWDL] UbxLowLevel: ERASE_TIMEOUT_PATCH_1, switch to ERASE_TIMEOUT_PATCH_2");
            *state = ERASE_TIMEOUT_PATCH_2;
        }
        else if (*state == WAIT_ERASE_TIMEOUT_PATCH_2)
        {
            scope.sendWarning("[SWDL] UbxLowLevel: ERASE_TIMEOUT_PATCH Activated, switch to ERASE");
            *state = ERASE;
        }
        else if (*state == WAIT_ERASE_TIMEOUT_PATCH_INVALIDATE)
        {
            scope.sendWarning("[SWDL] UbxLowLevel: ERASE_TIMEOUT_PATCH Invalidated, switch to VERIFY");
            *state = VERIFY;
        }
    }
}

void CGSwdlUbloxLowLovel::ProcessUbxMsg(tZyUInt8 const* msg, tZyUInt32* state)
{
    CZyTraceScope scope(sUbxDef);
    if (msg == nullptr || state == nullptr)
    {
        scope.sendFormattedError("[SWDL] UbxLowLevel: ProcessUbxMsg with NULL-pointer for Msg(%p) or State(%p)",
                                 static_cast<void const*>(msg), static_cast<void*>(state));
        return;
    }
    tZyUInt16 const length = le16(msg + 4);
    tZyUInt8 const* const payload = msg + HEADER_LEN;
    if (msg[2] == 0x06 && msg[3] == 0x00)
    {
        if (length == 20 && *state == CYCLIC_MSG_OFF_WAIT)
            *state = CYCLIC_MSG_DONE;
        return;
    }
    if (msg[2] != 0x0A || msg[3] != 0x04)
        return;
    scope.sendMessage("[SWDL] UbxLowLevel: Received Version information");
    if (length >= 40)
    {
        if (!terminated(payload, length))
            scope.sendError("[SWDL] UbxLowLevel: SW Version information seems corrupt!");
        else
        {
            scope.sendFormattedMessage("[SWDL] UbxLowLevel: Receiver currently running SW '%s'",
                                       reinterpret_cast<char const*>(payload));
            if (!terminated(payload + 30, length - 30u))
                scope.sendError("[SWDL] UbxLowLevel: HW Version information seems corrupt!");
            else
            {
                mGeneration = generationOf(reinterpret_cast<char const*>(payload + 30));
                scope.sendFormattedMessage("[SWDL] UbxLowLevel: Receiver HW '%s', Generation %d.%d",
                                           reinterpret_cast<char const*>(payload + 30), mGeneration / 10,
                                           mGeneration % 10);
            }
        }
    }
    if (*state == VERCHECK_R || *state == WAIT_VERCHECK_RESPONSE)
    {
        scope.sendFormattedMessage("[SWDL] UbxLowLevel: Change to state %Xh (GET_ROMVERSION)", 8);
        *state = GET_ROMVERSION;
    }
    else
        scope.sendFormattedMessage("[SWDL] UbxLowLevel: Remain in state %Xh", *state);
}

void CGSwdlUbloxLowLovel::ProcessUpdMsg(tZyUInt8 const* msg, tZyUInt32* state)
{
    CZyTraceScope scope(sUpdDef);
    if (msg == nullptr || state == nullptr)
    {
        scope.sendFormattedError("[SWDL] UbxLowLevel: ProcessUpdMsg with NULL-pointer for Msg(%p) or State(%p)",
                                 static_cast<void const*>(msg), static_cast<void*>(state));
        return;
    }
    tZyUInt16 const length = le16(msg + 4);
    tZyUInt8 const* const p = msg + HEADER_LEN;
    switch (msg[3])
    {
    case 0x06:
        scope.sendMessage("[SWDL] UbxLowLevel: Received identification response");
        if (*state == WAIT_IDENTIFY_RESPONSE && length == 1)
        {
            scope.sendFormattedWarning("[SWDL] UbxLowLevel: Uploader version %d.%d detected", p[0] >> 4, p[0] & 0x0F);
            *state = FLASHDET;
        }
        return;
    case 0x02:
        scope.sendFormattedMessage(
            "[SWDL] UbxLowLevel: Received upload response, state=%d, msg=%p, size=%Xh, data offset=%Xh", *state,
            static_cast<void const*>(msg), length, 18);
        if (*state == WAIT_GET_ROMVERSION_RESPONSE)
        {
            scope.sendMessage("[SWDL] UbxLowLevel: Received upload response, state=WAIT_GET_ROMVERSION_RESPONSE");
            if (length != 16)
                return;
            tZyUInt32 const crc = le32(p + 12);
            scope.sendFormattedMessage("[SWDL] UbxLowLevel: ROM CRC=0x%08X", crc);
            tZyUInt32 version = 0;
            if (!romVersionOf(crc, &version))
            {
                if (mOwner != nullptr && mOwner->checkForceUpdate())
                {
                    scope.sendWarning("[SWDL] UbxLowLevel: Unkown CRC, continue due to 'Args=force'!");
                    mRomVersion = ROM_UNKNOWN_ACCEPTED;
                    *state = CHECK_ROM_COMPATIBILITY;
                    return;
                }
                if (mGeneration % 10 == 0)
                    scope.sendFormattedError("[SWDL] UbxLowLevel: u-blox%d ROM version unknown (0x%08X)",
                                             mGeneration / 10, crc);
                else
                    scope.sendFormattedError("[SWDL] UbxLowLevel: u-blox%d.%d ROM version unknown (0x%08X)",
                                             mGeneration / 10, mGeneration % 10, crc);
                *state = DONE_FAILURE;
                return;
            }
            scope.sendMessage("[SWDL] UbxLowLevel: change to FSM state CHECK_ROM_COMPATIBILITY");
            scope.sendFormattedWarning("[SWDL] UbxLowLevel: u-blox%d ROM%d.%02d hardware detected (0x%08X)",
                                       mGeneration / 10, version / 100, version % 100, crc);
            mRomVersion = version;
            *state = CHECK_ROM_COMPATIBILITY;
        }
        else if (*state == WAIT_GET_MAGICPRESENT_RESPONSE)
        {
            scope.sendMessage("[SWDL] UbxLowLevel: Received upload response, state=WAIT_GET_MAGICPRESENT_RESPONSE");
            if (length != 16)
                return;
            mFlashMagic = le32(p + 12);
            *state = CHECK_MAGICPRESENT_MATCH;
        }
        else
            scope.sendFormattedMessage("[SWDL] UbxLowLevel: Received upload response, state=%d", *state);
        return;
    case 0x08:
    {
        scope.sendMessage("[SWDL] UbxLowLevel: Received Flashdetect response");
        if (*state != WAIT_FLASHDET_RESPONSE || length != 8)
            return;
        mManId = le16(p + 4);
        mDevId = le16(p + 6);
        tZyUInt32 const found = tZyUInt32(mManId) << 16 | mDevId;
        scope.sendFormattedWarning("[SWDL] UbxLowLevel: Flash ManId: 0x%04X, DevId: 0x%04X, JEDEC=0x%06Xh", mManId,
                                   mDevId, found);
        if (mGeneration / 10 <= 6)
        {
            *state = GET_FLASH_ORG;
            return;
        }
        scope.sendFormattedWarning("[SWDL] UbxLowLevel: HW Gen %d: do JEDEC check of attached flash device.",
                                   mGeneration / 10);
        if (mJedec == 0)
        {
            scope.sendError("[SWDL] UbxLowLevel: key-value-pair with JEDEC information missing!");
            *state = GET_FLASH_ORG;
            return;
        }
        if (mJedec == found)
        {
            *state = GET_FLASH_ORG;
            return;
        }
        scope.sendFormattedError("[SWDL] UbxLowLevel: JEDEC mismatch! In metainfo we have JEDEC=0x%08Xh but on "
                                 "target we found this: JEDED=0x%08Xh",
                                 mJedec, found);
        int const policy = mOwner != nullptr ? mOwner->checkJedecMismatch() : -1;
        if (policy == 0)
        {
            scope.sendWarning("[SWDL] UbxLowLevel: Skip error due to JEDEC mismatch by intention (key-value in meta "
                              "information)! Continue!!!");
            *state = GET_FLASH_ORG;
        }
        else if (policy == 1)
        {
            scope.sendWarning("[SWDL] UbxLowLevel: Skip error due to JEDEC mismatch by intention (key-value in meta "
                              "information)! Finish with SUCCESS!");
            *state = DONE_SUCCESS;
        }
        else
            *state = DONE_FAILURE;
        return;
    }
    case 0x0B:
    {
        scope.sendMessage("[SWDL] UbxLowLevel: Received sector erase success report");
        if (*state != ERASE && *state != DOWNLOAD)
            return;
        if (length != 5)
        {
            scope.sendFormattedWarning("[SWDL] UbxLowLevel: Ups, UBX_UPD_ERASE with msg size = %Xh", length);
            return;
        }
        tZyUInt32 const address = le32(p);
        int const s = GetSectorNrForAddress(address, mBase, mFlashOffset, &mFlashDef);
        if (s < 0 || static_cast<tZyUInt32>(s) >= mSectorCount)
            return;
        if (p[4] != 0)
        {
            mSectorState[static_cast<size_t>(s)] = 'E';
            int const from = GetPacketNrForSector(mFlashOffset, static_cast<tZyUInt32>(s), &mFlashDef, PACKET_SIZE);
            int const to = GetPacketNrForSector(mFlashOffset, static_cast<tZyUInt32>(s) + 1, &mFlashDef, PACKET_SIZE);
            for (int q = from; q >= 0 && q < to && static_cast<tZyUInt32>(q) < mPacketCount; ++q)
                mPacketState[static_cast<size_t>(q)] = 'E';
            if (mPendingErases > 0)
                --mPendingErases;
            DumpAck();
        }
        else
        {
            // The erase stays pending; the erase pass sends it again at its deadline.
            scope.sendFormattedWarning(
                "[SWDL] UbxLowLevel: Possibly defect flash (erase failed), sector %02d at 0x%08X, current attempt=%d",
                s, address, mEraseRetry[static_cast<size_t>(s)]);
            scope.sendWarning("[SWDL] UbxLowLevel: Dont wait for timeout, immediately retry");
        }
        return;
    }
    case 0x0C:
    {
        scope.sendMessage("[SWDL] UbxLowLevel: Received packet write success report");
        if (*state != ERASE && *state != DOWNLOAD && *state != WAIT_MAGIC_RESPONSE)
            return;
        if (length != 5)
        {
            scope.sendFormattedWarning("[SWDL] UbxLowLevel: Ups, UBX_UPD_FLWRI with msg size = %Xh", length);
            return;
        }
        tZyUInt32 const address = le32(p);
        if (address >= mBase)
        {
            tZyUInt32 const packet = (address - mBase) / PACKET_SIZE;
            if (packet < mPacketCount)
            {
                if (p[4] == 0)
                {
                    scope.sendFormattedError("[SWDL] UbxLowLevel: Defect flash (write failed) in range "
                                             "0x%08X:0x%08X",
                                             address, address + 32);
                    *state = DONE_FAILURE;
                    return;
                }
                char& c = mPacketState[packet];
                if (c == 'w' || c == 'W')
                    c = 'W';
                else
                    scope.sendFormattedWarning("[SWDL] UbxLowLevel: Packet %03d (0x%08X) W rec but %c", packet, address,
                                               c);
                DumpAck();
            }
        }
        if (address == mBase && *state == WAIT_MAGIC_RESPONSE)
        {
            mPacketState[0] = 'M';
            DumpAck();
            *state = CLEANUP;
        }
        return;
    }
    case 0x0D:
        scope.sendMessage("[SWDL] UbxLowLevel: Received CRC check report");
        if (*state != WAIT_CRC_RESPONSE || length != 5)
            return;
        scope.sendFormattedWarning("[SWDL] UbxLowLevel: CRC check %s", p[4] != 0 ? "SUCCESS" : "ERROR");
        if (p[4] != 0)
            *state = mCheckOnly ? CLEANUP : MAGICWORD;
        else if (mCheckOnly && mSafeBoot)
        {
            scope.sendWarning("[SWDL] UbxLowLevel: Versions don't match, updating");
            mCheckOnly = false;
            *state = SAFEBOOT;
        }
        else
        {
            scope.sendError("[SWDL] UbxLowLevel: error with UBX_UPD_CRC");
            *state = DONE_FAILURE;
        }
        return;
    default:
        scope.sendFormattedWarning("[SWDL] UbxLowLevel: Unknown message: UPD-??? 0x%02X", msg[3]);
        return;
    }
}
