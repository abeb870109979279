// What the environment objects call of the state machine, the job processor
// and the service-interface layer. Declared here with just these operations;
// they are implemented by the components that own them.
#pragma once

#include <cstdint>

namespace NHddMgrGeneral
{

// State-machine triggers.
void trigStartupModeExit();
void trigExplicitEnvirCondNormal();
void trigExplicitEnvirCondCritical();
void trigTerminate();
void trigHddAvailable();
void trigHddUnavailable();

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
// The partial state overview: four values, bit n of mask for a valid value n.
void publishStateOverview(const uint32_t values[4], uint32_t mask);
// 0: store the environment data.
void triggerService(int trigger);

} // namespace NHddMgrGeneral
