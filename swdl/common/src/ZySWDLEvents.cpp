// The class identities of the software download's internal events.
#include <swdl_common/ZySWDLEvents.hpp>

CZyClassID const CZySWDLDataObjectProgressEvent::sClassID("CZySWDLDataObjectProgressEvent");
CZyClassID const CZySWDLDataObjectReadyEvent::sClassID("CZySWDLDataObjectReadyEvent");
CZyClassID const CZySWDLDataObjectAddedEvent::sClassID("CZySWDLDataObjectAddedEvent");
CZyClassID const CZySWDLComponentFinishedEvent::sClassID("CZySWDLComponentFinishedEvent");
CZyClassID const CZySWDLJobAddedEvent::sClassID("CZySWDLJobAddedEvent");
CZyClassID const CZySWDLJobFinishedEvent::sClassID("CZySWDLJobFinishedEvent");
CZyClassID const CZySWDLDataHandlerEvent::sClassID("CZySWDLDataHandlerEvent");
