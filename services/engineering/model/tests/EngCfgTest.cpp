// The menu configuration: real files read by the parser, split into both
// menus and applied to registrations as they are added.
#include "EngTestLines.hpp"
#include "EngTestValues.hpp"

#include <techmenu/CfgReadJob.hpp>
#include <techmenu/GCfgSplit.hpp>
#include <techmenu/GXMLCfgParser.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <unistd.h>

using engtest::leafOf;

namespace
{
// Writes small XML files into a temporary directory, parses them, splits the result into the maker
// and customer trees and then registers nodes to see what the configuration does to them. A test
// goes through write, read and enter in that order, because doConfiguration acts on a node only
// with what split has already put into its tree. Results are checked in three ways: the pointer
// enter returns, the node found at a path afterwards, and the trace lines caught by the recorder.
// The trees, the kept document and the recorder belong to the fixture, so a test starts with empty
// ones.
class EngCfg : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/techmenucfgXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir = pattern;
        file = dir + "/engineering.cfg";
    }
    void TearDown() override
    {
        // rmdir removes only an empty directory, so the file goes first. A test that puts another
        // file there has to unlink it itself. Where no file was written, unlink merely fails.
        unlink(file.c_str());
        rmdir(dir.c_str());
    }

    void write(std::string const& text)
    {
        // Binary mode keeps the bytes as given, which the broken-file cases and the line counts
        // depend on. Opening truncates the earlier content, and the stream closes at the end of
        // this method, before the parser opens the file.
        std::ofstream out(file, std::ios::binary);
        out << text;
    }
    // Parses the file as the read job does and splits the result.
    int read()
    {
        xmlDocPtr doc = nullptr;
        int const code = CGXMLCfgParser(file).parse(&doc);
        // A document comes back exactly when the code is 0, whichever way parsing fails.
        EXPECT_EQ(code == 0, doc != nullptr);
        CEngineeringCfgReadEvent const event(code, doc);
        GCfgSplit::split(event, file, kept, maker, customer);
        return code;
    }
    // A static registration as the menu enters it: null when the tree or
    // its configuration does not make it available.
    CGViewTree* enter(CGCfgTree& tree, std::string const& path)
    {
        // The new node may already be deleted when addNode returns another one, so own is only
        // compared as a pointer afterwards. From doConfiguration the caller gets the same node,
        // perhaps at a new path, or null.
        CGViewTree* const own = new CGStaticViewNode(leafOf(path), DSYSEngineeringTypes::View());
        CGViewTree* const added = CGViewTree::addNode(tree, path, own);
        if (added != own)
        {
            return nullptr;
        }
        return tree.doConfiguration(added);
    }
    CGViewTree* at(CGCfgTree& tree, std::string const& path) { return CGViewTree::findByPath(tree, path); }

    // Declared ahead of the trees, so it is destroyed after them and still catches lines written
    // while they are torn down.
    CEngLineRecorder lines;
    std::string dir;
    std::string file;
    // Also outlives both trees, since members are destroyed in reverse order of declaration.
    CGCfgDocument kept;
    CGCfgTree maker;
    CGCfgTree customer;
};

std::string const sHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<engineering>\n";
} // namespace

TEST_F(EngCfg, WithoutAFileEveryRegistrationIsAvailableInBothMenus)
{
    // Code 1 stands for a file that could not be read. It is reported as a warning and not as an
    // error, and both trees then let registrations through unchanged.
    EXPECT_EQ(1, read());
    EXPECT_TRUE(lines.texts(ZyTraceLevel::ERROR).empty());
    EXPECT_TRUE(lines.has(ZyTraceLevel::WARNING, "No valid Engineering Menu configuration available in " + file));
    for (CGCfgTree* tree : {&maker, &customer})
    {
        for (char const* p : {"/A", "/A/X", "/B/C"})
        {
            CGViewTree* const n = enter(*tree, p);
            ASSERT_NE(nullptr, n) << p;
            EXPECT_EQ(n, at(*tree, p));
        }
    }
}

TEST_F(EngCfg, TheFileLiesUnderTheWorldsFileRoot)
{
    char const* const before = getenv("PLAT_FS_ROOT");
    // Copied, because the text getenv points to may change with the setenv that follows.
    std::string const saved = before != nullptr ? before : "";
    setenv("PLAT_FS_ROOT", dir.c_str(), 1);
    // Constructed while the variable points to the test directory. The variable is put back before
    // getPath is asked, so the expected result also shows that the path is fixed at construction.
    CGEngineeringCfgHolder const holder;
    if (before != nullptr)
    {
        setenv("PLAT_FS_ROOT", saved.c_str(), 1);
    }
    else
    {
        unsetenv("PLAT_FS_ROOT");
    }
    EXPECT_EQ(dir + "/opt/sys/etc/engineering.cfg", holder.getPath());
}

