#ifndef MOST_BRIDGE_BRIDGECOMPONENTCREATOR_HPP
#define MOST_BRIDGE_BRIDGECOMPONENTCREATOR_HPP

// The component creator of "DSYSMOSTServerDSIIPCBridgeStubSGW".
class CZyComponent;

namespace mostbridge
{
CZyComponent* createBridgeComponent();
}

#endif
