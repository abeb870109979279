/*
 * Turns a facade call into an object that can wait in a list and be replayed later. Two macros
 * generate one class template per call; its constructor copies the arguments into members and
 * execute() passes them to the facade. Control runs from a base pointer in the list through the
 * virtual execute() into the generated class, which reads the facade and listener pointers kept in
 * its base classes. Between queueing and running, removeFromPendingList can clear the listener,
 * and the call is then made with a null one. Both pointers are non-owning, so a listener has to be
 * removed before it is destroyed, and an action must not run once its facade is gone.
 */
#ifndef SQLSTORE_CLIENT_DMSFACADEACTION_HPP
#define SQLSTORE_CLIENT_DMSFACADEACTION_HPP

// A facade request queued while its proxy is not connected: it repeats the
// facade's public call when run, so it goes through the same connect check,
// routing and binding as a direct call. The classes are templates over the
// facade build's binding B (its facade interface and listener types).
#include <sqlstore_client/DmsFacadeTypes.hpp>

#include <corekit/ZyList.hpp>
#include <corekit/ZyString.hpp>
#include <corekit/ZyVector.hpp>

#include <sqlstore_values/DmsQuery.hpp>
#include <sqlstore_values/DmsVarTable.hpp>

// Type-erased base that lets actions with different listener types share one list. The listener is
// kept as an untyped address, which is enough to compare it and to clear it; the typed pointer is
// recovered one level down, in TDmsFacadeAction.
class IDmsFacadeAction
{
public:
    explicit IDmsFacadeAction(void const* listener) : mListener(listener) {}
    // Running an action neither consumes nor deletes it: the stored arguments stay in place, so a
    // second execute() would issue the same request again. Whoever drains the list has to take the
    // action out and delete it.
    virtual void execute() = 0;
    // Clears the listener but keeps the facade pointer and the arguments, so the request is still
    // issued when the action runs, with null passed as its listener.
    virtual void removeListener() { mListener = nullptr; }
    // Virtual because actions are held by base pointer: deleting one that way must also destroy
    // the strings, vectors and maps copied into the generated class.
    virtual ~IDmsFacadeAction() {}

    // Null both for a request that never had a listener and for one whose listener was removed;
    // the two cannot be told apart here.
    void const* getListener() const { return mListener; }

    // Deleting the copy operations also leaves the derived actions without copy or move, so an
    // action is handled by pointer and its address stays its identity in the list.
    IDmsFacadeAction(IDmsFacadeAction const&) = delete;
    IDmsFacadeAction& operator=(IDmsFacadeAction const&) = delete;

protected:
    // Holds the address exactly as converted from the L* given to TDmsFacadeAction. The cast back
    // in listener() depends on that: an address taken from another base of the same object could
    // differ under multiple inheritance, and the cast would not correct it.
    void const* mListener;
};

// The elements are plain pointers, so erasing one does not by itself destroy the action it points
// to.
typedef TZySlist<IDmsFacadeAction*> tDmsActionList;

// The facade and the listener of one action; the listener pointer is the
// base's, so that removeListener reaches it.
template <class F, class L> class TDmsFacadeAction : public IDmsFacadeAction
{
public:
    // Taking L* rather than an untyped pointer fixes the type at the point of conversion, which is
    // what makes the cast in listener() valid.
    TDmsFacadeAction(F* facade, L* listener) : IDmsFacadeAction(listener), mFacade(facade) {}

protected:
    // The const_cast restores what the constructor accepted, since the pointer came in as a
    // non-const L*. A removed listener comes out as null.
    L* listener() const { return static_cast<L*>(const_cast<void*>(mListener)); }
    // Not owned and not reset by removeListener. The null test in the generated execute() covers a
    // null facade, not one that has been destroyed.
    F* mFacade;
};

// Fills the listener type parameter for requests that take none. It is never instantiated: the
// constructor passes null and the repeated call does not use listener().
struct SDmsNoListener
{
};

namespace NDmsClientUtil
{
// Every queued action of that listener loses it; the actions stay queued.
template <class L> void removeFromPendingList(tDmsActionList& list, L const* listener)
{
    // Null would match just the actions whose listener is already null, and clearing those again
    // changes nothing.
    if (listener == nullptr)
    {
        return;
    }
    // The walk does not stop at the first match, since one listener may have several requests
    // waiting. With startBackup for A, stopBackup for B and setLocale for A queued, removing A
    // leaves three entries in the same order, the first and third with a null listener. Nothing is
    // erased, so the iterator stays valid.
    for (tDmsActionList::iterator it = list.begin(); it != list.end(); ++it)
    {
        // Compares addresses, not types, so L should be the same listener type the action was
        // built with; a pointer to a different base of the object may not match.
        if ((*it)->getListener() == static_cast<void const*>(listener))
        {
            (*it)->removeListener();
        }
    }
}
} // namespace NDmsClientUtil

