// The conversions between data packs and the elements of the clients' spaces.
#include <persistency/IntfGate.hpp>
#include <persistency/IoHandler.hpp>
#include <persistency/PersClient.hpp>

#include <algorithm>

namespace
{
typedef DSYSPersistency::PersistencyPack tPack;

// Runs fn(slot, space) for every existing handler of the mask, highest slot
// first, under the handler's lock.
template <class F> void forEachSpace(CPersClient const& client, CIoSlotMask const& mask, F fn)
{
    for (int slot = mask.first(); slot >= 0; slot = mask.nextBelow(slot))
    {
        CIoHandler* const handler = client.handler(slot);
        if (handler == nullptr)
        {
            continue;
        }
        std::uint32_t const token = handler->lock();
        CIoSpace* const space = handler->getSpace(token);
        if (space != nullptr)
        {
            fn(slot, *space);
        }
        handler->unlock(token);
    }
}

bool inFilter(std::vector<std::uint32_t> const* filter, std::uint32_t id)
{
    return filter == nullptr || std::find(filter->begin(), filter->end(), id) != filter->end();
}

void exportMode(CIoSpace& space, int mode, std::uint32_t scope, std::uint8_t origin,
                std::vector<std::uint32_t> const* filter, DSYSPersistency::tPacks& out)
{
    CIoSpaceIterator it(space, mode);
    while (it.next())
    {
        CIoElement* const e = it.element();
        if (e != nullptr && inFilter(filter, e->id()))
        {
            CIntfGate::exportElement(*e, scope, origin, out);
        }
    }
}

tZyUInt32 entryValueBits(tZyUInt32 value)
{
    return value == CIoElement::sBufferValue ? 0u : ((value & 7u) << 8);
}

tZyUInt32 valueOfBits(tZyUInt32 operation)
{
    tZyUInt32 const v = (operation >> 8) & 7u;
    return v == 0 ? CIoElement::sBufferValue : v;
}

// Persistence slots: 0 and every even slot.
bool persistenceSlot(int slot)
{
    return slot == 0 || slot % 2 == 0;
}
} // namespace

void CIntfGate::exportElement(CIoElement& element, std::uint32_t scope, std::uint8_t origin,
                              DSYSPersistency::tPacks& out)
{
    SIoVersion version;
    tZyUInt8 extraByte = 0;
    tZyInt32 extraWord = 0;
    element.getMeta(version, extraByte, extraWord, origin);
    tPack pack;
    pack.id = element.id();
    pack.scope = scope;
    pack.versionMajor = version.v[0];
    pack.versionMinor = version.v[1];
    pack.versionPatch = version.v[2];
    pack.index = 0;
    tZyUInt32 const base = (static_cast<tZyUInt32>(extraByte) << 24) | (element.flag() != 0 ? 0x40u : 0u);
    switch (element.type())
    {
    case CIoElement::TYPE_DEFAULT:
    {
        tZyUInt32 level = 0;
        element.getLevel(level, origin);
        pack.operation = base | ((level & 7u) << 8);
        out.push_back(pack);
        break;
    }
    case CIoElement::TYPE_DATA:
        element.getData(pack.data, origin);
        pack.operation = base;
        out.push_back(pack);
        break;
    case CIoElement::TYPE_RECORD:
    {
        element.markRecordSeen(origin);
        unsigned int const count = element.entryCount();
        pack.operation = base | 5u;
        pack.index = count;
        out.push_back(pack);
        for (unsigned int i = 0; i < count; ++i)
        {
            SIoRecordEntry entry;
            element.getEntry(i, entry, origin);
            if (entry.value == 0)
            {
                continue;
            }
            tPack p = pack;
            p.operation = base | 4u | entryValueBits(entry.value);
            p.index = entry.key;
            p.data = entry.buffer;
            out.push_back(p);
        }
        break;
    }
    default: // erased: nothing
        break;
    }
}

void CIntfGate::applyPack(tPack const& pack, CIoSpace& space, std::uint8_t origin)
{
    tZyUInt8 const flag = (pack.operation & 0x40u) != 0 ? 1 : 0;
    tZyUInt32 const op = pack.operation & 0xBFu;
    tZyUInt32 const level = (pack.operation >> 8) & 7u;
    tZyUInt8 const extra = static_cast<tZyUInt8>(pack.operation >> 24);
    SIoVersion version;
    version.v[0] = pack.versionMajor;
    version.v[1] = pack.versionMinor;
    version.v[2] = pack.versionPatch;
    CIoElement* e = nullptr;
    switch (op)
    {
    case 0:
        e = space.put(pack.id, flag, level != 0 ? CIoElement::TYPE_DEFAULT : CIoElement::TYPE_DATA, origin);
        if (level != 0)
        {
            e->setLevel(level, origin);
        }
        else
        {
            e->setData(pack.data, origin);
        }
        e->setMeta(version, extra, 0, origin);
        break;
    case 4:
        e = space.put(pack.id, flag, CIoElement::TYPE_RECORD, origin);
        e->setEntry(pack.index, valueOfBits(pack.operation), pack.data, origin);
        e->setMeta(version, extra, 0, origin);
        break;
    case 5:
        space.put(pack.id, flag, CIoElement::TYPE_RECORD, origin)->setRecordSeen(origin);
        break;
    case 6:
    {
        CIoElement* const existing = space.find(space.findIndex(pack.id, flag));
        if (existing != nullptr)
        {
            existing->clearEntry(pack.index, origin);
        }
        break;
    }
    case 128:
        if (space.findIndex(pack.id, flag) >= 0)
        {
            space.eraseItem(pack.id, flag, origin);
        }
        break;
    default:
        break;
    }
}

