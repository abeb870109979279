#ifndef TECHMENU_GENGINEERINGAPPIMPL_HPP
#define TECHMENU_GENGINEERINGAPPIMPL_HPP

// The menu implementation: the two menu trees, the registrations waiting for
// the configuration, and the navigation state of the HMI. Runs only in the
// service thread; answers go out through the App stub implementation.
#include <techmenu/CfgReadJob.hpp>
#include <techmenu/GCfgSplit.hpp>
#include <techmenu/GCfgTree.hpp>

#include <interfaces/DSYSEngineeringTypes.hpp>

#include <memory>
#include <string>
#include <vector>

class CGEngineeringAppIf;
class CZyJobExecutor;

class CGEngineeringAppImpl : public IEngineeringCfgReadConsumer, private IGDynamicViewRequester
{
public:
    enum EState
    {
        STATE_UNLOADED = 0,
        STATE_READ_CONFIG = 1,
        STATE_FULLY_OPERABLE = 2
    };

    CGEngineeringAppImpl(CGEngineeringAppIf& app, CGEngineeringCfgHolder const& config);
    ~CGEngineeringAppImpl() override;

    void registerStaticView(std::string const& path, DSYSEngineeringTypes::View const& view);
    void registerDynamicView(std::string const& path, int session);
    void unregisterDynamicView(int session);
    void enterView(int id);
    void responseEnterView(DSYSEngineeringTypes::View const& view);
    void updateView(int id, DSYSEngineeringTypes::GuiContainerVector const& widgets);
    void hmiUpdateView(int id, DSYSEngineeringTypes::GuiContainerVector const& widgets);
    void exitView(int id);
    // A new rootMenu value: leaves the menu and selects the tree (2: the
    // customer menu, every other value the maker menu). False when the value
    // is the current one.
    bool switchMenu(int menu);

    void processEvent(CEngineeringCfgReadEvent const& event) override;

    // Debug commands.
    void dumpTree(int menu, bool withLeaves);
    void enterAllDynamicViews(int menu);
    void registerDebugDynamicView(std::string const& path);

    int getState() const { return mState; }
    // The session of a dynamic view id, and back; -1 / 0 where there is none.
    static int sessionOf(int id) { return -99 - id; }
    static bool isDynamicId(int id) { return id < -99; }

private:
    struct SPending
    {
        std::string path;
        int id;
        DSYSEngineeringTypes::View view;
    };

    void triggerState(int to);
    void enterStatic(std::string const& path, DSYSEngineeringTypes::View const& view);
    void enterDynamic(std::string const& path, int id);
    // Adds node to tree and applies the configuration: the node when it is
    // available, null otherwise (also for a view that was there already).
    CGViewTree* addConfigured(CGCfgTree& tree, std::string const& path, CGViewTree* node);
    bool moveToView(int id);
    void showCurrent();
    void leave(int id);
    void refreshHmi();
    void setCurrentViewFromNode();
    void requestDynamicView(DSYSEngineeringTypes::ViewId id) override;
    CGCfgTree* treeOf(int menu) { return menu == 0 ? &mZyas : &mCustomer; }

    CGEngineeringAppIf& mApp;
    CGEngineeringCfgHolder const& mConfig;
    CGCfgTree* mpRoot;
    CGViewTree* mpCurrent;
    DSYSEngineeringTypes::View mShown;
    CGViewTree* mpAdHoc;
    CGCfgDocument mDocument;
    std::unique_ptr<CZyJobExecutor> mpExecutor;
    int mState;
    bool mCollect;
    std::vector<SPending> mPending;
    CGCfgTree mZyas;
    CGCfgTree mCustomer;
};

#endif
