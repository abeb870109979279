#ifndef TECHMENU_GENGINEERINGHMIIF_HPP
#define TECHMENU_GENGINEERINGHMIIF_HPP

// The DSYSEngineeringHmi stub of the service: writes each request to the
// trace and passes it on, through its forwarding object, to the menu
// implementation inside the App stub implementation.
#include <interfaces/DSYSEngineeringHmiStub.hpp>

class CGEngineeringAppIf;
class CGEngineeringHmiIf;

// Where HMI requests reach the menu; its construction aligns the HMI's
// attributes with the App side.
class CGEngineeringHmiForward
{
public:
    CGEngineeringHmiForward(CGEngineeringHmiIf& hmi, CGEngineeringAppIf& app);

    void requestEnterView(int id);
    void exitView(int id);
    void hmiUpdateView(int id, DSYSEngineeringTypes::GuiContainerVector const& containers);
    void switchMenu(int menu);

private:
    CGEngineeringHmiIf& mHmi;
    CGEngineeringAppIf& mApp;
};

class CGEngineeringHmiIf : public CDSYSEngineeringHmiStub
{
public:
    explicit CGEngineeringHmiIf(CGEngineeringAppIf* app);
    ~CGEngineeringHmiIf() override;

    void requestEnterView(DSYSEngineeringTypes::ViewId viewId) override;
    void exitView(DSYSEngineeringTypes::ViewId viewId) override;
    void HmiUpdateView(DSYSEngineeringTypes::ViewId viewId,
                       DSYSEngineeringTypes::GuiContainerVector const& containers) override;
    void switchMenu(DSYSEngineeringTypes::MenuId menu) override;

    void setDebugMode(bool value) override;
    void setCurrentView(CZyString const& value) override;
    void setRootMenu(tZyInt32 value) override;
    void error(DSYSEngineeringHmi::UpdateIdEnum id) override;
    bool getDebugMode() const { return mDebugMode; }

    void sendEnterView(DSYSEngineeringTypes::View const& view);
    void sendUpdateView(int id, DSYSEngineeringTypes::GuiContainerVector const& containers);

private:
    CGEngineeringAppIf* mpApp;
    CGEngineeringHmiForward mForward;
};

#endif
