#ifndef TECHMENU_GENGINEERINGAPPIF_HPP
#define TECHMENU_GENGINEERINGAPPIF_HPP

// The DSYSEngineeringApp stub of the service: writes each request to the
// trace and hands it to the menu implementation it contains; sends the
// answers to one application session at a time and keeps the attributes
// equal on the HMI side.
#include "GEngineeringAppImpl.hpp"
#include "GEngineeringDebug.hpp"

#include <interfaces/DSYSEngineeringAppStub.hpp>

class CGEngineeringHmiIf;

class CGEngineeringAppIf : public CDSYSEngineeringAppStub, public IEngDebugCommandConsumer
{
public:
    explicit CGEngineeringAppIf(CGEngineeringCfgHolder const& config);
    ~CGEngineeringAppIf() override;

    void setHmi(CGEngineeringHmiIf* hmi) { mpHmi = hmi; }
    CGEngineeringHmiIf* getHmi() const { return mpHmi; }
    CGEngineeringAppImpl& impl() { return mImpl; }

    void requestResponseEnterView(DSYSEngineeringTypes::View const& view) override;
    void requestRegisterDynamicView(CZyString const& path) override;
    void requestRegisterStaticView(CZyString const& path, DSYSEngineeringTypes::View const& view) override;
    void requestUnregisterDynamicView(int sessionId) override;
    void requestRequestEnterView(DSYSEngineeringTypes::ViewId viewId) override;
    void requestUpdateView(DSYSEngineeringTypes::ViewId viewId,
                           DSYSEngineeringTypes::GuiContainerVector const& containers) override;

    void setDebugMode(bool value) override;
    void setCurrentView(CZyString const& value) override;
    void setRootMenu(tZyInt32 value) override;
    void error(DSYSEngineeringApp::UpdateIdEnum id) override;

    bool isCurrentViewValid() const { return mStates[1] == ZyServices::DATA_STATE_VALID; }
    bool isRootMenuValid() const { return mStates[2] == ZyServices::DATA_STATE_VALID; }
    bool getDebugMode() const { return mDebugMode; }
    bool isDebugModeValid() const { return mStates[0] == ZyServices::DATA_STATE_VALID; }
    CZyString const& getCurrentView() const { return mCurrentView; }
    tZyInt32 getRootMenu() const { return mRootMenu; }

    // Answers to the session that owns a dynamic view, that session alone.
    void sendRegisterDynamicView(int session, int id, std::string const& path, std::string const& menuPaths);
    void sendRequestEnterView(int id);
    void sendExitView(int id);
    void sendUpdateView(int id, DSYSEngineeringTypes::GuiContainerVector const& containers);
    // To the HMI.
    void sendEnterViewToHmi(DSYSEngineeringTypes::View const& view);
    void sendUpdateViewToHmi(int id, DSYSEngineeringTypes::GuiContainerVector const& containers);

    // A debug command, in the service thread.
    void processEvent(CEngDebugCommandEvent const& event) override;

    // The one instance, for the debug commands; null without one.
    static CGEngineeringAppIf* instance();

private:
    void getIfStatus();
    void hmiCommand(int command, int value);

    // Set before the menu implementation, whose construction publishes.
    CGEngineeringHmiIf* mpHmi;
    CGEngineeringAppImpl mImpl;
};

#endif