void CIntfGate::applyRecord(DSYSPersistency::PersistencyClientData const& record, CIoSpace& space, std::uint8_t origin)
{
    tZyUInt32 const op = record.operation & 0xBFu;
    tZyUInt32 const level = (record.operation >> 8) & 7u;
    tZyUInt8 const extra = static_cast<tZyUInt8>(record.operation >> 24);
    SIoVersion version;
    version.v[2] = record.version;
    CIoElement* e = nullptr;
    switch (op)
    {
    case 0:
        e = space.put(record.id, 1, level != 0 ? CIoElement::TYPE_DEFAULT : CIoElement::TYPE_DATA, origin);
        if (level != 0)
        {
            e->setLevel(level, origin);
        }
        else
        {
            e->setData(record.data, origin);
        }
        e->setMeta(version, extra, 0, origin);
        break;
    case 4:
        space.put(record.id, 1, CIoElement::TYPE_RECORD, origin)
            ->setEntry(record.index, valueOfBits(record.operation), record.data, origin);
        break;
    case 5:
        space.put(record.id, 1, CIoElement::TYPE_RECORD, origin)->setRecordSeen(origin);
        break;
    case 6:
        space.put(record.id, 1, CIoElement::TYPE_RECORD, origin)->setEntry(record.index, 0, record.data, origin);
        break;
    case 128:
        space.put(record.id, 1, CIoElement::TYPE_ERASED, origin);
        break;
    default:
        break;
    }
}

void CIntfGate::exportPacks(DSYSPersistency::tPacks& out, CPersClient const& client, CIoSlotMask const& mask,
                            std::uint8_t origin)
{
    forEachSpace(client, mask,
                 [&](int slot, CIoSpace& space)
                 {
                     std::uint32_t const scope = CIoSlotMask::scopeOfSlot(slot);
                     exportMode(space, CIoSpaceIterator::MODE_UNFLAGGED, scope, origin, nullptr, out);
                     exportMode(space, CIoSpaceIterator::MODE_FLAGGED, scope, origin, nullptr, out);
                 });
}

void CIntfGate::exportPersistencePacks(std::vector<std::uint32_t> const* filter, DSYSPersistency::tPacks& out,
                                       CPersClient const& client, CIoSlotMask const& mask, std::uint8_t origin)
{
    forEachSpace(client, mask,
                 [&](int slot, CIoSpace& space)
                 {
                     if (persistenceSlot(slot))
                     {
                         exportMode(space, CIoSpaceIterator::MODE_FLAGGED, CIoSlotMask::scopeOfSlot(slot), origin,
                                    filter, out);
                     }
                 });
}

void CIntfGate::exportClientData(std::vector<std::uint32_t> const& ids, DSYSPersistency::tClientData& out,
                                 CPersClient const& client, CIoSlotMask const& mask, std::uint8_t origin)
{
    forEachSpace(client, mask,
                 [&](int slot, CIoSpace& space)
                 {
                     DSYSPersistency::tPacks packs;
                     exportMode(space, CIoSpaceIterator::MODE_FLAGGED, CIoSlotMask::scopeOfSlot(slot), origin, &ids,
                                packs);
                     for (std::size_t i = 0; i < packs.size(); ++i)
                     {
                         DSYSPersistency::PersistencyClientData r;
                         r.applicationName = client.applicationName();
                         r.interfaceName = client.interfaceName();
                         r.scope = static_cast<tZyInt32>(packs[i].scope);
                         r.profile = slot < 6 ? 255 : static_cast<tZyUInt8>((slot - 6) / 4);
                         r.id = packs[i].id;
                         r.version = packs[i].versionPatch;
                         r.operation = packs[i].operation;
                         r.index = packs[i].index;
                         r.data = packs[i].data;
                         out.push_back(r);
                     }
                 });
    for (std::uint32_t id : ids)
    {
        bool held = false;
        for (std::size_t i = 0; i < out.size() && !held; ++i)
        {
            held = out[i].id == id;
        }
        if (held)
        {
            continue;
        }
        // Not held: a level item of level 1 with the factory-settings bit.
        DSYSPersistency::PersistencyClientData r;
        r.applicationName = client.applicationName();
        r.interfaceName = client.interfaceName();
        r.scope = static_cast<tZyInt32>(mask.scopeOf());
        r.profile = mask.profileOf();
        r.id = id;
        r.version = 0;
        r.operation = 320;
        r.index = 0;
        out.push_back(r);
    }
}

