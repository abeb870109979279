/*
 * Applies the XML configuration of a menu to a node just added, by following the node's path
 * through the tree and the nested menu elements side by side. The moves and removals listed for a
 * level are carried out by doOperations, at the deepest level first and then on the way back up.
 * Since these can delete nodes that callers still hold, the tree listens for deletions and records
 * them in mDeleted for the run. The dynamic clients are kept apart, in a vector sorted by id.
 */
#include <techmenu/GCfgTree.hpp>

#include <techmenu/EngLineSink.hpp>

#include <corekit/ZyPath.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <algorithm>
#include <cstring>

namespace
{
CZyTraceScopeDef sDebug("sys_data_engineering_CGCfgTree", "debug");
CZyTraceScopeDef sRec("sys_data_engineering_CGCfgTree", "doConfigurationRec");

// Attributes are passed here too, cast to nodes: libxml2 gives both structures the same first
// members, the name included.
char const* nameOf(xmlNodePtr node)
{
    return node != nullptr && node->name != nullptr ? reinterpret_cast<char const*>(node->name) : "";
}

bool named(xmlNodePtr node, char const* name)
{
    return node->type == XML_ELEMENT_NODE && node->name != nullptr &&
           std::strcmp(reinterpret_cast<char const*>(node->name), name) == 0;
}

// An entity reference stays as written: no entity is substituted.
std::string valueOf(xmlAttrPtr attribute)
{
    xmlChar* const v = xmlNodeListGetString(attribute->doc, attribute->children, 0);
    std::string out = v != nullptr ? reinterpret_cast<char const*>(v) : "";
    xmlFree(v);
    return out;
}

bool isText(xmlNodePtr node)
{
    return node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE;
}

auto byId(int id)
{
    // True for the entries before the wanted place, so partition_point finds the first id not
    // below it: with -102 and -100 stored, -101 lands on -100, and inserting there keeps the
    // order.
    return [id](std::pair<int, CGViewTree*> const& e) { return e.first < id; };
}
} // namespace

CGCfgTree::CGCfgTree() : CGViewTree("/"), mpConfig(nullptr), mpRequester(nullptr), mDeleted(false) {}

CGCfgTree::~CGCfgTree()
{
    // While this tree is whole: its nodes tell it of their destruction.
    destroyChildren();
}

void CGCfgTree::onDelete(CGViewTree& node)
{
    EngTrace::message(sDebug, "Deleting node %s", node.getPath().c_str());
    // Set for whichever node carries this listener, not just the one being configured.
    mDeleted = true;
    // A client's node that goes leaves no pointer behind.
    mClients.erase(std::remove_if(mClients.begin(), mClients.end(),
                                  [&node](std::pair<int, CGViewTree*> const& e) { return e.second == &node; }),
                   mClients.end());
}

bool CGCfgTree::addDynamicClient(int id, CGViewTree* node)
{
    auto const at = std::partition_point(mClients.begin(), mClients.end(), byId(id));
    if (at != mClients.end() && at->first == id)
    {
        // The entry already stored keeps its node.
        return false;
    }
    mClients.insert(at, std::make_pair(id, node));
    return true;
}

CGViewTree* CGCfgTree::findDynamicClient(int id) const
{
    auto const at = std::partition_point(mClients.begin(), mClients.end(), byId(id));
    return at != mClients.end() && at->first == id ? at->second : nullptr;
}

bool CGCfgTree::removeDynamicClient(int id)
{
    auto const at = std::partition_point(mClients.begin(), mClients.end(), byId(id));
    if (at == mClients.end() || at->first != id)
    {
        return false;
    }
    mClients.erase(at);
    return true;
}

CGViewTree* CGCfgTree::doConfiguration(CGViewTree* node)
{
    if (node == nullptr)
    {
        EngTrace::error(sDebug, "doConfiguration: Null pointer");
        return nullptr;
    }
    std::string const path = node->getPath();
    EngTrace::message(sDebug, "doConfiguration %s", path.c_str());
    if (mpConfig == nullptr)
    {
        return node;
    }
    // Cleared for each run, as a deletion since the last one would otherwise make this run return
    // null.
    mDeleted = false;
    node->setDeleteListener(this);
    // Position 1 skips the leading slash of the path.
    return doConfigurationRec(topmost(), mpConfig, node, path, 1u);
}

