// Queries on a hand-built tree: wildcards, selection order, selection by
// name, getChild (shallowest first, refused by the defaults) and the texts.
#include "ModelTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace NSysetMeta;

namespace
{

// Static storage, because the named values built from it refer to these bytes for as long as they
// live.
const std::uint8_t kOn[] = {1};

// The new item turns into a counted pointer on return, so the caller owns it from the start.
tSysetMetaItemPtr key(const char* name, std::uint32_t id)
{
    return new CSysetMetaKey(name, id, 1, ESysetMetaStorageType::Key, ESysetMetaDataType::UInt8, -1,
                             CSysetMetaItemImpl::sNoId, CSysetMetaItemImpl::sNoId);
}

// Gives each function one named value "ON". That is why "ON" appears three times when the whole
// tree is listed, once after each function.
tSysetMetaItemPtr function(const char* name, std::uint32_t id)
{
    tSysetMetaItemPtr f(new CSysetMetaCbFunction(name, id, 1, 1, CSysetMetaItemImpl::sNoId));
    f->addChild(new CSysetMetaCbCondParam("ON", 1, kOn));
    return f;
}

// root: AdjustBlock { E2P.X, Sub { deep, DUP (a function id at depth 3), KEYDEEP } }, E2P.A, B,
//       grp5 { F1 (the same function id at depth 2), FAR (unknown to the defaults) }
tSysetMetaItemPtr tree()
{
    tSysetMetaItemPtr root = ModelTest::newRoot();
    // The low digits of the adjust ids repeat the length: 0x7F4 is 2036, and "Sub" below ends in
    // 0x10 for its 16 bytes.
    tSysetMetaItemPtr adjust(new CSysetMetaAdjStruct("AdjustBlock", 0x800007F4u, 2036, 2));
    adjust->addChild(new CSysetMetaAdjNode("E2P.X", 0x820C0002u, 2, ESysetMetaDataType::UInt16));
    tSysetMetaItemPtr sub(new CSysetMetaAdjStruct("Sub", 0x80100010u, 16, 3));
    sub->addChild(new CSysetMetaAdjNode("deep", 0x80100001u, 1, ESysetMetaDataType::UInt8));
    sub->addChild(function("DUP", 0x42820808u));
    sub->addChild(key("KEYDEEP", 0xF0004104u));
    adjust->addChild(sub);
    root->addChild(adjust);
    root->addChild(key("E2P.A", 0xF0004102u));
    root->addChild(key("B", 0xF0004103u));
    tSysetMetaItemPtr grp(new CSysetMetaCb("grp5", 5, 2, SSysetMetaCbInfo{0x3001, 150}, CSysetMetaItemImpl::sNoId));
    // Has the id of "DUP" but sits one level higher and is added later, so depth-first and
    // breadth-first searches disagree on which comes first.
    grp->addChild(function("F1", 0x42820808u));
    grp->addChild(function("FAR", 0x42864008u)); // position 200 lies past group 5
    root->addChild(grp);
    return root;
}

// Keeps order and duplicates, so comparing the result checks the sequence of a selection as well
// as its members.
std::vector<std::string> names(const tSysetMetaItemVector& v)
{
    std::vector<std::string> out;
    for (const tSysetMetaItemPtr& p : v)
        out.push_back(p->getName().getBuffer());
    return out;
}

} // namespace

