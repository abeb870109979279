// Fuzz target of the drive handler's queue requests: the values clients send
// with the create, destroy and queued-read devctls, their closes and the
// drive's updates, checked against a plain model of what each opening holds.
//
// Input: records {u8 operation, u8 opening, u32 value (little-endian)}.
// Operations (by the low three bits): 0 create (value = entries), 1 destroy
// (value = handle), 2 close, 3 update, 4 queued read (value = handle).
#include <drivehandler/ZyDrvQueueTable.hpp>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>

namespace
{
struct Model
{
    std::uint32_t openId;
    std::uint32_t capacity;
    std::deque<ZyDrvLoaderInfo> entries;
};

// Abort ends the run in every build, where an assert would vanish under NDEBUG.
void check(bool ok)
{
    if (!ok)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ZyDrvQueueTable table;
    std::map<std::uint32_t, Model> model;
    std::uint32_t lastHandle = 0;
    std::int32_t stamp = 0;
    // A tail shorter than six bytes is ignored and at most 256 records run: 20 bytes give three
    // records.
    for (std::size_t at = 0; at + 6 <= size && at < 6 * 256; at += 6)
    {
        // Gives 0 to 7; 5, 6 and 7 reach the default case along with 4, so half of the values are
        // queued reads.
        std::uint8_t const op = data[at] & 7;
        std::uint32_t const openId = data[at + 1] % 4; // a few openings share the handles
        // The bytes 2C 01 00 00 make 300. Each is widened before its shift, as a promoted int
        // could overflow at 24 bits.
        std::uint32_t const value = std::uint32_t(data[at + 2]) | std::uint32_t(data[at + 3]) << 8 |
                                    std::uint32_t(data[at + 4]) << 16 | std::uint32_t(data[at + 5]) << 24;
        switch (op)
        {
        case 0:
        {
            std::size_t held = 0;
            for (const auto& m : model)
                held += m.second.openId == openId;
            std::uint32_t handle = 0;
            ZyDrvQueueTable::ECreate const r = table.create(openId, value, handle);
            // The order matters: zero entries is expected to be refused as such even when the
            // opening already holds its maximum.
            if (value == 0)
                check(r == ZyDrvQueueTable::ECreate::NO_ENTRIES);
            else if (held >= ZyDrvQueueTable::MAX_QUEUES_PER_OPEN)
                check(r == ZyDrvQueueTable::ECreate::TOO_MANY);
            else
            {
                check(r == ZyDrvQueueTable::ECreate::CREATED);
                // Handles count up from 1 in each input. A refused create uses up no number, and a
                // destroyed handle isn't given out again.
                check(handle == lastHandle + 1);
                lastHandle = handle;
                std::uint32_t const capacity = ZyDrvQueueTable::entriesFor(value);
                // The size comes from the table's own rule, so its range is checked separately:
                // even the largest request must end up between 1 and MAX_ENTRIES.
                check(capacity >= 1 && capacity <= ZyDrvNotificationQueue::MAX_ENTRIES);
                check(table.find(handle)->capacity() == capacity);
                model[handle] = Model{openId, capacity, {}};
            }
            break;
        }
        case 1:
            // Erase returns 1 for a known handle and 0 otherwise, and destroy must agree. No
            // opening is passed, so any opening's queue can go.
            check(table.destroy(value) == (model.erase(value) == 1));
            break;
        case 2:
        {
            std::vector<std::uint32_t> const freed = table.closeOpen(openId);
            std::vector<std::uint32_t> expected;
            // The map is walked in ascending handle order, so closeOpen must return the freed
            // handles in that order too.
            for (auto it = model.begin(); it != model.end();)
            {
                if (it->second.openId != openId)
                {
                    ++it;
                    continue;
                }
                expected.push_back(it->first);
                it = model.erase(it);
            }
            check(freed == expected);
            break;
        }
        case 3:
        {
            ZyDrvLoaderInfo record;
            // A new number for each update tells records apart, so a lost or reordered one shows
            // when it is popped.
            record.temperatureValue = ++stamp;
            record.changeMask = value;
            table.update(record, [](std::uint32_t, const ZyDrvNotificationQueue&, bool) {});
            for (auto& m : model)
            {
                // A full queue keeps its older entries and replaces the newest, flagged as
                // overflow: with capacity 2, updates 1, 2, 3 leave 1 and a flagged 3. Capacity is
                // at least 1, so back() is valid.
                if (m.second.entries.size() < m.second.capacity)
                    m.second.entries.push_back(record);
                else
                {
                    m.second.entries.back() = record;
                    m.second.entries.back().flag = ZYDRV_FLAG_BUFFER_OVERFLOW;
                }
            }
            break;
        }
        default:
        {
            ZyDrvNotificationQueue* const queue = table.find(value);
            auto const m = model.find(value);
            // The value is used as a handle unfiltered, so unknown ones are common; table and
            // model must agree on them as well.
            check((queue != nullptr) == (m != model.end()));
            if (!queue)
                break;
            ZyDrvLoaderInfo got;
            bool const popped = queue->pop(got);
            check(popped == !m->second.entries.empty());
            if (popped)
            {
                // The flag is compared on its own, so the overflow mark is checked whatever the
                // record's equality covers.
                check(got == m->second.entries.front() && got.flag == m->second.entries.front().flag);
                m->second.entries.pop_front();
            }
            break;
        }
        }
        // Runs after every record, also when a read found no queue, so a difference shows at the
        // operation that caused it, even in a queue it didn't name.
        check(table.size() == model.size());
        for (const auto& m : model)
            check(table.find(m.first)->count() == m.second.entries.size());
    }
    return 0;
}
