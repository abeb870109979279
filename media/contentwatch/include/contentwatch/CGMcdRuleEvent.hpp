#ifndef CONTENTWATCH_CGMCDRULEEVENT_HPP
#define CONTENTWATCH_CGMCDRULEEVENT_HPP

// A batch of rule updates from the worker, delivered to the component in
// "Main".
#include <contentwatch/CRuleListMgr.hpp>

#include <runtime/ZyTypedEvent.hpp>

class CGMcdRuleEvent : public TZyTypedEvent<CGMcdRuleEvent>
{
public:
    explicit CGMcdRuleEvent(tMcdRuleStates updates) : mUpdates(std::move(updates)) {}

    tMcdRuleStates mUpdates;
    static CZyClassID const sClassID;
};

typedef IZyTypedEventConsumer<CGMcdRuleEvent> IGMcdRuleEventConsumer;

#endif
