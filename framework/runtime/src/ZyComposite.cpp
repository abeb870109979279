// A tree node.
#include <runtime/ZyComposite.hpp>

#include <corekit/ZyAssert.hpp>

CZyComposite::CZyComposite() : mpParent(nullptr) {}

CZyComposite::CZyComposite(CZyComposite* parent) : mpParent(parent)
{
    if (mpParent != nullptr)
    {
        mpParent->mChildren.push_back(this);
    }
}

CZyComposite::~CZyComposite()
{
    destroyChildren();
    if (mpParent != nullptr)
    {
        mpParent->removeChild(this);
        mpParent = nullptr;
    }
    mChildren.clear();
}

void CZyComposite::assignParent(CZyComposite* parent)
{
    if (parent == mpParent)
    {
        return;
    }
    if (parent != nullptr)
    {
        parent->mChildren.push_back(this);
    }
    if (mpParent != nullptr)
    {
        mpParent->removeChild(this);
    }
    mpParent = parent;
}

void CZyComposite::insertChildAt(unsigned int position, CZyComposite* child)
{
    mChildren.insert(static_cast<int>(position), child);
}

void CZyComposite::removeChild(CZyComposite* child)
{
    int const index = mChildren.find(child);
    if (index < 0)
    {
        doAssert(__LINE__, "CZyComposite", "not a child");
        return;
    }
    mChildren.erase(index);
    if (mChildren.size() <= 1)
    {
        // Shrink the storage to what is left.
        TZyPtrVector<CZyComposite> fitted(static_cast<int>(mChildren.size()));
        for (std::size_t i = 0; i < mChildren.size(); ++i)
        {
            fitted.push_back(mChildren[i]);
        }
        mChildren = fitted;
    }
}

void CZyComposite::moveChildToPos(unsigned int position, CZyComposite* child)
{
    int const index = mChildren.find(child);
    if (index < 0)
    {
        doAssert(__LINE__, "CZyComposite", "not a child");
        return;
    }
    mChildren.erase(index);
    unsigned int const count = static_cast<unsigned int>(mChildren.size());
    mChildren.insert(static_cast<int>(position < count ? position : count), child);
}

void CZyComposite::destroyChildren()
{
    while (!mChildren.empty())
    {
        int const last = static_cast<int>(mChildren.size()) - 1;
        CZyComposite* const child = mChildren.get(last);
        if (child == nullptr)
        {
            mChildren.erase(last);
            continue;
        }
        // The child's destruction takes it out of this node.
        delete child;
    }
}
