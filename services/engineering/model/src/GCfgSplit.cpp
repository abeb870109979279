/*
 * Moves the parsed document out of the read event into the kept holder and points each menu at its
 * part of it. The menus hold bare node pointers into that document, so the holder must outlive
 * their use. Once a document is kept, later ones are dropped.
 */
#include <techmenu/GCfgSplit.hpp>

#include <techmenu/CfgReadJob.hpp>
#include <techmenu/EngLineSink.hpp>

#include <plat/syspath.h>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cstring>

namespace
{
CZyTraceScopeDef sSplit("sys_data_engineering_CGCfgTree", "split");
} // namespace

char const* const CGEngineeringCfgHolder::sDefaultPath = "/opt/sys/etc/engineering.cfg";

CGEngineeringCfgHolder::CGEngineeringCfgHolder() : mPath(plat_system_path(sDefaultPath)) {}

void CGCfgDocument::reset(xmlDocPtr doc)
{
    // Passing the document already held frees nothing.
    if (mpDoc != nullptr && mpDoc != doc)
    {
        xmlFreeDoc(mpDoc);
    }
    mpDoc = doc;
}

namespace GCfgSplit
{
void split(CEngineeringCfgReadEvent const& event, std::string const& path, CGCfgDocument& kept, CGCfgTree& zyas,
           CGCfgTree& customer)
{
    // A local owner: each early return below frees the received document.
    CGCfgDocument received;
    received.reset(event.takeDocument());
    if (event.getErrorCode() != 0 || received.get() == nullptr)
    {
        EngTrace::warning(sSplit, "No valid Engineering Menu configuration available in %s", path.c_str());
        return;
    }
    // Replacing the kept document would free the nodes the menus point to.
    if (kept.get() != nullptr)
    {
        return;
    }
    kept.reset(received.release());
    xmlNodePtr const root = xmlDocGetRootElement(kept.get());
    for (xmlNodePtr child = root != nullptr ? root->children : nullptr; child != nullptr; child = child->next)
    {
        if (child->type != XML_ELEMENT_NODE)
        {
            continue;
        }
        // As written: an entity reference in it is not substituted.
        xmlAttrPtr const attribute = xmlHasProp(child, reinterpret_cast<xmlChar const*>("name"));
        // Yields an allocated copy, which is why it is freed at the end of the loop body.
        xmlChar* const name = attribute != nullptr ? xmlNodeListGetString(child->doc, attribute->children, 0) : nullptr;
        int const line = static_cast<int>(xmlGetLineNo(child));
        if (name == nullptr)
        {
            EngTrace::error(sSplit, "XML document not complying with the engineering.rnc grammar!line number %d", line);
            continue;
        }
        char const* const n = reinterpret_cast<char const*>(name);
        if (std::strcmp(n, "ZYAS") == 0)
        {
            // Null when the element is empty, which reads as no configuration; of two elements
            // with the same name the later one counts.
            zyas.setConfiguration(child->children);
            EngTrace::message(sSplit, "Found config for the ZYAS menu");
        }
        else if (std::strcmp(n, "Customer") == 0)
        {
            customer.setConfiguration(child->children);
            EngTrace::message(sSplit, "Found config for the Customer menu");
        }
        else
        {
            EngTrace::error(sSplit, "XML document not complying with the engineering.rnc grammar!line number %d", line);
        }
        xmlFree(name);
    }
}
} // namespace GCfgSplit
