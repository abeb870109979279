#ifndef RUNTIME_ZYCOMPOSITE_HPP
#define RUNTIME_ZYCOMPOSITE_HPP

// A tree node; destroying a node destroys its subtree.
#include <corekit/ZyVector.hpp>

class CZyComposite
{
public:
    CZyComposite();
    explicit CZyComposite(CZyComposite* parent);
    virtual ~CZyComposite();

    void assignParent(CZyComposite* parent);
    void insertChildAt(unsigned int position, CZyComposite* child);
    void removeChild(CZyComposite* child);
    void moveChildToPos(unsigned int position, CZyComposite* child);
    void destroyChildren();

    CZyComposite* getParent() const { return mpParent; }
    TZyPtrVector<CZyComposite> const& getChildren() const { return mChildren; }

private:
    CZyComposite(CZyComposite const&) = delete;
    CZyComposite& operator=(CZyComposite const&) = delete;

    CZyComposite* mpParent;
    TZyPtrVector<CZyComposite> mChildren;
};

#endif
