// Feeds file bytes to the configuration path: the parser reads them from a
// file, the result is split into both menus, and a fixed set of
// registrations is added to each tree and configured. Whatever the file
// holds, the trees stay sound and every node is freed with them.
#include <techmenu/CfgReadJob.hpp>
#include <techmenu/EngLineSink.hpp>
#include <techmenu/GCfgSplit.hpp>
#include <techmenu/GXMLCfgParser.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{
std::string gFile;

// The trace scopes stay off; nothing is formatted for them.
class CNoLines : public IEngLineSink
{
public:
    void line(CZyTraceScopeDef const&, unsigned char, char const*) override {}
};

char const* const sPaths[] = {"/A", "/A/X", "/A/X/Y", "/B", "/B/C", "/Other/Deep/Leaf", "/C", "/A/B"};

void checkTree(CGViewTree& node, int depth)
{
    if (depth > 64)
    {
        std::abort();
    }
    for (std::size_t i = 0; i < node.childCount(); ++i)
    {
        if (node.child(i)->parentNode() != &node)
        {
            std::abort();
        }
        checkTree(*node.child(i), depth + 1);
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char pattern[] = "/tmp/techmenufuzzXXXXXX";
    char* dir = mkdtemp(pattern);
    if (dir == nullptr)
    {
        std::abort();
    }
    gFile = std::string(dir) + "/engineering.cfg";
    static std::string const sDir = dir;
    std::atexit(
        []
        {
            unlink(gFile.c_str());
            rmdir(sDir.c_str());
        });
    static CNoLines sNoLines;
    EngTrace::setSink(&sNoLines);
    CGXMLCfgParser::initLibrary();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    FILE* f = std::fopen(gFile.c_str(), "wb");
    if (f == nullptr)
    {
        std::abort();
    }
    if (size > 0u && std::fwrite(data, 1, size, f) != size)
    {
        std::abort();
    }
    std::fclose(f);

    xmlDocPtr doc = nullptr;
    int const code = CGXMLCfgParser(gFile).parse(&doc);
    if ((code == 0) != (doc != nullptr) || code < 0 || code > 2)
    {
        std::abort();
    }
    CEngineeringCfgReadEvent const event(code, doc);
    {
        CGCfgDocument kept;
        CGCfgTree zyas;
        CGCfgTree customer;
        GCfgSplit::split(event, gFile, kept, zyas, customer);
        for (CGCfgTree* tree : {&zyas, &customer})
        {
            int id = -100;
            for (char const* p : sPaths)
            {
                std::string const path(p);
                std::string const leaf = path.substr(path.rfind('/') + 1u);
                CGViewTree* added = CGViewTree::addNode(*tree, path, new CGDynamicViewNode(leaf, id));
                if (added != nullptr)
                {
                    tree->doConfiguration(added);
                }
                --id;
            }
            checkTree(*tree, 0);
        }
    }
    if (GViewTreeCounters::menus() != 0 || GViewTreeCounters::statics() != 0 || GViewTreeCounters::dynamics() != 0)
    {
        std::abort();
    }
    return 0;
}