TEST_F(EngCfg, RemoveInTheMakerPartLeavesTheCustomerMenu)
{
    // Paths in the file carry no leading slash: "A" here configures the node registered as /A.
    write(sHead + "<menus name=\"ZYAS\">\n  <menu path=\"A\">\n    <op-remove/>\n  </menu>\n</menus>\n"
                  "</engineering>\n");
    EXPECT_EQ(0, read());
    EXPECT_TRUE(lines.has("Found config for the ZYAS menu"));
    EXPECT_EQ(nullptr, enter(maker, "/A"));
    EXPECT_TRUE(lines.has("Removing menu /A"));
    EXPECT_TRUE(lines.has("Deleting node /A"));
    // Adding /A/X needs a node A on the way. The null result and the absence of /A afterwards show
    // that the removal of A also covers what is registered below it, and that no empty menu A
    // remains.
    EXPECT_EQ(nullptr, enter(maker, "/A/X"));
    EXPECT_EQ(nullptr, at(maker, "/A"));
    EXPECT_NE(nullptr, enter(maker, "/B"));
    // Only /B is left under the root.
    EXPECT_EQ(1u, maker.childCount());

    EXPECT_NE(nullptr, enter(customer, "/A"));
    EXPECT_NE(nullptr, enter(customer, "/A/X"));
    EXPECT_EQ(CGViewTree::KIND_STATIC, at(customer, "/A/X")->getKind());
}

TEST_F(EngCfg, MovePutsTheNodeAtItsNewPath)
{
    write(sHead + "<menus name=\"ZYAS\"><menu path=\"A\"><op-move path=\"B/C\"/></menu></menus>\n</engineering>\n");
    ASSERT_EQ(0, read());
    // The object itself moves: enter returns the node that now lies at /B/C. It takes the last
    // component, C, as its name, and B is created as a menu on the way.
    CGViewTree* const n = enter(maker, "/A");
    ASSERT_NE(nullptr, n);
    EXPECT_EQ(n, at(maker, "/B/C"));
    EXPECT_EQ("C", n->getName());
    EXPECT_EQ(CGViewTree::KIND_STATIC, n->getKind());
    ASSERT_NE(nullptr, at(maker, "/B"));
    EXPECT_EQ(CGViewTree::KIND_MENU, at(maker, "/B")->getKind());
    EXPECT_EQ(nullptr, at(maker, "/A"));
    EXPECT_TRUE(lines.has("Moving menu /A to /B/C"));
    // The customer part is empty: it stays where it was registered.
    EXPECT_EQ(at(customer, "/A"), enter(customer, "/A"));
}

TEST_F(EngCfg, MoveToNoPathCountsAsDisabledAndRemovesNothing)
{
    for (std::string const target : {"", "/", "//"})
    {
        SCOPED_TRACE(target);
        // Trees and document are local to the loop, so a target does not meet nodes or
        // configuration of the one before.
        CGCfgTree tree;
        CGCfgDocument doc;
        write(sHead + "<menus name=\"ZYAS\"><menu path=\"A\"><op-move path=\"" + target +
              "\"/><op-remove/></menu></menus>\n</engineering>\n");
        xmlDocPtr d = nullptr;
        ASSERT_EQ(0, CGXMLCfgParser(file).parse(&d));
        CGCfgTree unused;
        GCfgSplit::split(CEngineeringCfgReadEvent(0, d), file, doc, tree, unused);
        // The recorder spans the whole loop. Clearing it ties the check for the removal line to
        // this target.
        lines.clear();
        // Null means not available, not deleted: the node is still found at /A. The op-remove
        // after the move is not reached, so a move without a usable target still ends the
        // operations.
        EXPECT_EQ(nullptr, enter(tree, "/A"));
        ASSERT_NE(nullptr, at(tree, "/A"));
        EXPECT_EQ(CGViewTree::KIND_STATIC, at(tree, "/A")->getKind());
        EXPECT_FALSE(lines.has("Removing menu /A"));
    }
}