void CIntfGate::applyPacks(DSYSPersistency::tPacks const& packs, CPersClient const& client, CIoSlotMask const& mask,
                           std::uint8_t origin)
{
    forEachSpace(client, mask,
                 [&](int slot, CIoSpace& space)
                 {
                     std::uint32_t const scope = CIoSlotMask::scopeOfSlot(slot);
                     for (std::size_t i = 0; i < packs.size(); ++i)
                     {
                         if (packs[i].scope == scope)
                         {
                             applyPack(packs[i], space, origin);
                         }
                     }
                 });
}

void CIntfGate::applyClientData(DSYSPersistency::tClientData const& records, CIoSlotMask& outMask,
                                CPersClient const& client, CIoSlotMask const& mask, std::uint8_t origin)
{
    forEachSpace(client, mask,
                 [&](int slot, CIoSpace& space)
                 {
                     for (std::size_t i = 0; i < records.size(); ++i)
                     {
                         applyRecord(records[i], space, origin);
                     }
                     outMask.setSlot(slot);
                 });
}

void CIntfGate::setDefaultLevel(CPersClient const& client, CIoSlotMask const& mask, std::uint32_t level,
                                std::uint8_t origin)
{
    forEachSpace(
        client, mask,
        [&](int, CIoSpace& space)
        {
            for (int mode : {int(CIoSpaceIterator::MODE_UNFLAGGED), int(CIoSpaceIterator::MODE_FLAGGED)})
            {
                CIoSpaceIterator it(space, mode);
                while (it.next())
                {
                    CIoElement* const e = it.element();
                    if (e != nullptr)
                    {
                        space.put(e->id(), e->flag(), CIoElement::TYPE_DEFAULT, origin)->setLevel(level, origin);
                    }
                }
            }
        });
}

void CIntfGate::setDefaultLevelOne(std::vector<std::uint32_t> const& ids, CPersClient const& client,
                                   CIoSlotMask const& mask, std::uint8_t origin)
{
    forEachSpace(client, mask,
                 [&](int slot, CIoSpace& space)
                 {
                     if (!persistenceSlot(slot))
                     {
                         return;
                     }
                     for (std::uint32_t id : ids)
                     {
                         space.put(id, 1, CIoElement::TYPE_DEFAULT, origin)->setLevel(1, origin);
                     }
                 });
}

void CIntfGate::copyFactoryToPersistence(std::vector<std::uint32_t> const& filter, CIoSlotMask& outMask,
                                         std::vector<std::uint32_t>& outIds, CPersClient const& client,
                                         CIoSlotMask const& mask, std::uint8_t origin)
{
    for (int slot = mask.first(); slot >= 0; slot = mask.nextBelow(slot))
    {
        if (slot % 2 == 0)
        {
            continue;
        }
        CIoHandler* const from = client.handler(slot);
        CIoHandler* const to = client.handler(slot - 1);
        if (from == nullptr || to == nullptr)
        {
            continue;
        }
        std::uint32_t const fromToken = from->lock();
        std::uint32_t const toToken = to->lock();
        CIoSpace* const source = from->getSpace(fromToken);
        CIoSpace* const target = to->getSpace(toToken);
        if (source != nullptr && target != nullptr)
        {
            CIoSpaceIterator it(*source, CIoSpaceIterator::MODE_FLAGGED, filter.empty() ? nullptr : &filter);
            while (it.next())
            {
                CIoElement* const e = it.element();
                if (e == nullptr)
                {
                    continue;
                }
                CIoElement* const copy = target->put(e->id(), e->flag(), e->type(), origin);
                if (copy == nullptr)
                {
                    continue;
                }
                if (e->type() == CIoElement::TYPE_DATA)
                {
                    CZyBuffer data;
                    e->getData(data, origin);
                    copy->setData(data, origin);
                }
                else if (e->type() == CIoElement::TYPE_RECORD)
                {
                    for (unsigned int i = 0; i < e->entryCount(); ++i)
                    {
                        SIoRecordEntry entry;
                        e->getEntry(i, entry, origin);
                        copy->setEntry(entry.key, entry.value, entry.buffer, origin);
                    }
                }
                outMask.setSlot(slot - 1);
                outIds.push_back(e->id());
            }
        }
        to->unlock(toToken);
        from->unlock(fromToken);
    }
}
