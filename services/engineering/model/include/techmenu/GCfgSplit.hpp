#ifndef TECHMENU_GCFGSPLIT_HPP
#define TECHMENU_GCFGSPLIT_HPP

// The configuration as the service thread keeps it: the file's path, the
// document taken from the read result, and the split of the document into
// the parts of the maker and the customer menu.
#include <techmenu/GCfgTree.hpp>

#include <libxml/tree.h>

#include <string>

class CEngineeringCfgReadEvent;

// Where the menu configuration lies: "/opt/sys/etc/engineering.cfg" under
// the world's file root.
class CGEngineeringCfgHolder
{
public:
    CGEngineeringCfgHolder();
    explicit CGEngineeringCfgHolder(std::string const& path) : mPath(path) {}
    std::string const& getPath() const { return mPath; }

    static char const* const sDefaultPath;

private:
    std::string mPath;
};

// Owns one parsed document; frees it at its destruction.
class CGCfgDocument
{
public:
    CGCfgDocument() : mpDoc(nullptr) {}
    ~CGCfgDocument() { reset(nullptr); }
    CGCfgDocument(CGCfgDocument const&) = delete;
    CGCfgDocument& operator=(CGCfgDocument const&) = delete;

    void reset(xmlDocPtr doc);
    xmlDocPtr get() const { return mpDoc; }
    // The document, no longer owned here.
    xmlDocPtr release()
    {
        xmlDocPtr const d = mpDoc;
        mpDoc = nullptr;
        return d;
    }

private:
    xmlDocPtr mpDoc;
};

namespace GCfgSplit
{
// A read result into the two menus: with code 0 and no document kept yet,
// the event's document is kept and each child of its root element named
// "ZYAS" or "Customer" becomes its menu's configuration. Any other code
// leaves both menus without configuration. Take the document out of the
// event only here.
void split(CEngineeringCfgReadEvent const& event, std::string const& path, CGCfgDocument& kept, CGCfgTree& zyas,
           CGCfgTree& customer);
} // namespace GCfgSplit

#endif