// An action class: name, listener type, stored members, the repeated call.
#define DMS_FACADE_ACTION(Name, ListenerType, Members, Ctor, Init, Call)                                               \
    template <class B> class Name : public TDmsFacadeAction<typename B::Facade, typename B::ListenerType>              \
    {                                                                                                                  \
        typedef TDmsFacadeAction<typename B::Facade, typename B::ListenerType> Base;                                   \
                                                                                                                       \
    public:                                                                                                            \
        Name(typename B::Facade* facade, typename B::ListenerType* l Ctor) : Base(facade, l) Init {}                   \
        void execute() override                                                                                        \
        {                                                                                                              \
            if (this->mFacade != nullptr)                                                                              \
            {                                                                                                          \
                this->mFacade->Call;                                                                                   \
            }                                                                                                          \
        }                                                                                                              \
                                                                                                                       \
    private:                                                                                                           \
        Members                                                                                                        \
    };

// The same for requests without a listener.
#define DMS_FACADE_ACTION_NL(Name, Members, Ctor, Init, Call)                                                          \
    template <class B> class Name : public TDmsFacadeAction<typename B::Facade, SDmsNoListener>                        \
    {                                                                                                                  \
        typedef TDmsFacadeAction<typename B::Facade, SDmsNoListener> Base;                                             \
                                                                                                                       \
    public:                                                                                                            \
        Name(typename B::Facade* facade Ctor) : Base(facade, nullptr) Init {}                                          \
        void execute() override                                                                                        \
        {                                                                                                              \
            if (this->mFacade != nullptr)                                                                              \
            {                                                                                                          \
                this->mFacade->Call;                                                                                   \
            }                                                                                                          \
        }                                                                                                              \
                                                                                                                       \
    private:                                                                                                           \
        Members                                                                                                        \
    };

// Stands for a comma inside a macro argument. The preprocessor splits arguments at bare commas
// before expanding this, so a literal one in the constructor parameters or the initializer list
// would shift the later arguments. Those two arguments start with it because they continue an
// existing list; left empty, they yield just (facade, l) and Base(facade, l).
#define DMS_COMMA ,

// Arguments arrive by const reference but are stored by value, so the caller's queries, tables and
// parameters may go away before the action runs. Members are initialized in declaration order,
// which the initializer list follows. The this-> is required because the base class depends on B
// and plain listener() would not be found. Any value the facade call returns is discarded. To add
// a request, keep the order name, listener type, members, parameters, initializers, call, and
// leave unused places empty; a mismatch with the facade's signature shows up when the template is
// instantiated.
DMS_FACADE_ACTION(CDmsFacadeActionExecute, ExecuteListener, CDmsQueryVector mQueries; Dms::TransactionMode mMode;
                  TZyVector<CZyString> mTables; CDmsVarMap mParams;
                  ,
                  DMS_COMMA CDmsQueryVector const& q DMS_COMMA Dms::TransactionMode m DMS_COMMA
                      TZyVector<CZyString> const& t DMS_COMMA CDmsVarMap const& p,
                  DMS_COMMA mQueries(q) DMS_COMMA mMode(m) DMS_COMMA mTables(t) DMS_COMMA mParams(p),
                  execute(this->listener() DMS_COMMA mQueries DMS_COMMA mMode DMS_COMMA mTables DMS_COMMA mParams))
DMS_FACADE_ACTION(CDmsFacadeActionExecuteUserProc, UserProcListener, CZyString mName; CDmsVarTable mParams;
                  , DMS_COMMA CZyString const& n DMS_COMMA CDmsVarTable const& p,
                  DMS_COMMA mName(n) DMS_COMMA mParams(p),
                  executeUserProc(this->listener() DMS_COMMA mName DMS_COMMA mParams))
DMS_FACADE_ACTION_NL(CDmsFacadeActionSetTableState, TZyVector<CZyString> mTables; Dms::TableState mState;
                     , DMS_COMMA TZyVector<CZyString> const& t DMS_COMMA Dms::TableState s,
                     DMS_COMMA mTables(t) DMS_COMMA mState(s), setTableState(mTables DMS_COMMA mState))
DMS_FACADE_ACTION(CDmsFacadeActionSetLocale, AdministrationListener, CZyString mLocale; CZyString mCountry;
                  , DMS_COMMA CZyString const& a DMS_COMMA CZyString const& b,
                  DMS_COMMA mLocale(a) DMS_COMMA mCountry(b),
                  setLocale(this->listener() DMS_COMMA mLocale DMS_COMMA mCountry))
DMS_FACADE_ACTION(CDmsFacadeActionSetCollationKeyLevel, AdministrationListener, int mLevel;
                  , DMS_COMMA int level, DMS_COMMA mLevel(level),
                  setCollationKeyLevel(this->listener() DMS_COMMA mLevel))
