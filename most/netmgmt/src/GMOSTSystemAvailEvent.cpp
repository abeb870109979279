/*
 * Defines the class ID object of CGMOSTSystemAvailEvent, built from its name.
 */
#include <most_netmgmt/GMOSTSystemAvailEvent.hpp>

CZyClassID const CGMOSTSystemAvailEvent::sClassID("CGMOSTSystemAvailEvent");
