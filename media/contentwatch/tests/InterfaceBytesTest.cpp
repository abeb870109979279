// The media-detector interface's payloads in the framework stream form
// (after the event header) against vectors written out, and the status
// names of the traces.
#include <contentwatch/CMCDRule.hpp>

#include <interfaces/ContentWatchEvents.hpp>

#include <testkit/WireStreams.hpp>

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace CW = ContentWatch;
using fwtest::tWire;
using fwtest::wireCat;
using fwtest::wireWords;

tWire text(std::string const& t)
{
    tWire out = wireWords({static_cast<std::uint32_t>(t.size())});
    out.insert(out.end(), t.begin(), t.end());
    return out;
}
} // namespace

TEST(ContentWatchBytes, RequestsAndResponses)
{
    CContentWatchRequest reg;
    reg.mUpdateId = CW::UPD_ID_registerMcdRules;
    reg.mRegisterMcdRules.ruleNames.push_back(CZyString("MusicFiles"));
    reg.mRegisterMcdRules.ruleNames.push_back(CZyString("SW_ODX_UPD"));
    CContentWatchRequest unreg;
    unreg.mUpdateId = CW::UPD_ID_unregisterMcdRules;
    CContentWatchResponse rules;
    rules.mUpdateId = static_cast<tZyInt32>(CW::UPD_ID_responseMcdRules);
    rules.mMcdRules.RuleInfos.push_back(CW::McdRule(CW::MCDSTATUS_INITIALIZING, "MusicFiles", ""));
    rules.mMcdRules.RuleInfos.push_back(CW::McdRule(CW::MCDSTATUS_RULE_MATCH, "SW_ODX_UPD", "/fs/usb1"));
    CContentWatchResponse media;
    media.mUpdateId = static_cast<tZyInt32>(CW::UPD_ID_informationMedia);
    media.mInformationMedia.RuleInfo = CW::McdRule(CW::MCDSTATUS_RULE_UNMATCH, "MusicFiles", "/fs/usb0");
    struct
    {
        char const* what;
        tWire got;
        tWire bytes;
    } const cases[] = {
        {"request 0: two names", fwtest::streamOf([&](IZyOStream& s) { s << reg; }),
         wireCat(wireWords({2}), wireCat(text("MusicFiles"), text("SW_ODX_UPD")))},
        {"request 1: nothing", fwtest::streamOf([&](IZyOStream& s) { s << unreg; }), tWire()},
        {"response: two rules", fwtest::streamOf([&](IZyOStream& s) { s << rules; }),
         wireCat(wireCat(wireWords({2, 2}), wireCat(text("MusicFiles"), text(""))),
                 wireCat(wireWords({0}), wireCat(text("SW_ODX_UPD"), text("/fs/usb1"))))},
        {"notification: one rule", fwtest::streamOf([&](IZyOStream& s) { s << media; }),
         wireCat(wireWords({1}), wireCat(text("MusicFiles"), text("/fs/usb0")))},
    };
    for (auto const& c : cases)
    {
        EXPECT_EQ(c.bytes, c.got) << c.what;
    }
}

TEST(ContentWatchBytes, StatusNames)
{
    struct
    {
        int status;
        char const* name;
    } const cases[] = {
        {0, "MCDSTATUS_RULE_MATCH"}, {1, "MCDSTATUS_RULE_UNMATCH"}, {2, "MCDSTATUS_INITIALIZING"},
        {7, "!!UNKNOWN!!"},          {-1, "!!UNKNOWN!!"},
    };
    for (auto const& c : cases)
    {
        EXPECT_STREQ(c.name, mcdStatusName(c.status)) << c.status;
    }
}
