#ifndef CATALOGUE_CODINGGROUPS_HPP
#define CATALOGUE_CODINGGROUPS_HPP

// Builders of the coding data groups. Each appends its group, with every
// function and named value, to the root it is given; a null root is
// reported and nothing is built.
#include <cfgmodel/SysetMetaItemImpl.hpp>

namespace NSysetMeta
{
void buildCodingGroupAudioTunerTraffic(tSysetMetaItemPtr root); // "AUDIO_TUNER_TRAFFIC", group 1
void buildCodingGroupCafId(tSysetMetaItemPtr root);             // "CAF_ID", group 2
void buildCodingGroupDisplayPipConfig(tSysetMetaItemPtr root);  // "DISPLAY_PIP_CONFIG", group 3
void buildCodingGroupLeanDrive(tSysetMetaItemPtr root);         // "LEAN_DRIVE", group 4
void buildCodingGroupExbox(tSysetMetaItemPtr root);             // "EXBOX", group 5
void buildCodingGroupFes(tSysetMetaItemPtr root);               // "FES", group 6
void buildCodingGroupHmi(tSysetMetaItemPtr root);               // "HMI", group 7
void buildCodingGroupsLanguage(tSysetMetaItemPtr root);         // "LANGUAGE", group 8
void buildCodingGroupsNavigation(tSysetMetaItemPtr root);       // "NAVIGATION", group 9
void buildCodingGroupsSarah(tSysetMetaItemPtr root);            // "SARAH", group 10
void buildCodingGroupSignature(tSysetMetaItemPtr root);         // "SIGNATURE", group 11
void buildCodingGroupsSystemSettings(tSysetMetaItemPtr root);   // "SYSTEM_EINSTELLUNGEN", group 12
void buildCodingGroupsTelephone(tSysetMetaItemPtr root);        // "TELEFON_TELEMATIK_ONLINE", group 13
void buildCodingGroupTlId(tSysetMetaItemPtr root);              // "TL_ID", group 14
void buildCodingGroupsTouchCommand(tSysetMetaItemPtr root);     // "TOUCH_COMMAND", group 15
void buildCodingGroupsHud(tSysetMetaItemPtr root);              // "HUD", group 16
void buildCodingGroupsCluster(tSysetMetaItemPtr root);          // "KOMBI", group 17
} // namespace NSysetMeta

#endif
