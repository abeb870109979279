// Update media: the rule "SW_ODX_UPD" of the media detector.
#include <swdl_lead/ContentWatchIFHandler.hpp>
#include <swdl_lead/OdxfUpdIfHandler.hpp>
#include <swdl_lead/SwdlControlRoot.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

namespace
{
#define CW_SCOPE "SwdlControlRoot_CContentWatchIFHandler"
CZyTraceScopeDef sConnectedDef(CW_SCOPE, "ContentWatchConnected");
CZyTraceScopeDef sRulesDef(CW_SCOPE, "responseMcdRules");
CZyTraceScopeDef sMediaDef(CW_SCOPE, "informationMedia");
char const sRole[] = "ContentWatch";

// Register sessions of this process, one per connect.
int sRegisterId = 0;

char const* textOf(CZyString const& s)
{
    return s.getBuffer() != nullptr ? s.getBuffer() : "";
}

bool isUpdateRule(ContentWatch::McdRule const& rule)
{
    return rule.name == CZyString(CContentWatchIFHandler::sRuleName);
}
} // namespace

char const* const CContentWatchIFHandler::sRuleName = "SW_ODX_UPD";

CContentWatchIFHandler::CContentWatchIFHandler(CSwdlControlRoot* root) : CContentWatchClientBase(sRole), mpRoot(root) {}

CContentWatchIFHandler::~CContentWatchIFHandler() {}

void CContentWatchIFHandler::componentConnected(CZyProxyBase&)
{
    ContentWatchConnected();
}

void CContentWatchIFHandler::componentDisconnected(CZyProxyBase&) {}

void CContentWatchIFHandler::ContentWatchConnected()
{
    if (mpProxy == nullptr)
    {
        return;
    }
    int const registerId = ++sRegisterId;
    CZyTraceScope(sConnectedDef)
        .sendFormattedMessage("[SWDL Control] media detector connected, registering %s (session %d)", sRuleName,
                              registerId);
    // The registration's answer and the later reports, both within the
    // session, before the request goes out.
    notifyOn(ContentWatch::UPD_ID_responseMcdRules, true, registerId);
    notifyOn(ContentWatch::UPD_ID_informationMedia, true, registerId);
    TZyVector<CZyString> rules;
    rules.push_back(CZyString(sRuleName));
    mpProxy->registerMcdRules(registerId, rules);
}

void CContentWatchIFHandler::responseMcdRules(TZyVector<ContentWatch::McdRule> const& rules)
{
    CZyTraceScope scope(sRulesDef);
    for (ContentWatch::McdRule const& rule : rules)
    {
        if (!isUpdateRule(rule) || rule.status != ContentWatch::MCDSTATUS_RULE_MATCH)
        {
            continue;
        }
        scope.sendFormattedMessage("Following Rule MATCHED initially: %s with Mountpoint: %s", textOf(rule.name),
                                   textOf(rule.path));
        CDSYSSwdlOdxfUpdProxy* const proxy = mpRoot->getOdxfUpdIfHandler().getProxy();
        if (proxy != nullptr)
        {
            proxy->requestAddUpdateMountpoint(rule.path);
        }
    }
}

void CContentWatchIFHandler::informationMedia(ContentWatch::McdRule const& rule)
{
    CZyTraceScope scope(sMediaDef);
    CDSYSSwdlOdxfUpdProxy* const proxy = mpRoot->getOdxfUpdIfHandler().getProxy();
    if (isUpdateRule(rule) && rule.status == ContentWatch::MCDSTATUS_RULE_MATCH)
    {
        scope.sendFormattedMessage("Following Rule MATCHED: %s with Mountpoint: %s", textOf(rule.name),
                                   textOf(rule.path));
        if (proxy != nullptr)
        {
            proxy->requestAddUpdateMountpoint(rule.path);
        }
    }
    else if (isUpdateRule(rule) && rule.status == ContentWatch::MCDSTATUS_RULE_UNMATCH)
    {
        scope.sendFormattedMessage("Following Rule UNMATCHED: %s with Mountpoint: %s", textOf(rule.name),
                                   textOf(rule.path));
        if (proxy != nullptr)
        {
            proxy->requestRemoveUpdateMountpoint(rule.path);
        }
    }
    else
    {
        scope.sendFormattedMessage("Following Rule is Initialising: %s with Mountpoint: %s", textOf(rule.name),
                                   textOf(rule.path));
    }
}
