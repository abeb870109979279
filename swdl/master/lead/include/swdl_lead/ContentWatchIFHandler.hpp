#ifndef SWDL_LEAD_CONTENTWATCHIFHANDLER_HPP
#define SWDL_LEAD_CONTENTWATCHIFHANDLER_HPP

// FlashLead's client of the media detector: it registers the rule
// "SW_ODX_UPD" at every connect and announces the mount point of each
// medium that matches it, or stops matching it, to the ODX update service.
// Keeps no state; runs in the control root's thread.
#include <interfaces/ContentWatchClientBase.hpp>

class CSwdlControlRoot;

class CContentWatchIFHandler : public CContentWatchClientBase
{
public:
    static char const* const sRuleName;

    explicit CContentWatchIFHandler(CSwdlControlRoot* root);
    ~CContentWatchIFHandler() override;
    CContentWatchIFHandler(CContentWatchIFHandler const&) = delete;
    CContentWatchIFHandler& operator=(CContentWatchIFHandler const&) = delete;

    void responseMcdRules(TZyVector<ContentWatch::McdRule> const& rules) override;
    void informationMedia(ContentWatch::McdRule const& rule) override;
    // The media detector's stub was reached.
    void ContentWatchConnected();
    void componentConnected(CZyProxyBase& proxy) override;
    void componentDisconnected(CZyProxyBase& proxy) override;

private:
    CSwdlControlRoot* mpRoot;
};

#endif
