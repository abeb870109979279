// The DTC-list trigger, recorded with the other links.
#include <hddmgr_core/HDDMgrDSIManager.hpp>

#include <Links.hpp>

void NHddMgrGeneral::publishDTCList()
{
    links::rec().add("publish DTC list");
}
