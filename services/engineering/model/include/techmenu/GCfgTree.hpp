#ifndef TECHMENU_GCFGTREE_HPP
#define TECHMENU_GCFGTREE_HPP

// The root of one main menu: its configuration (the elements that configure
// the menu's first level, from the parsed configuration file), the list of
// its dynamic clients and the deleted flag with which a configuration run
// learns that the configured node went away.
#include <techmenu/GViewTree.hpp>

#include <libxml/tree.h>

#include <string>
#include <utility>
#include <vector>

class CGCfgTree : public CGViewTree, private IGDeleteListener
{
public:
    CGCfgTree();
    ~CGCfgTree() override;

    // The first of the sibling elements that configure the menu; null: none.
    // The document stays with its owner and must outlive the tree's use.
    void setConfiguration(xmlNodePtr first) { mpConfig = first; }
    xmlNodePtr getConfiguration() const { return mpConfig; }

    // Applies the configuration to a node just added to this tree. Returns
    // the node as it now stands, null when it is no longer available
    // (removed, moved away onto a view, or not placeable).
    CGViewTree* doConfiguration(CGViewTree* node);

    // Dynamic clients by id: false when the id is there already.
    bool addDynamicClient(int id, CGViewTree* node);
    CGViewTree* findDynamicClient(int id) const;
    bool removeDynamicClient(int id);
    std::vector<std::pair<int, CGViewTree*>> const& dynamicClients() const { return mClients; }

    void setViewRequester(IGDynamicViewRequester* requester) { mpRequester = requester; }
    IGDynamicViewRequester* viewRequester() const override { return mpRequester; }

    bool isDeleted() const { return mDeleted; }

    void onDelete(CGViewTree& node) override;

private:
    CGViewTree* doConfigurationRec(CGViewTree* tree, xmlNodePtr list, CGViewTree* final, std::string const& path,
                                   std::size_t position);
    CGViewTree* doOperations(CGViewTree* tree, xmlNodePtr list);

    xmlNodePtr mpConfig;
    std::vector<std::pair<int, CGViewTree*>> mClients; // sorted by id
    IGDynamicViewRequester* mpRequester;
    bool mDeleted;
};

#endif
