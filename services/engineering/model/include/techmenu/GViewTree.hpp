#ifndef TECHMENU_GVIEWTREE_HPP
#define TECHMENU_GVIEWTREE_HPP

// The nodes of an engineering menu tree: menu nodes (inner nodes and
// placeholders), static views (handed over once) and dynamic views (filled by
// their client when entered). Ids of menu and static nodes are their position
// numbers among their siblings (1 upward); dynamic nodes keep their client's
// id (-100 and below). All nodes of all trees belong to one thread.
//
// Ownership: a node added to a tree belongs to the tree. Operations that may
// delete the caller's node (add, merge, move, replace, remove) return the
// node that survives; the caller never touches its own pointer after them.
#include <interfaces/DSYSEngineeringTypes.hpp>
#include <runtime/ZyComposite.hpp>

#include <string>
#include <vector>

class CGViewTree;

// Told of the destruction of a node that carries it.
class IGDeleteListener
{
public:
    virtual ~IGDeleteListener() = default;
    virtual void onDelete(CGViewTree& node) = 0;
};

// Asked for the view of a dynamic node: the owning client is asked, and the
// view arrives later (updateHmiView).
class IGDynamicViewRequester
{
public:
    virtual ~IGDynamicViewRequester() = default;
    virtual void requestDynamicView(DSYSEngineeringTypes::ViewId id) = 0;
};

class CGViewTree : public CZyComposite
{
public:
    enum EKind
    {
        KIND_MENU = 0,
        KIND_STATIC = 1,
        KIND_DYNAMIC = 2
    };

    // A menu node.
    explicit CGViewTree(std::string const& name);
    ~CGViewTree() override;

    // The view the HMI shows for this node; true when it is ready at once.
    virtual bool buildHmiView(DSYSEngineeringTypes::View& out);
    // A view a client delivered; true when accepted (dynamic nodes only).
    virtual bool updateHmiView(DSYSEngineeringTypes::View const& received, DSYSEngineeringTypes::View& out);
    // The stored view; menu nodes share one empty view.
    virtual DSYSEngineeringTypes::View const& getView() const;
    virtual void setView(DSYSEngineeringTypes::View const& view);
    // Who fills dynamic views below this node when it is the topmost one.
    virtual IGDynamicViewRequester* viewRequester() const { return nullptr; }

    std::string const& getName() const { return mName; }
    void setName(std::string const& name) { mName = name; }
    int getId() const { return mId; }
    void setId(int id) { mId = id; }
    int getKind() const { return mKind; }
    // "TN", "SN", "DN"; "?N" for another kind value.
    char const* kindWord() const;
    IGDeleteListener* getDeleteListener() const { return mpDeleteListener; }
    void setDeleteListener(IGDeleteListener* listener) { mpDeleteListener = listener; }

    CGViewTree* parentNode() const;
    CGViewTree* topmost();
    std::size_t childCount() const { return getChildren().size(); }
    CGViewTree* child(std::size_t index) const;
    // First child of exactly that name; null when there is none.
    CGViewTree* childNamed(std::string const& name) const;
    // "/A/B" from the topmost node down, without its name; a node without
    // parent has its own name.
    std::string getPath() const;
    int depth() const;

    // The tree operations (the node's tree is found from its topmost node).
    // Adds node at path, whose leaf becomes the node's name; the tree owns
    // node from the call on. A menu or static node is numbered by its
    // position, a dynamic node keeps its id. A path beyond the limits below
    // is refused with the menu's path error.
    // Returns the node now at the path: node itself, the
    // node merged into it, or the view that was there already (node is then
    // deleted). Null when the path is refused (node deleted).
    static CGViewTree* addNode(CGViewTree& tree, std::string const& path, CGViewTree* node);
    // Merges source into destination; returns what survives.
    static CGViewTree* merge(CGViewTree* source, CGViewTree* destination);
    // Puts replacement in old's place; old is deleted.
    static void replaceNode(CGViewTree* old, CGViewTree* replacement);
    // Ids 1 to n for the non-dynamic children, keeping those that fit.
    static void renumber(CGViewTree& parent);
    // Deletes node with its subtree; a node without parent stays.
    static void removeNode(CGViewTree* node);
    // Moves node to the absolute path target; returns what survives there,
    // null when the target cannot take it.
    static CGViewTree* moveNode(CGViewTree* node, std::string const& target);
    // "/" is the topmost node; null for a missing component.
    static CGViewTree* findByPath(CGViewTree& tree, std::string const& path);
    // Deletes a node and its subtree through the holding node.
    static void deleteNode(CGViewTree* node);
    // Writes the subtree, one line per node (and the stored widgets).
    void dump(bool withWidgets);

    // Notes whether a node is destroyed while it is watched (an operation
    // deep in a tree can delete a node that a caller further up still holds).
    class CLifeWatch
    {
    public:
        explicit CLifeWatch(CGViewTree const* node);
        ~CLifeWatch();
        bool alive() const { return mpNode != nullptr; }

    private:
        friend class CGViewTree;
        CLifeWatch(CLifeWatch const&) = delete;
        CLifeWatch& operator=(CLifeWatch const&) = delete;
        CGViewTree const* mpNode;
        CLifeWatch* mpNext;
    };

    // Registered paths: at most this many components, bytes per component
    // and bytes in all.
    static constexpr std::size_t sMaxComponents = 32;
    static constexpr std::size_t sMaxComponentBytes = 255;
    static constexpr std::size_t sMaxPathBytes = 1024;
    static bool isAcceptablePath(std::string const& path);

protected:
    CGViewTree(std::string const& name, int kind);
    // The child references appended to a view that shows this node.
    void appendChildReferences(DSYSEngineeringTypes::View& view) const;

private:
    struct SHolding
    {
    };
    explicit CGViewTree(SHolding);
    static CGViewTree& holding();
    void dumpRec(bool withWidgets, int depth);

    std::string mName;
    int mId;
    int mKind;
    IGDeleteListener* mpDeleteListener;
    bool mCounted;
};

class CGStaticViewNode : public CGViewTree
{
public:
    CGStaticViewNode(std::string const& name, DSYSEngineeringTypes::View const& view);
    ~CGStaticViewNode() override;
    bool buildHmiView(DSYSEngineeringTypes::View& out) override;
    DSYSEngineeringTypes::View const& getView() const override { return mView; }
    void setView(DSYSEngineeringTypes::View const& view) override { mView = view; }

private:
    DSYSEngineeringTypes::View mView;
};

class CGDynamicViewNode : public CGViewTree
{
public:
    CGDynamicViewNode(std::string const& name, int id);
    ~CGDynamicViewNode() override;
    bool buildHmiView(DSYSEngineeringTypes::View& out) override;
    bool updateHmiView(DSYSEngineeringTypes::View const& received, DSYSEngineeringTypes::View& out) override;
    DSYSEngineeringTypes::View const& getView() const override { return mView; }
    void setView(DSYSEngineeringTypes::View const& view) override { mView = view; }

private:
    DSYSEngineeringTypes::View mView;
};

// Live nodes of each kind in all trees (the holding node is not counted).
namespace GViewTreeCounters
{
int menus();
int statics();
int dynamics();
} // namespace GViewTreeCounters

#endif
