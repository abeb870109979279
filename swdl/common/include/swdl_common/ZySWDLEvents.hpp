#ifndef SWDL_COMMON_ZYSWDLEVENTS_HPP
#define SWDL_COMMON_ZYSWDLEVENTS_HPP

// The internal events of the software download. Each carries one data
// record, is addressed to the thread that creates it (an event created on a
// job executor's thread reaches the service thread that owns the executor),
// and is delivered there to the consumers registered for its class; the
// framework deletes it after dispatch.
//
//   E* e = E::create(data); e->send();
//   E::addListener(consumer);   // in the receiving thread
#include <runtime/ZyTypedEvent.hpp>

#include <corekit/ZyBuffer.hpp>
#include <corekit/ZyTypes.hpp>

class CZySWDLComponentBase;
class CZySWDLJobBase;
class IZySWDLBaseData;

template <class E, class D> class TZySWDLEvent : public TZyTypedEvent<E>
{
public:
    typedef D tData;
    explicit TZySWDLEvent(D const& data) : mData(data) {}
    D const& getData() const { return mData; }
    static E* create(D const& data) { return new E(data); }

private:
    D mData;
};

// Progress or result of a data object.
struct CZySWDLDataObjectProgressEventData
{
    tZyUInt16 errorCode;
    tZyUInt32 reserved; // always 0
    tZyUInt8 progress;  // percent
    tZyUInt8 finished;
    tZyUInt8 progressReport;
    tZyUInt32 objectId;
};

class CZySWDLDataObjectProgressEvent
    : public TZySWDLEvent<CZySWDLDataObjectProgressEvent, CZySWDLDataObjectProgressEventData>
{
public:
    using TZySWDLEvent::TZySWDLEvent;
    static CZyClassID const sClassID;
};

// A file data object's source was opened.
struct CZySWDLDataObjectReadyEventData
{
};

class CZySWDLDataObjectReadyEvent : public TZySWDLEvent<CZySWDLDataObjectReadyEvent, CZySWDLDataObjectReadyEventData>
{
public:
    using TZySWDLEvent::TZySWDLEvent;
    static CZyClassID const sClassID;
};

// A new data object (not owned by the event).
class CZySWDLDataObjectAddedEvent : public TZySWDLEvent<CZySWDLDataObjectAddedEvent, IZySWDLBaseData*>
{
public:
    using TZySWDLEvent::TZySWDLEvent;
    static CZyClassID const sClassID;
};

// A component that finished (not owned).
class CZySWDLComponentFinishedEvent : public TZySWDLEvent<CZySWDLComponentFinishedEvent, CZySWDLComponentBase*>
{
public:
    using TZySWDLEvent::TZySWDLEvent;
    static CZyClassID const sClassID;
};

// A new job: the receiver takes the job over.
class CZySWDLJobAddedEvent : public TZySWDLEvent<CZySWDLJobAddedEvent, CZySWDLJobBase*>
{
public:
    using TZySWDLEvent::TZySWDLEvent;
    static CZyClassID const sClassID;
};

struct CZySWDLJobFinishedEventData
{
    CZySWDLJobBase* job;
    tZyUInt32 errorCode; // SWDL error code
};

class CZySWDLJobFinishedEvent : public TZySWDLEvent<CZySWDLJobFinishedEvent, CZySWDLJobFinishedEventData>
{
public:
    using TZySWDLEvent::TZySWDLEvent;
    static CZyClassID const sClassID;
};

// The result of a file-data operation, for the data handler.
struct CZySWDLDataHandlerEventData
{
    enum
    {
        TYPE_READ = 1,
        TYPE_OPEN = 2,
        TYPE_CLOSE = 3 // any other value: a write
    };
    tZyUInt32 type;
    IZySWDLBaseData* dataObject;
    tZyInt32 handle;
    CZyBuffer bytes; // what a read got
    tZyUInt32 readBytes;
    tZyUInt32 written;
    tZyUInt32 size; // of the opened file
    // The handler's own: the request it answers, and the object's new
    // sourceState (NO_SOURCE_STATE: unchanged), applied in the handler's
    // thread while the object still exists.
    tZyUInt64 ticket;
    tZyUInt32 sourceState;
    static tZyUInt32 const NO_SOURCE_STATE = 0xFFFFFFFFu;
};

class CZySWDLDataHandlerEvent : public TZySWDLEvent<CZySWDLDataHandlerEvent, CZySWDLDataHandlerEventData>
{
public:
    using TZySWDLEvent::TZySWDLEvent;
    static CZyClassID const sClassID;
};

typedef IZyTypedEventConsumer<CZySWDLDataObjectProgressEvent> IZySWDLDataObjectProgressEventConsumer;
typedef IZyTypedEventConsumer<CZySWDLDataObjectReadyEvent> IZySWDLDataObjectReadyEventConsumer;
typedef IZyTypedEventConsumer<CZySWDLDataObjectAddedEvent> IZySWDLDataObjectAddedEventConsumer;
typedef IZyTypedEventConsumer<CZySWDLComponentFinishedEvent> IZySWDLComponentFinishedEventConsumer;
typedef IZyTypedEventConsumer<CZySWDLJobAddedEvent> IZySWDLJobAddedEventConsumer;
typedef IZyTypedEventConsumer<CZySWDLJobFinishedEvent> IZySWDLJobFinishedEventConsumer;
typedef IZyTypedEventConsumer<CZySWDLDataHandlerEvent> IZySWDLDataHandlerEventConsumer;

#endif