TEST_F(EngCfg, UnsupportedOperationIsReportedAndIgnored)
{
    write(sHead + "<menus name=\"ZYAS\"><menu path=\"A\"><op-copy path=\"B\"/></menu></menus>\n</engineering>\n");
    ASSERT_EQ(0, read());
    // The unknown operation costs a warning and nothing else: the node stays at /A, and its path
    // attribute creates no /B.
    CGViewTree* const n = enter(maker, "/A");
    ASSERT_NE(nullptr, n);
    EXPECT_EQ(n, at(maker, "/A"));
    EXPECT_EQ(nullptr, at(maker, "/B"));
    EXPECT_TRUE(lines.has(ZyTraceLevel::WARNING, "Operation op-copy not supported"));
}

TEST_F(EngCfg, TheFirstMoveOrRemoveEndsTheOperations)
{
    write(sHead + "<menus name=\"ZYAS\"><menu path=\"A\"><op-move path=\"B\"/><op-remove/></menu></menus>\n"
                  "</engineering>\n");
    ASSERT_EQ(0, read());
    CGViewTree* const n = enter(maker, "/A");
    ASSERT_NE(nullptr, n);
    EXPECT_EQ(n, at(maker, "/B"));
    // A removal after the move would name the new path /B, one before it the old path /A, so both
    // lines have to be absent.
    EXPECT_FALSE(lines.has("Removing menu /B"));
    EXPECT_FALSE(lines.has("Removing menu /A"));
}

TEST_F(EngCfg, ChildrenOfTheRootWithoutAKnownNameAreGrammarErrorsAtTheirLine)
{
    write(sHead +                       // lines 1, 2
          "  <menus>\n"                 // 3
          "  </menus>\n"                // 4
          "  <menus name=\"Other\"/>\n" // 5
          "  <menus name=\"ZYAS\"><menu path=\"A\"><op-remove/></menu></menus>\n"
          "</engineering>\n");
    ASSERT_EQ(0, read());
    EXPECT_EQ((std::vector<std::string>{
                  "XML document not complying with the engineering.rnc grammar!line number 3",
                  "XML document not complying with the engineering.rnc grammar!line number 5",
              }),
              lines.texts(ZyTraceLevel::ERROR));
    EXPECT_EQ(nullptr, enter(maker, "/A"));
    EXPECT_NE(nullptr, enter(customer, "/A"));
}

TEST_F(EngCfg, ALaterPartOfTheSameNameReplacesTheEarlierOne)
{
    // Replacing is not merging: the first ZYAS part would remove A, but only the removal of B from
    // the last one counts. The Customer part between them keeps its own effect.
    write(sHead + "<menus name=\"ZYAS\"><menu path=\"A\"><op-remove/></menu></menus>\n"
                  "<menus name=\"Customer\"><menu path=\"C\"><op-remove/></menu></menus>\n"
                  "<menus name=\"ZYAS\"><menu path=\"B\"><op-remove/></menu></menus>\n</engineering>\n");
    ASSERT_EQ(0, read());
    EXPECT_NE(nullptr, enter(maker, "/A"));
    EXPECT_EQ(nullptr, enter(maker, "/B"));
    EXPECT_NE(nullptr, enter(maker, "/C"));
    EXPECT_EQ(nullptr, enter(customer, "/C"));
    EXPECT_NE(nullptr, enter(customer, "/B"));
}

TEST_F(EngCfg, DeeperMenusConfigureTheirOwnNodes)
{
    write(sHead + "<menus name=\"ZYAS\">\n"
                  "  <menu label=\"x\" path=\"A\">\n"
                  "    text here\n"
                  "    <menu path=\"X\"><op-move path=\"Top\"/></menu>\n"
                  "    <menu path=\"Y\"><op-remove/></menu>\n"
                  "    <other/>\n"
                  "  </menu>\n"
                  "</menus>\n</engineering>\n");
    ASSERT_EQ(0, read());
    // Nested path attributes add up, so X inside A configures /A/X. The target of a move counts
    // from the root instead: "Top" leads to /Top and not to /A/Top.
    CGViewTree* const x = enter(maker, "/A/X");
    ASSERT_NE(nullptr, x);
    EXPECT_EQ(x, at(maker, "/Top"));
    EXPECT_EQ(nullptr, enter(maker, "/A/Y"));
    // A has a menu element but Z has none below it, so Z stays where it was registered.
    CGViewTree* const z = enter(maker, "/A/Z");
    ASSERT_NE(nullptr, z);
    EXPECT_EQ(z, at(maker, "/A/Z"));
    EXPECT_TRUE(lines.has("Ignoring XML attribute label!"));
    EXPECT_TRUE(lines.has("Ignoring XML node type other!"));
    // The number is the length of the ignored text: a newline, 4 blanks, the 9 characters of "text
    // here", a newline and 4 blanks make 19.
    EXPECT_TRUE(lines.has(ZyTraceLevel::WARNING, "Ignoring configuration:19:<\n    text here\n    >"));
}

