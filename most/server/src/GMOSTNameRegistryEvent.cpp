/*
 * Defines the class identifiers of the two name registry events.
 */
#include <most_registry/GMOSTNameRegistryEvent.hpp>

CZyClassID const CGMOSTNameRegistryEvent::sClassID("CGMOSTNameRegistryEvent");
CZyClassID const CGMOSTNameRegistryDeltaEvent::sClassID("CGMOSTNameRegistryDeltaEvent");
