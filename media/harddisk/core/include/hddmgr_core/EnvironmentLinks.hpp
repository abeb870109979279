// What the environment objects call of the on/off state logic, the job
// processor and the service-interface layer, besides the state machine's
// triggers (HddMgrFsm.hpp) and the StateOverview publication
// (PartitionAttributes.hpp). Declared here with just these operations; they
// are implemented by the components that own them.
#pragma once

#include <cstdint>

namespace NHddMgrGeneral
{

// Conditions reported to the on/off state logic.
enum EOnOffCondition
{
    ENV_CONDITIONS = 0,
};
void reportOnOffCondition(EOnOffCondition condition, bool critical);

// Jobs of the job processor: false when its queue is full.
bool addEnvironmentJob();
bool addEnvironmentUpdateJob();
bool addFsmJob();

// Attribute publication (attribute ids of HMNameTables).
void publishAttribute(int attribute, int32_t value);
void invalidateAttribute(int attribute);
// 0: store the environment data.
void triggerService(int trigger);

} // namespace NHddMgrGeneral
