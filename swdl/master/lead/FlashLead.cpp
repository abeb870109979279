// FlashLead: the software-download master. Its one component, the control
// root, is made by flashlead::createControlRoot (swdl_lead).
#include <swdl_lead/SwdlControlRoot.hpp>