TEST_F(EngCfg, MenuElementWithoutATreeNodeStopsTheConfiguration)
{
    write(sHead + "<menus name=\"ZYAS\"><menu path=\"A\"><op-remove/></menu></menus>\n</engineering>\n");
    ASSERT_EQ(0, read());
    // A node of the other menu's tree: the maker tree has no node A.
    CGViewTree* const elsewhere = enter(customer, "/A");
    ASSERT_NE(nullptr, elsewhere);
    // The element A matches the node's path, but the maker tree is searched for it and has no such
    // node. The walk stops at the root, which the line names as path /, and the customer's node is
    // left in place.
    EXPECT_EQ(nullptr, maker.doConfiguration(elsewhere));
    EXPECT_TRUE(lines.has(ZyTraceLevel::ERROR, "Stopping to configure node /A, on path /"));
    EXPECT_EQ(elsewhere, at(customer, "/A"));
    EXPECT_EQ(nullptr, maker.doConfiguration(nullptr));
    EXPECT_TRUE(lines.has(ZyTraceLevel::ERROR, "doConfiguration: Null pointer"));
}

TEST_F(EngCfg, ABrokenFileIsNotParseableAndConfiguresNothing)
{
    struct SCase
    {
        char const* what;
        // A std::string and not a char pointer, because one case begins with a zero byte. That
        // case passes its length, 9, since a plain literal would end at once.
        std::string bytes;
        int line;
    };
    SCase const cases[] = {
        {"unclosed tag", sHead + "<menus name=\"ZYAS\">\n<menu path=\"A\"><op-remove/>\n</menus>\n</engineering>\n", 7},
        {"undefined entity",
         sHead + "<menus name=\"ZYAS&nope;\"><menu path=\"A\"><op-remove/></menu></menus>\n"
                 "</engineering>\n",
         3},
        {"bad encoding byte",
         sHead + "<menus name=\"ZYAS\"><menu path=\"A\xff\"><op-remove/></menu></menus>\n"
                 "</engineering>\n",
         3},
        {"truncated", (sHead + "<menus name=\"ZYAS\"><menu path=\"A\"><op-remove/></menu></menus>\n</engin"), 4},
        {"empty", "", 1},
        {"binary noise", std::string("\x00\x13\x9c\xfe<\x01\xff\x7f\x80", 9), 1},
    };
    for (SCase const& c : cases)
    {
        SCOPED_TRACE(c.what);
        write(c.bytes);
        lines.clear();
        CGCfgTree zyas;
        CGCfgTree other;
        CGCfgDocument doc;
        // Begins as a non-null value that must not be used as a document, so the null check below
        // proves that parse sets its output on failure too.
        xmlDocPtr d = reinterpret_cast<xmlDocPtr>(&doc); // overwritten
        int const code = CGXMLCfgParser(file).parse(&d);
        // Code 2 tells a file that was read but is not well formed from code 1, which stands for
        // one that could not be read.
        EXPECT_EQ(2, code);
        EXPECT_EQ(nullptr, d);
        std::vector<std::string> const errors = lines.texts(ZyTraceLevel::ERROR);
        ASSERT_EQ(1u, errors.size());
        std::smatch m;
        // regex_match requires the whole line to fit. Stopping here on a mismatch keeps stoi from
        // being given an empty group.
        ASSERT_TRUE(
            std::regex_match(errors[0], m, std::regex("libxml engine error: .+ \\(line (\\d+), column (\\d+)\\)")))
            << errors[0];
        EXPECT_EQ(c.line, std::stoi(m[1])) << errors[0];
        EXPECT_GE(std::stoi(m[2]), 1) << errors[0];

        // A failed read still goes through split, which leaves the document and both trees without
        // configuration. doConfiguration then hands the node back unchanged.
        GCfgSplit::split(CEngineeringCfgReadEvent(code, d), file, doc, zyas, other);
        EXPECT_EQ(nullptr, doc.get());
        EXPECT_EQ(nullptr, zyas.getConfiguration());
        EXPECT_EQ(nullptr, other.getConfiguration());
        CGViewTree* const own = new CGStaticViewNode("A", DSYSEngineeringTypes::View());
        CGViewTree* const n = CGViewTree::addNode(zyas, "/A", own);
        EXPECT_EQ(n, zyas.doConfiguration(n));
    }
}