TEST(SysetMetaQueries, Wildcards)
{
    struct Case
    {
        const char* pattern;
        const char* text;
        bool match;
    };
    // The pattern has to cover the whole text. A "]" directly after "[" is an ordinary member of
    // the set, as is a "-" at the end, and a "[" that is never closed stands for itself. The
    // reversed range "[z-a]" holds no letters between its ends, yet "-" matches it. A star may
    // match nothing, while "?" needs one character, so "**?" fails on an empty text.
    const Case cases[] = {
        {"E2P.*", "E2P.AdjustData", true},
        {"E2P.*", "E2P.", true},
        {"E2P.*", "E2PX", false},
        {"[!A]*", "Block", true},
        {"[!A]*", "Adjust", false},
        {"[]]", "]", true},
        {"[]]", "a", false},
        {"a[b-d]?", "acx", true},
        {"a[b-d]?", "aex", false},
        {"*", "", true},
        {"?", "", false},
        {"?", "x", true},
        {"**?", "", false},
        {"*?", "ab", true},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbY", false},
        {"a[b", "a[b", true},
        {"a[b", "ab", false},
        {"[a-]", "-", true},
        {"[z-a]", "-", true},
        {"[z-a]", "m", false},
        {"abc", "ABC", false},
        {"ab", "abc", false},
        {"abc*", "ab", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.match, CSysetMetaItemImpl::CWildcard::match(c.pattern, c.text)) << c.pattern << " ~ " << c.text;
    // many stars against a long text that fails at its end: no exponential search
    const std::string many(4000, 'a');
    EXPECT_FALSE(CSysetMetaItemImpl::CWildcard::match("*?*?*?*?*?*?*?*?*?*?*b", many.c_str()));
    EXPECT_TRUE(CSysetMetaItemImpl::CWildcard::match("*?*?*?*?*?*?*?*?*?*?*a", many.c_str()));
    // Null on either side counts as no match, even though a star would accept an empty text.
    EXPECT_FALSE(CSysetMetaItemImpl::CWildcard::match(nullptr, "a"));
    EXPECT_FALSE(CSysetMetaItemImpl::CWildcard::match("a", nullptr));
}

TEST(SysetMetaQueries, SelectionsAreDepthFirstAndByNameStillDescend)
{
    const tSysetMetaItemPtr root = tree();
    tSysetMetaItemVector v;
    EXPECT_TRUE(
        root->selectChildren(ESysetMetaSearchType::Subtree, CSysetMetaItemTypes(ESysetMetaItemType::AdjNode), v));
    // "AdjustBlock" and "Sub" fail the mask but are still searched: the mask decides what is
    // collected, not where the search goes.
    EXPECT_EQ((std::vector<std::string>{"E2P.X", "deep"}), names(v));

    v.clear();
    EXPECT_TRUE(root->selectChildren(ESysetMetaSearchType::Subtree, CSysetMetaItemTypes(127u), v));
    // Parents come directly before their own children, and the root from which the search starts
    // is not listed.
    EXPECT_EQ((std::vector<std::string>{"AdjustBlock", "E2P.X", "Sub", "deep", "DUP", "ON", "KEYDEEP", "E2P.A", "B",
                                        "grp5", "F1", "ON", "FAR", "ON"}),
              names(v));

    v.clear();
    EXPECT_TRUE(root->selectChildren(ESysetMetaSearchType::Children, CSysetMetaStorageTypes(15u), v));
    // Without descent, only the four direct children remain of the fourteen items above.
    EXPECT_EQ((std::vector<std::string>{"AdjustBlock", "E2P.A", "B", "grp5"}), names(v));
    v.clear();
    EXPECT_TRUE(
        root->selectChildren(ESysetMetaSearchType::Children, CSysetMetaStorageTypes(ESysetMetaStorageType::Key), v));
    EXPECT_EQ((std::vector<std::string>{"E2P.A", "B"}), names(v));
    v.clear();
    // The result is false when nothing was selected. The root has the wanted type, but a search
    // does not consider its own starting item.
    EXPECT_FALSE(
        root->selectChildren(ESysetMetaSearchType::Children, CSysetMetaItemTypes(ESysetMetaItemType::Root), v));

    v.clear();
    // Name and mask must both fit. "E2P.X" is found although the name of its parent does not match
    // the pattern.
    EXPECT_TRUE(root->selectChildren(CZyString("E2P.*"), CSysetMetaItemTypes(ESysetMetaItemType::AdjNode), v));
    EXPECT_EQ((std::vector<std::string>{"E2P.X"}), names(v)) << "the key E2P.A does not pass the mask";
    v.clear();
    EXPECT_TRUE(root->selectChildren(CZyString("?????"), CSysetMetaItemTypes(127u), v));
    // Five question marks take names of exactly five characters, which only these two have; "deep"
    // and "grp5" are one short.
    EXPECT_EQ((std::vector<std::string>{"E2P.X", "E2P.A"}), names(v));

    // The iterator works on the vector through its address, so the vector has to stay alive while
    // it is used.
    CSysetMetaItemImpl::CIterator it(&v);
    EXPECT_EQ("E2P.X", std::string((*it)->getName().getBuffer()));
    ++it;
    EXPECT_EQ("E2P.A", std::string((*it)->getName().getBuffer()));
    ++it;
    // Reading at the end gives a null pointer instead of undefined behaviour, and so does an
    // iterator without a vector. Loops can use that as their stop condition.
    EXPECT_TRUE((*it).isNull());
    EXPECT_TRUE((*CSysetMetaItemImpl::CIterator()).isNull());
}

TEST(SysetMetaQueries, GetChildFindsTheShallowestAndAsksTheDefaults)
{
    const tSysetMetaItemPtr root = tree();
    tSysetMetaItemPtr found;
    ASSERT_TRUE(root->getChild(0x42820808u, found));
    EXPECT_STREQ("F1", found->getName().getBuffer()) << "breadth first, not the deeper DUP met earlier depth first";
    ASSERT_TRUE(root->getChild(0x820C0002u, found));
    EXPECT_STREQ("E2P.X", found->getName().getBuffer());
    ASSERT_TRUE(root->getChild(5u, found));
    EXPECT_STREQ("grp5", found->getName().getBuffer());
    ASSERT_TRUE(root->getChild(0xF0004102u, found));
    EXPECT_STREQ("E2P.A", found->getName().getBuffer());
    // "KEYDEEP" exists with this id, but inside "Sub", three levels down, where a key is not
    // looked for.
    EXPECT_FALSE(root->getChild(0xF0004104u, found)) << "keys only among the direct children";
    ASSERT_TRUE(root->getChild(0x800007F4u, found));
    EXPECT_STREQ("AdjustBlock", found->getName().getBuffer());
    tSysetMetaItemPtr self;
    // Starts from "AdjustBlock", found just before, and asks it for its own id.
    ASSERT_TRUE(found->getChild(0x800007F4u, self)) << "the search starts with the node itself";
    EXPECT_EQ(found, self);

    // "FAR" is in the tree, so this refusal comes before the search; the internal variant below
    // skips that question and finds it.
    EXPECT_FALSE(root->getChild(0x42864008u, found)) << "the defaults do not know it";
    ASSERT_TRUE(root->getChildInternal(0x42864008u, found));
    EXPECT_STREQ("FAR", found->getName().getBuffer());
    // No item has this id, so here the search itself comes back empty.
    EXPECT_FALSE(root->getChildInternal(0x4282080Cu, found));
}

TEST(SysetMetaQueries, EnumerationTexts)
{
    EXPECT_STREQ("Key", toString(ESysetMetaItemType::Key));
    EXPECT_STREQ("CbCondParam", toString(ESysetMetaItemType::CbCondParam));
    EXPECT_STREQ("Root", toString(ESysetMetaItemType::Root));
    // A value outside the enumeration gives a fixed text, so callers may print the result without
    // checking it.
    EXPECT_STREQ("UNEXPECTED", toString(static_cast<ESysetMetaItemType>(3)));
    EXPECT_STREQ("Undefined", toString(ESysetMetaDataType::Undefined));
    EXPECT_STREQ("CZyByteStream", toString(ESysetMetaDataType::CZyByteStream));
    EXPECT_STREQ("UNEXPECTED", toString(static_cast<ESysetMetaDataType>(15)));
    // The type is derived from the id alone, without a tree. Even the extremes get an answer: 0
    // counts as a cb and all bits set as a key.
    EXPECT_EQ(ESysetMetaItemType::Cb, getItemType(0));
    EXPECT_EQ(ESysetMetaItemType::CbFunction, getItemType(0x42820808u));
    EXPECT_EQ(ESysetMetaItemType::AdjStruct, getItemType(0x800007F4u));
    EXPECT_EQ(ESysetMetaItemType::Key, getItemType(0xFFFFFFFFu));
}
