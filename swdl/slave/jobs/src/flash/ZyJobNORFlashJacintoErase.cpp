// The second core's NOR erase: the whole range in one body call, at the
// slot the image type and the running slot give.
#include <swdljobs/ZyJobNORFlashJacinto.hpp>

#include <swdljobs/ZyFlashBase.hpp>

#include <swdl_common/ZySWDLBaseData.hpp>
#include <swdl_common/ZySWDLKeys.hpp>

#include "../common/JobTrace.hpp"
#include "JacintoSlots.hpp"

namespace
{
CZyTraceScopeDef sExecuteDef(SWDLJOBS_SCOPE("CZyJobNORFlashJacintoErase"), "execute");

using namespace ZySWDLKeys;
} // namespace

CZyJobNORFlashJacintoErase::CZyJobNORFlashJacintoErase(IZySWDLBaseData* dataObject, tZyUInt32 handle)
    : CZySWDLJobBase(dataObject, handle), mUnlock(false)
{
}

CZyJobNORFlashJacintoErase::~CZyJobNORFlashJacintoErase() {}

void CZyJobNORFlashJacintoErase::execute()
{
    CZyTraceScope scope(sExecuteDef);
    IZySWDLBaseData* const object = getDataObject();
    scope.sendFormattedMessage("[SWDL NOR Jacinto] JOB : I have to Erase the (NOR)flash for dataObject %s",
                               object->getName().getBuffer());
    if (!object->isDataAvailable())
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL NOR Jacinto] Cannot access data!");
        finish(0x1200);
        return;
    }
    if (!object->hasKey(KEY_Tag) || !object->hasKey(KEY_AreaSize))
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL NOR Jacinto] Erase: at least one of keys %s and %s is missing!", KEY_Tag,
                                KEY_AreaSize);
        finish(0x3013);
        return;
    }
    CZyString const tag = object->getValue(KEY_Tag);
    tZyUInt32 partition = parseFlashPartition(tag);
    if (partition == 0)
    {
        scope.sendFormattedMessage("[SWDL NOR Jacinto] Erase: trying to get Partition information from key: %s",
                                   KEY_Partition);
        partition = parseFlashPartition(object->getValue(KEY_Partition));
    }
    if (partition == 0)
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL NOR Jacinto] Erase: unable to parse FLASH Tag: %s for Partition",
                                tag.getBuffer());
        finish(0x1200);
        return;
    }
    mUnlock = object->getValue(KEY_Unlock) == "yes";
    CZyFlashBase* const base = CZyFlashBaseMgr::getInstance().GetFlashBase(partition, mUnlock);
    if (base == nullptr)
    {
        SwdlJobsTrace::errorLog(scope,
                                "[SWDL NOR Jacinto] Erase: unable to get FlashBase for CGSwdlDevCtrlConfig::eFLASH_P%d",
                                partition - 1);
        finish(0x3013);
        return;
    }
    tZyUInt32 const size = object->getValueHex(KEY_AreaSize);
    tZyUInt32 address = 0;
    bool eraseHeader = false;
    jacinto::SSlots slots;
    if (object->hasKey(KEY_FsImageType))
    {
        CZyString const type = object->getValue(KEY_FsImageType);
        if (tZyUInt32 const r = jacinto::readSlots(object, scope, "Erase", slots))
        {
            finish(r);
            return;
        }
        if (tZyUInt32 const r = jacinto::refuseUnknownSlot(type, slots, scope, "Erase"))
        {
            finish(r);
            return;
        }
        if (type == "GW")
        {
            if (!object->hasKey(KEY_Offset))
            {
                SwdlJobsTrace::errorLog(scope,
                                        "[SWDL NOR Jacinto] Erase: Key-Value pair missing: when using %s, %s is "
                                        "mandatory!",
                                        "GW", KEY_Offset);
                finish(0x3013);
                return;
            }
            tZyUInt32 const offset = object->getValueHex(KEY_Offset);
            tZyUInt32 const slot = slots.marker ? slots.otherBoot() : slots.runningBoot();
            address = slot + offset;
            scope.sendFormattedMessage(slots.marker ? "[SWDL NOR Jacinto] Erase: we did an update of the boot block "
                                                      "before: so we write GW to new address @%Xh"
                                                    : "[SWDL NOR Jacinto] Erase: we did no update of the boot block "
                                                      "before: so we must write GW to old address @%Xh",
                                       address);
            scope.sendFormattedMessage("[SWDL NOR Jacinto] Erase %s: address=%Xh (base=%Xh, offset=%Xh), size=%Xh",
                                       "GW", address, slot, offset, size);
        }
        else if (type == "IFS")
        {
            if (slots.marker)
            {
                SwdlJobsTrace::errorLog(scope,
                                        "[SWDL NOR Jacinto] Erase: Updating Bootblock twice without reset is no valid "
                                        "use case, finish with error %Xh",
                                        0x3020);
                finish(0x3020);
                return;
            }
            address = slots.otherBoot();
            if (address == slots.b2)
            {
                eraseHeader = true;
                scope.sendFormattedMessage("[SWDL NOR Jacinto] Erase: IFS boot address=%Xh: need to erase EFS "
                                           "signature @%Xh before erasing block @%Xh",
                                           slots.current, slots.e1, slots.b2);
            }
        }
        else
        {
            address = slots.marker ? slots.otherAppl() : slots.runningAppl();
            scope.sendFormattedMessage(slots.marker ? "[SWDL NOR Jacinto] Erase: we did an update of the boot block "
                                                      "before: so we can overwrite old block @%Xh with new EFS"
                                                    : "[SWDL NOR Jacinto] Erase: we did no update of the boot block "
                                                      "before: so we must write new EFS to old address @%Xh",
                                       address);
        }
        scope.sendFormattedMessage("[SWDL NOR Jacinto] Erase: tag=%s, addr=%Xh, size=%Xh, FS=%s, BootIFS@%Xh, "
                                   "partition=%d",
                                   tag.getBuffer(), address, size, type.getBuffer(), slots.current, partition);
    }
    else
    {
        if (!object->hasKey(KEY_Address))
        {
            SwdlJobsTrace::errorLog(scope, "[SWDL NOR Jacinto] Erase: key %s must be available!", KEY_Address);
            finish(0x3013);
            return;
        }
        address = object->getValueHex(KEY_Address);
    }
    tZyUInt32 const sector = base->getFlashSectorSize();
    if (sector == 0)
    {
        scope.sendMessage("[SWDL NOR Jacinto] Ups: erase with <= 0 Bytes. We have to finish the operation... ");
        base->deleteReadbackBuffer();
        finish(0);
        return;
    }
    if (eraseHeader)
    {
        tZyUInt8 header[4];
        if (base->FlashRawRead(slots.e1, sizeof header, header) != 0)
        {
            scope.sendFormattedError(
                "[SWDL NOR Jacinto] Erase: cannot check for IFS/EFS header @addr %Xh, header is not invalidated",
                slots.e1);
        }
        else if (!jacinto::headerMagic(header))
        {
            scope.sendFormattedMessage(
                "[SWDL NOR Jacinto] Erase: no IFS/EFS header found @addr %Xh, header is not invalidated", slots.e1);
        }
        else
        {
            scope.sendFormattedMessage("[SWDL NOR Jacinto] Erase: addr=%Xh, size=%Xh, partition=%d (IFS/EFS header)",
                                       slots.e1, sector, partition);
            if (tZyUInt32 const r = base->FlashRawErase(slots.e1, sector))
            {
                SwdlJobsTrace::errorLog(scope,
                                        "[SWDL NOR Jacinto] Failed to erase EFS header @%Xh before erasing IFS@%Xh",
                                        slots.e1, address);
                base->deleteReadbackBuffer();
                finish(r);
                return;
            }
        }
    }
    scope.sendFormattedMessage("[SWDL NOR Jacinto] Erase: addr=%Xh, size=%Xh, partition=%d", address, size, partition);
    tZyUInt32 const r = base->FlashRawErase(address, size);
    if (r != 0)
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL NOR Jacinto] Erase (addr=%X, size=%Xh) failed!", address, size);
    }
    base->deleteReadbackBuffer();
    finish(r);
}
