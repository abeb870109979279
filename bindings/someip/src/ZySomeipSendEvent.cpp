/*
 * Gives the pulse event its class id, in one place for the program.
 */
#include <someiporvex/ZySomeipSendEvent.hpp>

CZyClassID const CZySomeipSendEvent::sClassID("CZySomeipSendEvent");
