#ifndef PERSISTENCY_ZYTRACKEDREF_HPP
#define PERSISTENCY_ZYTRACKEDREF_HPP

// Shared ownership by a ring of references: every reference to one target is
// a member of its ring, the target knows one member, and releasing the last
// reference deletes the target. One process-wide mutex guards all rings, so
// references to one target may be taken and dropped in different threads.
// The target is deleted with that mutex held: its destructor must not take
// references.

class ZyTrackedRef;

class ZyTrackedTarget
{
public:
    ZyTrackedTarget() : mKnownRef(nullptr) {}
    virtual ~ZyTrackedTarget();

    ZyTrackedTarget(ZyTrackedTarget const&) = delete;
    ZyTrackedTarget& operator=(ZyTrackedTarget const&) = delete;

private:
    friend class ZyTrackedRef;
    ZyTrackedRef* mKnownRef;
};

class ZyTrackedRef
{
public:
    ZyTrackedRef() : mNext(this), mTarget(nullptr) {}
    explicit ZyTrackedRef(ZyTrackedTarget* target);
    ZyTrackedRef(ZyTrackedRef const& other);
    ZyTrackedRef& operator=(ZyTrackedRef const& other);
    virtual ~ZyTrackedRef();

    // Releases what this reference held, then joins the target's ring.
    void attach(ZyTrackedTarget* target);
    // Releases what this reference held, then joins the ring of other (stays
    // empty when other is empty).
    void attachTo(ZyTrackedRef const& other);
    // Leaves the ring; the last reference deletes the target.
    void release();

    ZyTrackedTarget* get() const;
    bool isEmpty() const { return get() == nullptr; }
    template <class T> T* as() const { return static_cast<T*>(get()); }

private:
    void releaseLocked();

    ZyTrackedRef* mNext;
    ZyTrackedTarget* mTarget;
};

#endif
