#ifndef MOST_REGISTRY_GREGISTRYENTRIES_HPP
#define MOST_REGISTRY_GREGISTRYENTRIES_HPP

// A table of FBlock records as the interfaces' registry: device address and
// FBlock key of each record, in the table's order.
#include <most_registry/GFBlockEntryTable.hpp>

#include <interfaces/DSYSMOSTTypes.hpp>

DSYSMOSTTypes::Registry toRegistryEntries(CGFBlockEntryTable const& table);

#endif
