#ifndef TECHMENU_GENGINEERINGDEBUG_HPP
#define TECHMENU_GENGINEERINGDEBUG_HPP

// The debug commands of the menu service. They are called in the trace
// client's command thread; each one travels as an event to the service
// thread, where all menu state lives.
#include <runtime/ZyTypedEvent.hpp>

#include <string>

class CEngDebugCommandEvent : public TZyTypedEvent<CEngDebugCommandEvent>
{
public:
    enum ECommand
    {
        GET_IF_STATUS,
        DUMP_TREE,
        DUMP_TREE_WITH_LEAVES,
        ENTER_ALL_DYNAMIC_VIEWS,
        REGISTER_DYNAMIC_VIEW,
        ENTER_VIEW,
        EXIT_VIEW,
        HMI_REQUEST_ENTER_VIEW,
        HMI_REQUEST_SWITCH_MENU
    };

    CEngDebugCommandEvent(int command, int value, std::string text) : mCommand(command), mValue(value), mText(text) {}

    int mCommand;
    int mValue;
    std::string mText;

    static CZyClassID const sClassID;
};

typedef IZyTypedEventConsumer<CEngDebugCommandEvent> IEngDebugCommandConsumer;

// The service thread the commands go to; set by the menu's constructor.
void setEngDebugTarget(unsigned short contextId);

#endif