CGViewTree* CGCfgTree::doConfigurationRec(CGViewTree* tree, xmlNodePtr list, CGViewTree* final, std::string const& path,
                                          std::size_t position)
{
    std::size_t const end = position <= path.size() ? path.find('/', position) : std::string::npos;
    std::string const component = position <= path.size()
                                      ? path.substr(position, (end == std::string::npos ? path.size() : end) - position)
                                      : std::string();
    // For "/A/B", position 1 gives component A and after 3; position 3 gives B and after 5, one
    // past the end, from which the next level reads an empty component.
    std::size_t const after = end == std::string::npos ? path.size() + 1u : end + 1u;
    if (tree == final)
    {
        EngTrace::message(sRec, "Found the final node");
        return doOperations(tree, list);
    }
    if (tree == nullptr || list == nullptr)
    {
        EngTrace::error(sRec, "doConfigurationRec: Null pointer");
        return nullptr;
    }
    EngTrace::message(sRec, "XML node: %s, to process: %s, treeNode: %s", nameOf(list), component.c_str(),
                      tree->getName().c_str());
    xmlNodePtr match = nullptr;
    for (xmlNodePtr n = list; n != nullptr && match == nullptr; n = n->next)
    {
        EngTrace::message(sRec, "XML node found: %s", nameOf(n));
        if (named(n, "menu"))
        {
            for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next)
            {
                std::string const value = valueOf(a);
                EngTrace::message(sRec, "%s=%s", nameOf(reinterpret_cast<xmlNodePtr>(a)), value.c_str());
                if (std::strcmp(nameOf(reinterpret_cast<xmlNodePtr>(a)), "path") != 0)
                {
                    EngTrace::message(sRec, "Ignoring XML attribute %s!", nameOf(reinterpret_cast<xmlNodePtr>(a)));
                }
                else if (value == component)
                {
                    match = n;
                    // Leaves only the attribute loop; the condition of the outer loop then ends
                    // the search, so the first matching menu element wins.
                    break;
                }
            }
        }
        else if (isText(n))
        {
            char const* const t = n->content != nullptr ? reinterpret_cast<char const*>(n->content) : "";
            EngTrace::warning(sRec, "Ignoring configuration:%i:<%s>", static_cast<int>(std::strlen(t)), t);
        }
        else
        {
            EngTrace::message(sRec, "Ignoring XML node type %s!", nameOf(n));
        }
    }
    if (match == nullptr)
    {
        // The configuration goes no deeper on this path, but this level's operations still apply
        // to tree and may delete final along with it.
        doOperations(tree, list);
        return mDeleted ? nullptr : final;
    }
    CGViewTree* const next = tree->childNamed(component);
    // Without the child, this level's operations are not carried out; the levels above still carry
    // out theirs.
    if (next == nullptr || next == tree)
    {
        EngTrace::error(sRec, "Stopping to configure node %s, on path %s", path.c_str(), tree->getPath().c_str());
        return nullptr;
    }
    // The recursion can delete tree itself, so its pointer may be used afterwards only if the
    // watch says so.
    CLifeWatch const watch(tree);
    CGViewTree* const result = doConfigurationRec(next, match->children, final, path, after);
    if (watch.alive())
    {
        // After the recursion on purpose: for "/A/B", moving or removing A first could take B away
        // before B's own elements are applied.
        doOperations(tree, list);
    }
    // The flag outranks the result, because the operations just done may have deleted the node it
    // points to.
    return mDeleted ? nullptr : result;
}

CGViewTree* CGCfgTree::doOperations(CGViewTree* tree, xmlNodePtr list)
{
    if (tree == nullptr || list == nullptr)
    {
        EngTrace::error(sDebug, "doOperations: Null pointer");
        return nullptr;
    }
    EngTrace::message(sDebug, "doOperations for xmlNode: %s, treeNode:%s", nameOf(list), tree->getPath().c_str());
    // The first removal, or move with a path, ends the loop, since tree may be gone after it: an
    // op-move that follows an op-remove has no effect.
    for (xmlNodePtr n = list; n != nullptr; n = n->next)
    {
        if (n->type != XML_ELEMENT_NODE)
        {
            continue;
        }
        if (named(n, "op-move"))
        {
            xmlAttrPtr a = n->properties;
            while (a != nullptr && std::strcmp(nameOf(reinterpret_cast<xmlNodePtr>(a)), "path") != 0)
            {
                a = a->next;
            }
            if (a == nullptr)
            {
                continue;
            }
            // The slash in front makes the value absolute: "X/Y" is handed over as "/X/Y".
            CZyPath target(CZyPath::canonify(CZyString(("/" + valueOf(a)).c_str())));
            if (!target.isValid() || target.isRoot())
            {
                // The node stays where it is, yet null tells the caller that it could not be
                // placed.
                return nullptr;
            }
            std::string const to = target.c_str();
            // Written before the move, as tree may no longer exist afterwards.
            EngTrace::message(sDebug, "Moving menu %s to %s", tree->getPath().c_str(), to.c_str());
            return moveNode(tree, to);
        }
        if (named(n, "op-remove"))
        {
            EngTrace::message(sDebug, "Removing menu %s", tree->getPath().c_str());
            removeNode(tree);
            return nullptr;
        }
        // Nested menu elements pass without a word; only names containing "op-" are reported.
        if (std::strstr(nameOf(n), "op-") != nullptr)
        {
            EngTrace::warning(sDebug, "Operation %s not supported", nameOf(n));
        }
    }
    return tree;
}