DMS_FACADE_ACTION(CDmsFacadeActionStartupScriptResult, AdministrationListener, , , ,
                  startupScriptResult(this->listener()))
DMS_FACADE_ACTION(CDmsFacadeActionExecuteStartupScript, AdministrationListener, , , ,
                  executeStartupScript(this->listener()))
DMS_FACADE_ACTION(CDmsFacadeActionStartBackup, AdministrationListener, bool mFlag;
                  , DMS_COMMA bool flag, DMS_COMMA mFlag(flag), startBackup(this->listener() DMS_COMMA mFlag))
DMS_FACADE_ACTION(CDmsFacadeActionStopBackup, AdministrationListener, , , , stopBackup(this->listener()))
DMS_FACADE_ACTION(CDmsFacadeActionCancelQuery, AdministrationListener, CZyString mQuery;
                  , DMS_COMMA CZyString const& q, DMS_COMMA mQuery(q), cancelQuery(this->listener() DMS_COMMA mQuery))
DMS_FACADE_ACTION(CDmsFacadeActionSqlStatement, AdministrationListener, CZyString mStatement; CDmsVarRow mParams;
                  , DMS_COMMA CZyString const& s DMS_COMMA CDmsVarRow const& p,
                  DMS_COMMA mStatement(s) DMS_COMMA mParams(p),
                  sqlStatement(this->listener() DMS_COMMA mStatement DMS_COMMA mParams))
DMS_FACADE_ACTION(CDmsFacadeActionRestoreBackup, AdministrationListener, bool mFlag;
                  , DMS_COMMA bool flag, DMS_COMMA mFlag(flag), restoreBackup(this->listener() DMS_COMMA mFlag))
DMS_FACADE_ACTION(CDmsFacadeActionReleaseMemory, AdministrationListener, int mBytes;
                  , DMS_COMMA int bytes, DMS_COMMA mBytes(bytes),
                  requestSQLiteReleaseMemory(this->listener() DMS_COMMA mBytes))
DMS_FACADE_ACTION(CDmsFacadeActionMemoryHighWater, AdministrationListener, bool mReset;
                  , DMS_COMMA bool reset, DMS_COMMA mReset(reset),
                  requestSQLiteMemoryHighWater(this->listener() DMS_COMMA mReset))
DMS_FACADE_ACTION(CDmsFacadeActionMemoryUsed, AdministrationListener, , , , requestSQLiteMemoryUsed(this->listener()))
DMS_FACADE_ACTION(CDmsFacadeActionGetDatabaseState, AdministrationListener, , , , getDatabaseState(this->listener()))
DMS_FACADE_ACTION(CDmsFacadeActionGetCorruptionHandling, AdministrationListener, , , ,
                  getCorruptionHandling(this->listener()))
DMS_FACADE_ACTION_NL(CDmsFacadeActionSetCorruptionHandling, bool mFlag;
                     , DMS_COMMA bool flag, DMS_COMMA mFlag(flag), setCorruptionHandling(mFlag))
DMS_FACADE_ACTION_NL(CDmsFacadeActionStartTrace, Dms::TraceSetting mSetting; CZyString mPath;
                     , DMS_COMMA Dms::TraceSetting s DMS_COMMA CZyString const& p,
                     DMS_COMMA mSetting(s) DMS_COMMA mPath(p), startTrace(mSetting DMS_COMMA mPath))
DMS_FACADE_ACTION_NL(CDmsFacadeActionStopTrace, , , , stopTrace())
DMS_FACADE_ACTION_NL(CDmsFacadeActionStartProfile, Dms::TraceSetting mSetting; CZyString mPath; unsigned mValue;
                     , DMS_COMMA Dms::TraceSetting s DMS_COMMA CZyString const& p DMS_COMMA unsigned v,
                     DMS_COMMA mSetting(s) DMS_COMMA mPath(p) DMS_COMMA mValue(v),
                     startProfile(mSetting DMS_COMMA mPath DMS_COMMA mValue))
DMS_FACADE_ACTION_NL(CDmsFacadeActionStopProfile, , , , stopProfile())
DMS_FACADE_ACTION(CDmsFacadeActionTriggerNewState, OnOffListener, CZyString mState;
                  , DMS_COMMA CZyString const& s, DMS_COMMA mState(s),
                  triggerNewState(this->listener() DMS_COMMA mState))
DMS_FACADE_ACTION(CDmsFacadeActionGetManifestMajorVersion, OnOffListener, , , ,
                  getManifestMajorVersion(this->listener()))
DMS_FACADE_ACTION(CDmsFacadeActionGetManifestMinorVersion, OnOffListener, , , ,
                  getManifestMinorVersion(this->listener()))

#undef DMS_COMMA
#undef DMS_FACADE_ACTION
#undef DMS_FACADE_ACTION_NL

#endif
