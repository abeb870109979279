/*
 * Copies a table in its order, keeping only device address and key; an empty table gives an empty
 * list.
 */
#include <most_registry/GRegistryEntries.hpp>

DSYSMOSTTypes::Registry toRegistryEntries(CGFBlockEntryTable const& table)
{
    DSYSMOSTTypes::Registry entries;
    for (int i = 0; i < table.size(); ++i)
    {
        DSYSMOSTTypes::RegistryEntry entry;
        entry.deviceAddress = table.get(i).deviceAddress;
        entry.fblockKey = table.get(i).fblockKey;
        entries.push_back(entry);
    }
    return entries;
}
