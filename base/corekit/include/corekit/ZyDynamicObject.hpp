#ifndef COREKIT_ZYDYNAMICOBJECT_HPP
#define COREKIT_ZYDYNAMICOBJECT_HPP

// Adds a virtual destructor to an interface, so that objects can be deleted
// through it.
template <class Base> class TZyDynamicObject : public Base
{
public:
    virtual ~TZyDynamicObject() {}
};

#endif