TEST_F(EngCfg, AConfiguredClientNodeThatGoesLeavesTheClientList)
{
    // Configures another path only, so /D passes through a configured tree without an operation.
    write(sHead + "<menus name=\"ZYAS\"><menu path=\"Other\"><op-remove/></menu></menus>\n</engineering>\n");
    ASSERT_EQ(0, read());
    CGViewTree* const own = new CGDynamicViewNode("D", -100);
    CGViewTree* const added = CGViewTree::addNode(maker, "/D", own);
    ASSERT_EQ(own, added);
    ASSERT_EQ(added, maker.doConfiguration(added));
    ASSERT_TRUE(maker.addDynamicClient(-100, added));
    // Removing the node also drops its entry from the tree's client list. Otherwise
    // findDynamicClient would return a pointer to a deleted node.
    CGViewTree::removeNode(added);
    EXPECT_TRUE(lines.has("Deleting node /D"));
    EXPECT_EQ(nullptr, maker.findDynamicClient(-100));
    EXPECT_TRUE(maker.dynamicClients().empty());
}

TEST_F(EngCfg, ParserAnswersWhatItCouldNotRead)
{
    write(sHead + "</engineering>\n");
    struct SCase
    {
        std::string path;
        bool withPlace;
        int code;
        std::string error; // empty: none
    };
    std::string const longPath = "/" + std::string(1100, 'p');
    // Two cases with code 1 write an error line and one does not: an empty or overlong path is
    // reported, while a file that merely does not exist is not. A null output pointer gives code
    // 2, although the file itself is good. The doubled slash does no harm.
    SCase const cases[] = {
        {"", true, 1, " is not a valid configuration file"},
        {longPath, true, 1, longPath + " is not a valid configuration file"},
        {dir + "/missing.cfg", true, 1, ""},
        {file, false, 2, "Null pointer"},
        {dir + "//engineering.cfg", true, 0, ""},
    };
    for (SCase const& c : cases)
    {
        SCOPED_TRACE(c.path);
        lines.clear();
        xmlDocPtr doc = nullptr;
        EXPECT_EQ(c.code, CGXMLCfgParser(c.path).parse(c.withPlace ? &doc : nullptr));
        std::vector<std::string> const errors = lines.texts(ZyTraceLevel::ERROR);
        EXPECT_EQ(c.error.empty() ? std::vector<std::string>() : std::vector<std::string>{c.error}, errors);
        EXPECT_EQ(c.code == 0, doc != nullptr);
        // xmlFreeDoc accepts null, so the failed cases need no check. This test has no split after
        // the parser and frees the document itself.
        xmlFreeDoc(doc);
    }
}

TEST_F(EngCfg, EntitiesAreNeitherLoadedNorSubstituted)
{
    std::string const outside = dir + "/outside.xml";
    // The temporary stream is closed at the end of the statement, so the content is on disk before
    // the parser runs. Were the entity loaded, this op-remove would take /B away.
    std::ofstream(outside) << "<op-remove/>";
    write("<?xml version=\"1.0\"?>\n"
          "<!DOCTYPE engineering [\n"
          "<!ENTITY inner \"A\">\n"
          "<!ENTITY zyas \"ZYAS\">\n"
          "<!ENTITY outer SYSTEM \"file://" +
          outside +
          "\">\n"
          "]>\n"
          "<engineering>\n"
          "<menus name=\"&zyas;\"><menu path=\"C\"><op-remove/></menu></menus>\n"
          "<menus name=\"ZYAS\"><menu path=\"&inner;\"><op-remove/></menu><menu path=\"B\">&outer;</menu></menus>\n"
          "</engineering>\n");
    ASSERT_EQ(0, read());
    EXPECT_EQ((std::vector<std::string>{"XML document not complying with the engineering.rnc grammar!line number 8"}),
              lines.texts(ZyTraceLevel::ERROR));
    // A stays because the path remains the literal &inner;, as the line checked below shows. B
    // stays because the outside file is not read.
    EXPECT_NE(nullptr, enter(maker, "/A"));
    EXPECT_NE(nullptr, enter(maker, "/B"));
    EXPECT_NE(nullptr, enter(maker, "/C"));
    EXPECT_TRUE(lines.has("path=&inner;"));
    // Has to go before TearDown, whose rmdir needs an empty directory.
    unlink(outside.c_str());
}
