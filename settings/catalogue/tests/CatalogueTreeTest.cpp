#include <catalogue/CodingTreeRoot.hpp>

#include "CodingTreeChecks.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace NSysetMeta;
using namespace CodingTreeChecks;

namespace
{
std::uint32_t const kNone = CSysetMetaItemImpl::sNoId;

std::string join(tFaults const& faults)
{
    std::string text;
    for (std::string const& f : faults)
    {
        text += f + "\n";
    }
    return text;
}

std::string nameOf(CSysetMetaItemImpl const& item)
{
    return item.getName().getBuffer();
}

// The process keeps the tree alive; a reference held here would stay in the
// count that the root's own test checks.
CSysetMetaItemImpl const& root()
{
    return *buildCodingTreeRoot();
}

CSysetMetaItemImpl const& group(char const* name)
{
    CSysetMetaItemImpl const* g = findChild(root(), name);
    static CSysetMetaRoot const sNone("none", 0u);
    EXPECT_NE(g, nullptr) << name;
    return g != nullptr ? *g : sNone;
}

// Anywhere in the tree, or null.
CSysetMetaItemImpl const* byId(std::uint32_t itemId)
{
    std::vector<CSysetMetaItemImpl const*> work(1, &root());
    for (std::size_t i = 0; i < work.size(); ++i)
    {
        for (tSysetMetaItemPtr const& child : work[i]->getChildren())
        {
            if (child->getItemId() == itemId)
            {
                return child.get();
            }
            work.push_back(child.get());
        }
    }
    return nullptr;
}

// "NAME=HEX NAME=HEX", the value bytes in storage order.
std::string valuesOf(CSysetMetaItemImpl const& function)
{
    std::string text;
    for (tSysetMetaItemPtr const& v : function.getChildren())
    {
        text += (text.empty() ? "" : " ") + nameOf(*v) + "=";
        for (std::uint32_t i = 0; i < v->getValueLength(); ++i)
        {
            char hex[4];
            std::snprintf(hex, sizeof(hex), "%02X", v->getValueBytes()[i]);
            text += hex;
        }
    }
    return text;
}

std::string namesOf(CSysetMetaItemImpl const& group)
{
    std::string text;
    for (tSysetMetaItemPtr const& f : group.getChildren())
    {
        text += nameOf(*f) + " ";
    }
    return text;
}

bool isOffOn(CSysetMetaItemImpl const& f)
{
    return maskWidth(f) == 1u && valuesOf(f) == "NICHT_AKTIV=00 AKTIV=01";
}

// Bytes of the group that no function touches, as "first-last" runs.
std::string freeBytes(CSysetMetaItemImpl const& g)
{
    std::vector<std::uint8_t> const used = usedBits(g);
    std::string text;
    for (std::size_t b = 0; b < used.size(); ++b)
    {
        if (used[b] != 0u || (b > 0u && used[b - 1u] == 0u))
        {
            continue;
        }
        std::size_t last = b;
        while (last + 1u < used.size() && used[last + 1u] == 0u)
        {
            ++last;
        }
        text += (text.empty() ? "" : " ") + std::to_string(b) + "-" + std::to_string(last);
    }
    return text;
}
} // namespace

// Over every group of the tree: the generator's rules read back, reference
// counts of 1, capacities equal to the child counts, and links both ways
// over keys, groups and functions of every part.
TEST(CatalogueTree, WholeTreeIsSound)
{
    EXPECT_EQ(join(checkCodingGroups(root())), "");
    EXPECT_EQ(join(checkLinks(root())), "");
    STotals const t = countCoding(root());
    EXPECT_EQ(t.groups, 19u);
    struct SLength
    {
        char const* name;
        std::uint32_t number, dataId, length, page;
    };
    SLength const lengths[] = {{"AUDIO_TUNER_TRAFFIC", 1u, 0x3002u, 150u, 152u},
                               {"CAF_ID", 2u, 0x300Fu, 8u, 10u},
                               {"DISPLAY_PIP_CONFIG", 3u, 0x3005u, 150u, 152u},
                               {"LEAN_DRIVE", 4u, 0x3009u, 76u, 78u}};
    for (SLength const& l : lengths)
    {
        CSysetMetaItemImpl const& g = group(l.name);
        EXPECT_EQ(g.getItemId(), l.number) << l.name;
        EXPECT_EQ(g.getCbInfo().dataId, l.dataId) << l.name;
        EXPECT_EQ(g.getCbInfo().blockLength, l.length) << l.name;
        EXPECT_EQ(g.getPageSize(), l.page) << l.name;
        EXPECT_EQ(g.getMirrorKeyId(), kNone) << l.name;
    }
}

TEST(CatalogueTree, FiguresOfGroupsOneToFour)
{
    struct SFigures
    {
        char const* name;
        unsigned functions, values, multiByte, offOn, single;
        char const* freeBytes;
    };
    SFigures const cases[] = {
        {"AUDIO_TUNER_TRAFFIC", 82, 225, 2, 39, 10, "10-19 23-24 32-51 82-149"},
        {"CAF_ID", 1, 1, 1, 0, 1, ""},
        {"DISPLAY_PIP_CONFIG", 90, 180, 18, 23, 43, "78-149"},
        {"LEAN_DRIVE", 68, 165, 0, 38, 9, "26-75"},
    };
    for (SFigures const& c : cases)
    {
        SCOPED_TRACE(c.name);
        CSysetMetaItemImpl const& g = group(c.name);
        SFigures found = {c.name, 0, 0, 0, 0, 0, ""};
        unsigned most = 0;
        for (tSysetMetaItemPtr const& f : g.getChildren())
        {
            ++found.functions;
            found.values += f->getChildCount();
            found.multiByte += isMultiByte(f->getItemId()) ? 1u : 0u;
            found.offOn += isOffOn(*f) ? 1u : 0u;
            found.single += f->getChildCount() == 1u ? 1u : 0u;
            most = std::max(most, f->getChildCount());
            EXPECT_EQ(f->getChildren().capacity(), f->getChildCount()) << nameOf(*f);
        }
        EXPECT_EQ(found.functions, c.functions);
        EXPECT_EQ(found.values, c.values);
        EXPECT_EQ(found.multiByte, c.multiByte);
        EXPECT_EQ(found.offOn, c.offOn);
        EXPECT_EQ(found.single, c.single);
        EXPECT_LE(most, 12u);
        EXPECT_EQ(freeBytes(g), c.freeBytes);
        EXPECT_EQ(g.getChildren().capacity(), c.functions);
    }
    // The multi-byte functions of group 3 are all two-byte numbers.
    std::set<std::string> twoByte;
    for (tSysetMetaItemPtr const& f : group("DISPLAY_PIP_CONFIG").getChildren())
    {
        if (isMultiByte(f->getItemId()))
        {
            EXPECT_EQ(lengthOf(f->getItemId()), 2u) << nameOf(*f);
            twoByte.insert(nameOf(*f));
        }
    }
    std::set<std::string> const named = {"DIM_CURVE_X1",         "DIM_CURVE_X2",     "DIM_CURVE_X3",
                                         "DIM_CURVE_Y1",         "DIM_CURVE_Y2",     "DIM_CURVE_Y3",
                                         "DIM_FILT_CHANGE_SENS", "TEMP_THRESHOLD1",  "TEMP_THRESHOLD2",
                                         "TEMP_THRESHOLD3",      "TEMP_THRESHOLD4",  "ZIN_DIM_CURVE_X1",
                                         "ZIN_DIM_CURVE_X2",     "ZIN_DIM_CURVE_X3", "ZIN_DIM_CURVE_Y1",
                                         "ZIN_DIM_CURVE_Y2",     "ZIN_DIM_CURVE_Y3", "ZIN_MAX_TARGET_BRIGHTNESS"};
    EXPECT_EQ(twoByte, named);
    // The last byte a function of group 4 uses.
    std::uint32_t last = 0;
    for (tSysetMetaItemPtr const& f : group("LEAN_DRIVE").getChildren())
    {
        last = std::max(last, byteOf(f->getItemId()));
    }
    EXPECT_EQ(last, 25u);
}

TEST(CatalogueTree, FunctionsInTheirBuildOrder)
{
    struct SOrder
    {
        char const* group;
        char const* names;
    };
    SOrder const cases[] = {
        {"AUDIO_TUNER_TRAFFIC",
         "RADIO_DAB_VARIANTEN DAB_FOLLOWING_CHECKB_HMI REVERSE_GONG AM_FM_HMI_LIST_VIEW SDARS_EPG "
         "MULTICHANNEL FBM_SEATMEMORY DAB_HMI_LIST_VIEW DAB_LAENDERVARIANTEN RADIO_BAND_KW "
         "RSE_180_DEGREES_EARPHONE REFERENCE_CHANNEL_TEL_MODE MICROPHONE_NUMBER SDARS_ALBUM_COVER "
         "MICROPHONE_POSITION DAB_JOURNALINE TLAM_KENNFELD RDS_CHARACTER_SET AMPLIFIER_VARIANT RDS_FUNCTION "
         "CHECKBOX_TP FM_DEEMPHASIS VOL_MAX_ON CDMM_TV_CA_ID_MENUE PARTITION_WALL A4A_ANDROID "
         "SDARS_HMI_LIST_VIEW HMI_FUER_DAB_DMB RSE_MAX_VOLUME_ON USB_BULK_TRANSFER VOLUME_POPUP_DISPLAY "
         "DAB_DABFOLLOWING RSE_MAX_VOLUME_STEP SDARS_TUNE_START TIME_LAG_IDG DAB_ANNOUNCEMENTS "
         "TV_HMI_LIST_VIEW AUDIO_SYSTEM_VAR BIN_DISABLE_AUDIO_BUTTON SDARS_FAVORITE_ALERT_POPUP TV_DIVERSITY "
         "VOLUME_POPUP_EXCEPTION TIME_OUT_GONG REFERENCE_CHANNEL_TEL RADIO_DAB RADIO_BAND_MW RADIO_IBOC "
         "EWS_KOREA RADIO_COUNTRY MUTE_PIN AUDIO_OFFSET ANZEIGE_FREQ DAB_BAND UPDATE_MIXER_LEVEL "
         "SDARS_FEATURED_FAVORITES SOUND_SIGNAL_SET AUDIO_SYSTEM DAB_SLIDESHOW_TIMEOUT TIME_LAG_IDG_LONG "
         "SDARS_ALBUM_ART SDARS_TAGGING EQ_VARIANT AUTOSTORE_ANALOG AUDIO_PROFILE VOLUME_POPUP_REJECTION "
         "DAB_EPG DAB_STANDARD RADIO_SDARS STORE_EQ_DATA AUDIO_SIGNAL_ROUTING DAB_SLIDESHOW DMB_MAX_FRAMERATE "
         "FOLLOWING_DAB_FM TIME_DIST_SAME_PRIO SDARS_SMART_FAVORITES SDARS_STATUS_SUBSCRIP_NOTIFI TLAM_VOLUME "
         "RADIO_WEATHERBAND TIME_LAG_IMG TIME_LAG_IMG_LONG MICROPHONE_PARAMETER AF_FUNKTION "},
        {"CAF_ID", "CAF_ID "},
        {"DISPLAY_PIP_CONFIG",
         "ZIN_ANIMATION_CONFIG8 ZIN_DIM_FADE_IN_T3 DIM_DIFF_MAX DIM_DIFF_GAIN HUB_VALUES "
         "ZIN_SEMI_PERMANENT_DISPLAYS_HEARTBEAT DIM_CURVE_Y1 ZIN_DIM_DOWN_MIN DIM_FADE_EXPO_T1 DIM_DIFF_MIN "
         "CID_HMI_ACTIVATION_VIA_TOUCH ZIN_SEMI_PERMANENT_DISPLAYS_NAVI DIM_MIN_OFFSET_BRIG DIM_CURVE_X3 "
         "APIX_LENGTH_RSE_FOMO_RIGHT DIM_FILT_CHANGE_SENS CID_APIX_MODE DIM_FADE_TIME_T0 CID_COLOR_DEPTH "
         "ZIN_VARIANT RSE_DISPLAY_SIZE ZIN_DIM_FADE_IN_T1 APIX_LENGTH_CID CID_COM_MODE RSE_COLOR_DEPTH "
         "ZIN_SEMI_PERMANENT_DISPLAYS_CLIMATE ZIN_SEMI_PERMANENT_DISPLAYS_PDC_PMA ZIN_ANIMATION_CONFIG7 "
         "CID_DISP_AR ZIN_SEMI_PERMANENT_DISPLAYS_AUDIO RSE_COM_MODE ZIN_SEMI_PERMANENT_DISPLAYS_TELEPHONE "
         "DIM_FADE_EXPO_T2 TEMP_THRESHOLD4 DIM_TOLERANCE_ALPHA ZIN_ANIMATION_CONFIG2 "
         "APIX_LENGTH_RSE_FOMO_LEFT ZIN_DIM_UP_MIN DIM_CURVE_X1 DIM_FADE_TIME_T2 DIM_VARIANT "
         "ZIN_ANIMATION_CONFIG5 APIX_LENGTH_KOMBI ZIN_SEMI_PERMANENT_DISPLAYS_SDE "
         "ZIN_SEMI_PERMANENT_DISPLAYS_MSA CID_DISPLAY_SIZE DIM_FADE_TIME_T1 CID_TOUCH_PROXIMITY "
         "CID_DISPLAY_RES DIM_DIFF_THRESHOLD CID_TOUCH_SL ZIN_CRC_CALC ZIN_DISPLAY_FLAG_74 DIM_CURVE_Y3 "
         "ZIN_DIM_CURVE_X2 ZIN_DIM_CURVE_Y1 DIM_CURVE_X2 ZIN_MAX_TARGET_BRIGHTNESS DIM_MAX_OFFSET_BRIG "
         "ZIN_DIM_MAX_OFFSET_BRIG ZIN_DIM_CURVE_X1 ZIN_ANIMATION_CONFIG4 RSE_DISPLAY_RES TEMP_THRESHOLD1 "
         "RSE_APIX_MODE DIM_UP_MIN ZIN_DIM_CURVE_X3 PADDING3 ZIN_DIM_CURVE_Y2 "
         "ZIN_SEMI_PERMANENT_DISPLAYS_USB_BLUETOOTH TEMP_THRESHOLD3 ZIN_DIM_TIME_OUT_T2 DIM_DIFF_BIAS "
         "ZIN_DIM_TIME_OUT_T1 ZIN_ANIMATION_CONFIG3 DIM_DOWN_MIN TEMP_THRESHOLD2 ZIN_PERMANENT_DISPLAY "
         "ZIN_DIM_MIN_OFFSET_BRIG CID_TOUCH DIMMUNGSVARIANTE ZIN_ANIMATION_CONFIG6 ZIN_BLOWER_VARIANT "
         "ENDIANESS_ADAPTED DIM_TOLERANCE_ABS ZIN_DIM_TIME_OUT_T3 ZIN_DIM_CURVE_Y3 ZIN_DIM_FADE_IN_T2 "
         "ZIN_ANIMATION_CONFIG1 DIM_CURVE_Y2 "},
        {"LEAN_DRIVE",
         "HIST_GAS_CONSUMP_SCALE_1 HIST_CONSUMP_AVERAGE HIST_HYB_CONSUMP_SCALE_2 ASD_SOUND_4 ASD_SOUND_OFF "
         "HIST_PAST FAHRSTILANALYSE ECO_TYPE_DRIVETRAIN DRIVE_EXP_RESET LEAN_DRV_TYPE_HYBRID LEAN_DRV_SYS_CID "
         "HIST_PAST_ACT_BAR HIST_PAST_RESET HIST_GAS_CONSUMP_SCALE_4 LEAN_DRV_TYPE_DRIVETRAIN SAILING_COUNTER "
         "HIST_Y_SCALE_STEP_2 HIST_BEV_RECUP_SCALE_1 LEAN_DRV_FORECAST_HYB SOC_DISP_SIGNAL CONDITION_CHECK "
         "DRIVE_EXP_BRW HIST_HYB_CONSUMP HIST_BEV_RECUP_SCALE_2 HIST_Y_SCALE_STEP_5 HIST_PAST_COUNTER_MSA "
         "HIST_FUTURE HIST_Y_SCALE_STEP_3 LEAN_DRV_SPORT_CID ASD_CONFIGURATION SEAT_HEATING_CONSUMER "
         "HIST_GAS_CONSUMP_SCALE_3 HIST_BEV_CONSUMP_SCALE_3 HIST_PAST_COOKIE LEAN_DRV_SPORT_UNIT "
         "HIST_PAST_BAR_COLOUR_PHEV HIST_HYB_CONSUMP_SCALE_3 HIST_FDS_MODE_COLOR HIST_Y_SCALE_STEP_1 "
         "HIST_BEV_CONSUMP_SCALE_1 HIST_PAST_COUNTER_EDRIVE HIST_PAST_AVERAGE_CONSUMP ASD_SOUND_2 "
         "HIST_BEV_CONSUMP_SCALE_2 HIST_GAS_CONSUMP CHARGING_CABLE_SIDE HIST_ZOOM HIST_BEV_CONSUMP "
         "CHARGING_HOSPITALITY HIST_HYB_CONSUMP_SWITCH HIST_PRESENT HIST_PAST_ACT_BAR_HIGHLIGHT "
         "HIST_PAST_BAR_COLOUR_GAS HIST_HYB_CONSUMP_SCALE_1 HIST_PAST_COUNTER_SAILING KI_SELECTION_SOC "
         "HIST_Y_SCALE_STEP_4 EV_MENU_AVAILABLE VEM_PHEV_AVAILABLE HIST_GAS_CONSUMP_SCALE_2 ASD_SOUND_3 "
         "ASD_SOUND_1 HIST_Y_SCALE_STEP_6 FAHRSTILANALYSE_ANIMATION HIST_PRESENT_VARIANT_DXE "
         "HIST_BEV_RECUP_SCALE_3 HIST_FDS_MODE_NAME DRIVE_EXPERIENCE "},
    };
    for (SOrder const& c : cases)
    {
        EXPECT_EQ(namesOf(group(c.group)), c.names) << c.group;
    }
}

TEST(CatalogueTree, TellingRows)
{
    struct SRow
    {
        char const* group;
        char const* function;
        std::uint32_t itemId;
        std::uint32_t byte;
        std::uint32_t maskOrBytes; // the mask of a bit field, the byte count of a run
        std::uint32_t length;
        char const* values;
    };
    SRow const rows[] = {
        {"AUDIO_TUNER_TRAFFIC", "AMPLIFIER_VARIANT", 0x4080EE00u, 29, 0xC0, 1, "INTERNAL=00 EXTERNAL=01 MOST=02"},
        {"AUDIO_TUNER_TRAFFIC", "AUDIO_SIGNAL_ROUTING", 0x6081C018u, 56, 24, 24,
         "STANDARD=00F500F5000000F500F500F500F500F500000000000000F5"},
        {"AUDIO_TUNER_TRAFFIC", "RSE_MAX_VOLUME_STEP", 0x60802802u, 5, 2, 2, "STANDARD=3C4F WERT_364F=364F"},
        {"AUDIO_TUNER_TRAFFIC", "DAB_LAENDERVARIANTEN", 0x4081ABE0u, 53, 0x7C, 1,
         "NICHT_AKTIV=00 ECE=01 AUSTRALIEN=02 KOREA=04 KANADA=08 SINGAPUR=10 CHINA=11"},
        {"AUDIO_TUNER_TRAFFIC", "DAB_STANDARD", 0x4080E1C0u, 28, 0x38, 1,
         "DAB=00 DAB_PLUS=01 DMB_AUDIO=02 DMB_VIDEO=03 NICHT_AKTIV=07"},
        {"AUDIO_TUNER_TRAFFIC", "SOUND_SIGNAL_SET", 0x4080D1C0u, 26, 0x38, 1,
         "ZTR=00 QUELBY=01 HARROWGATE=02 ZTR_I=03 K57=04"},
        {"AUDIO_TUNER_TRAFFIC", "AUDIO_SYSTEM", 0x4080E9E0u, 29, 0x3C, 1,
         "STEREO=00 HIFI=01 TOPHIFI=02 INDIVIDUAL_SOUND=03 VM_SURROUNDSOUND=04 HIGHPREMIUM=05 "
         "HIFI_SYSTEM_VELTRINMIRELO=06"},
        {"AUDIO_TUNER_TRAFFIC", "TLAM_KENNFELD", 0x4080F780u, 30, 0xF0, 1,
         "WERT1=01 WERT2=02 WERT3=03 WERT4=04 WERT5=05 WERT6=06 WERT7=07 WERT8=08 WERT9=09 WERT10=0A WERT11=0B "
         "WERT12=0C"},
        {"AUDIO_TUNER_TRAFFIC", "RADIO_DAB_VARIANTEN", 0x4080E600u, 28, 0xC0, 1, "DOUBLE_TUNER_DOUBLE_HW=02"},
        {"AUDIO_TUNER_TRAFFIC", "TIME_OUT_GONG", 0x408017F8u, 2, 0xFF, 1, "STANDARD=FA"},
        {"CAF_ID", "CAF_ID", 0x61000008u, 0, 8, 8, "VALUE=0500001EF6061E01"},
        {"DISPLAY_PIP_CONFIG", "DIM_CURVE_X1", 0x61800002u, 0, 2, 2, "WERT_0=0000"},
        {"DISPLAY_PIP_CONFIG", "DIM_CURVE_Y1", 0x61803002u, 6, 2, 2, "WERT_325=0145"},
        {"DISPLAY_PIP_CONFIG", "TEMP_THRESHOLD4", 0x61813002u, 38, 2, 2, "WERT_1950=079E"},
        {"DISPLAY_PIP_CONFIG", "ZIN_MAX_TARGET_BRIGHTNESS", 0x61820802u, 65, 2, 2, "WERT_32512=7F00 INITWERT=0000"},
        {"DISPLAY_PIP_CONFIG", "ZIN_PERMANENT_DISPLAY", 0x418247F8u, 72, 0xFF, 1,
         "OFF=00 DREHZAHL=01 DRIVING_MODE=02 ALWAYS_OPEN=03 BLUE=04 YELLOW=05 ORANGE=06 PINK=07 GREEN=08 RED=09 "
         "STRK=0A PHEV=0B"},
        {"DISPLAY_PIP_CONFIG", "HUB_VALUES", 0x41825FF0u, 75, 0xFE, 1,
         "WERT_00=00 WERT_10=0A WERT_20=14 WERT_30=1E WERT_40=28 WERT_50=32 WERT_60=3C WERT_70=46 WERT_80=50 "
         "WERT_90=5A WERT_100=64"},
        {"DISPLAY_PIP_CONFIG", "CID_DISP_AR", 0x41821FC0u, 67, 0xF8, 1, "RATIO_1_00=0F RATIO_1_07=16"},
        {"DISPLAY_PIP_CONFIG", "APIX_LENGTH_CID", 0x41826038u, 76, 0x07, 1,
         "SHORT=00 MEDIUM=01 LONG=02 EXTRA_LONG=03 NOT_AVAILABLE=07"},
        {"DISPLAY_PIP_CONFIG", "CID_DISPLAY_RES", 0x41822838u, 69, 0x07, 1,
         "800_480=01 1280_480=02 1440_540=03 1600_600=04 1920_720=05"},
        {"DISPLAY_PIP_CONFIG", "ZIN_DISPLAY_FLAG_74", 0x41825010u, 74, 0x02, 1, "NICHT_AKTIV=00 AKTIV=01"},
        {"LEAN_DRIVE", "ECO_TYPE_DRIVETRAIN", 0x420007F8u, 0, 0xFF, 1,
         "KONV_OTTO=00 KONV_DIESEL=01 BEV_REX=02 HEV_OTTO=03 HEV_DIESEL=04 PHEV_OTTO=05 PHEV_DIESEL=06 "
         "BEV_OHNE_REX=07"},
        {"LEAN_DRIVE", "HIST_CONSUMP_AVERAGE", 0x42001030u, 2, 0x06, 1, "00=00 01=01 10=02 11=03"},
        {"LEAN_DRIVE", "HIST_GAS_CONSUMP_SCALE_3", 0x42003FF8u, 7, 0xFF, 1, "50=32 60=3C 90=5A"},
        {"LEAN_DRIVE", "LEAN_DRV_FORECAST_HYB", 0x42005380u, 10, 0x70, 1,
         "WERT_1=01 WERT_2=02 WERT_3=03 WERT_4=04 WERT_5=05"},
        {"LEAN_DRIVE", "HIST_Y_SCALE_STEP_1", 0x4200A838u, 21, 0x07, 1, "000=00 001=01 010=02 011=03 100=04"},
        {"LEAN_DRIVE", "HIST_PAST_COUNTER_MSA", 0x4200C180u, 24, 0x30, 1, "AUS=00 MIT_SEK=01 OHNE_SEK=02"},
        {"LEAN_DRIVE", "HIST_PAST_RESET", 0x4200C808u, 25, 0x01, 1, "NICHT_AKTIV=00 AKTIV=01"},
    };
    for (SRow const& r : rows)
    {
        SCOPED_TRACE(r.function);
        CSysetMetaItemImpl const* f = findChild(group(r.group), r.function);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->getItemId(), r.itemId);
        EXPECT_EQ(byteOf(f->getItemId()), r.byte);
        EXPECT_EQ(isMultiByte(f->getItemId()) ? lengthOf(f->getItemId()) : maskOf(f->getItemId()), r.maskOrBytes);
        EXPECT_EQ(f->getValueLength(), r.length);
        EXPECT_EQ(valuesOf(*f), r.values);
    }
    // The unnamed one-bit flag of group 3 stands 53rd.
    EXPECT_STREQ(group("DISPLAY_PIP_CONFIG").getChildAt(52)->getName().getBuffer(), "ZIN_DISPLAY_FLAG_74");
}

namespace
{
// The value of a bit-field function in a coding byte, right-aligned.
std::uint8_t fieldOf(CSysetMetaItemImpl const& f, std::uint8_t codingByte)
{
    std::uint32_t const mask = maskOf(f.getItemId());
    return static_cast<std::uint8_t>((codingByte & mask) >> __builtin_ctz(mask));
}

CSysetMetaItemImpl const* valueNamed(CSysetMetaItemImpl const& f, std::uint8_t const* bytes)
{
    for (tSysetMetaItemPtr const& v : f.getChildren())
    {
        if (std::memcmp(v->getValueBytes(), bytes, v->getValueLength()) == 0)
        {
            return v.get();
        }
    }
    return nullptr;
}
} // namespace

TEST(CatalogueTree, DecodingCodingBytes)
{
    CSysetMetaItemImpl const* tlam = findChild(group("AUDIO_TUNER_TRAFFIC"), "TLAM_KENNFELD");
    ASSERT_NE(tlam, nullptr);
    std::uint8_t const field = fieldOf(*tlam, 0xA5);
    EXPECT_EQ(field, 0x0Au);
    CSysetMetaItemImpl const* named = valueNamed(*tlam, &field);
    ASSERT_NE(named, nullptr);
    EXPECT_STREQ(named->getName().getBuffer(), "WERT10");
    std::uint8_t const zero = fieldOf(*tlam, 0x05);
    EXPECT_EQ(zero, 0u);
    EXPECT_EQ(valueNamed(*tlam, &zero), nullptr);

    CSysetMetaItemImpl const* dab = findChild(group("AUDIO_TUNER_TRAFFIC"), "DAB_LAENDERVARIANTEN");
    ASSERT_NE(dab, nullptr);
    CSysetMetaItemImpl const* china = findChild(*dab, "CHINA");
    ASSERT_NE(china, nullptr);
    std::uint32_t const mask = maskOf(dab->getItemId());
    EXPECT_EQ(static_cast<std::uint32_t>(china->getValueBytes()[0]) << __builtin_ctz(mask), 0x44u);
    EXPECT_EQ(fieldOf(*dab, 0x44), 0x11u);

    // A two-byte run at an odd position, read whole from a group image.
    CSysetMetaItemImpl const& pip = group("DISPLAY_PIP_CONFIG");
    CSysetMetaItemImpl const* bright = findChild(pip, "ZIN_MAX_TARGET_BRIGHTNESS");
    ASSERT_NE(bright, nullptr);
    std::vector<std::uint8_t> image(pip.getCbInfo().blockLength, 0xEEu);
    image[65] = 0x7F;
    image[66] = 0x00;
    CSysetMetaItemImpl const* read = valueNamed(*bright, image.data() + byteOf(bright->getItemId()));
    ASSERT_NE(read, nullptr);
    EXPECT_STREQ(read->getName().getBuffer(), "WERT_32512");
    std::uint8_t const expected[] = {0x7F, 0x00};
    EXPECT_EQ(std::memcmp(read->getValueBytes(), expected, 2), 0);
}

TEST(CatalogueTree, OnlyAmplifierVariantOfGroupsOneToFourHasAMirror)
{
    std::vector<std::string> mirrored;
    for (char const* g : {"AUDIO_TUNER_TRAFFIC", "CAF_ID", "DISPLAY_PIP_CONFIG", "LEAN_DRIVE"})
    {
        for (tSysetMetaItemPtr const& f : group(g).getChildren())
        {
            if (f->getMirrorKeyId() != kNone)
            {
                mirrored.push_back(nameOf(*f));
                EXPECT_EQ(f->getMirrorKeyId(), 0xE0000003u);
            }
        }
    }
    EXPECT_EQ(mirrored, std::vector<std::string>{"AMPLIFIER_VARIANT"});
}

TEST(CatalogueTree, KeysFirstInByteWiseOrder)
{
    CSysetMetaItemImpl const& r = root();
    std::set<std::int32_t> slots;
    unsigned mirrors = 0;
    for (std::uint32_t i = 0; i < 79u; ++i)
    {
        CSysetMetaItemImpl const& key = *r.getChildAt(i);
        SCOPED_TRACE(nameOf(key));
        EXPECT_EQ(key.getItemType(), ESysetMetaItemType::Key);
        EXPECT_EQ(static_cast<std::uint32_t>(key.getItemType()), 1u);
        EXPECT_EQ(key.getChildCount(), 0u);
        EXPECT_EQ(key.getChildren().capacity(), 0u);
        EXPECT_EQ(key.getItemId() >> 30, 3u);
        EXPECT_EQ(key.getValueLength(), key.getPageSize());
        EXPECT_EQ(key.getValueBytes(), nullptr);
        EXPECT_EQ(key.getCbInfo().dataId, 0u);
        EXPECT_EQ(key.getCbInfo().blockLength, 0u);
        EXPECT_EQ(key.getReferenceCount(), 1u);
        EXPECT_LE(key.getValueLength(), 256u);
        if (i > 0u)
        {
            EXPECT_LT(std::strcmp(r.getChildAt(i - 1u)->getName().getBuffer(), key.getName().getBuffer()), 0);
        }
        if (key.getStorageType() == 8u)
        {
            ++mirrors;
            EXPECT_TRUE(slots.insert(key.getMirrorIndex()).second);
        }
        else
        {
            EXPECT_EQ(key.getStorageType(), 1u);
            EXPECT_EQ(key.getMirrorIndex(), -1);
            EXPECT_EQ(key.getMirrorSourceId(), kNone);
        }
    }
    EXPECT_EQ(mirrors, 10u);
    EXPECT_EQ(slots, (std::set<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_STREQ(r.getChildAt(0)->getName().getBuffer(), "BST00");
    EXPECT_STREQ(r.getChildAt(29)->getName().getBuffer(), "BST29");
    EXPECT_STREQ(r.getChildAt(30)->getName().getBuffer(), "BootloaderIntended");
    EXPECT_STREQ(r.getChildAt(78)->getName().getBuffer(), "VicsBeaconActive");
    EXPECT_STREQ(r.getChildAt(79)->getName().getBuffer(), "AUDIO_TUNER_TRAFFIC");
    CSysetMetaItemImpl const* oece = findChild(r, "OECE");
    ASSERT_NE(oece, nullptr);
    EXPECT_EQ(oece->getValueLength(), 256u);
}

TEST(CatalogueTree, EveryKeyAsListed)
{
    struct SKey
    {
        char const* name;
        std::uint32_t itemId;
        std::uint32_t size;
        std::uint32_t storage;
        ESysetMetaDataType dataType;
        std::int32_t slot;
        std::uint32_t source;
        std::uint32_t mirror;
    };
    SKey const keys[] = {
        {"BootloaderIntended", 0xF0004105u, 1u, 1u, ESysetMetaDataType::Bool, -1, kNone, kNone},
        {"CAN_SELECTIVE_WAKEUP", 0xE0000005u, 1u, 8u, ESysetMetaDataType::UInt8, 8, 0x46009840u, kNone},
        {"CPS", 0xF0001001u, 8u, 1u, ESysetMetaDataType::CZyBuffer, -1, kNone, kNone},
        {"CSM_CK", 0xF0003041u, 48u, 1u, ESysetMetaDataType::CZyBuffer, -1, kNone, kNone},
        {"CSM_TK", 0xF0003040u, 96u, 1u, ESysetMetaDataType::CZyBuffer, -1, kNone, kNone},
        {"DefaultBusActive", 0xF0004107u, 1u, 1u, ESysetMetaDataType::Bool, -1, kNone, kNone},
        {"ETH_LEARNED_PORTS", 0xF0004200u, 4u, 1u, ESysetMetaDataType::UInt32, -1, kNone, kNone},
        {"EXTERNAL_MOST", 0xE0000002u, 1u, 8u, ESysetMetaDataType::UInt8, 4, 0x46005020u, kNone},
        {"EnergyMode", 0xF0004103u, 1u, 1u, ESysetMetaDataType::UInt8, -1, kNone, kNone},
        {"ExtendedMode", 0xF0004104u, 1u, 1u, ESysetMetaDataType::UInt8, -1, kNone, kNone},
        {"FINGERPRINT", 0xF0001000u, 14u, 1u, ESysetMetaDataType::CZyBuffer, -1, kNone, kNone},
        {"FlashModeActive", 0xF0004106u, 1u, 1u, ESysetMetaDataType::Bool, -1, kNone, kNone},
        {"GWTABLE_IDX", 0xE0000001u, 1u, 8u, ESysetMetaDataType::UInt8, 3, 0x42806878u, kNone},
        {"HDD_SAFE_MODE", 0xF0003042u, 1u, 8u, ESysetMetaDataType::Bool, 7, kNone, kNone},
        {"INTERNAL_AMPLIFIER", 0xE0000003u, 1u, 8u, ESysetMetaDataType::UInt8, 5, 0x4080EE00u, kNone},
        {"IOC_TRACE_ON_OFF", 0xE0000004u, 1u, 8u, ESysetMetaDataType::UInt8, 6, 0x46005FF8u, kNone},
        {"KISU_ROLLBACK", 0xF0003043u, 1u, 1u, ESysetMetaDataType::UInt8, -1, kNone, kNone},
        {"KLEER_ACTIVATION", 0xF000410Au, 1u, 1u, ESysetMetaDataType::Bool, -1, kNone, kNone},
        {"KNOW_ESTIMATED_YIELD", 0xF000303Fu, 34u, 1u, ESysetMetaDataType::CZyBuffer, -1, kNone, kNone},
        {"OECE", 0xF0005001u, 256u, 1u, ESysetMetaDataType::CZyBuffer, -1, kNone, kNone},
        {"ProgrammingCounter", 0xF0004102u, 2u, 1u, ESysetMetaDataType::UInt16, -1, kNone, kNone},
        {"SDARS_MPFA_STATUS", 0xF0004202u, 1u, 1u, ESysetMetaDataType::UInt8, -1, kNone, kNone},
        {"SDARS_MPFA_VALUE", 0xF0004201u, 1u, 1u, ESysetMetaDataType::UInt8, -1, kNone, kNone},
        {"SDARS_TRANSPORT_MODE", 0xF0004108u, 1u, 1u, ESysetMetaDataType::Bool, -1, kNone, kNone},
        {"SYS_DEBUG", 0xF0004109u, 1u, 1u, ESysetMetaDataType::Bool, -1, kNone, kNone},
        {"TelefonNumberEmergencyServices", 0xF0004001u, 51u, 1u, ESysetMetaDataType::CZyBuffer, -1, kNone, kNone},
        {"TelefonNumberHotline", 0xF0004004u, 51u, 1u, ESysetMetaDataType::CZyBuffer, -1, kNone, kNone},
        {"TelefonNumberLocalDealer", 0xF0004002u, 51u, 1u, ESysetMetaDataType::CZyBuffer, -1, kNone, kNone},
        {"TelefonNumberPasso", 0xF0004003u, 51u, 1u, ESysetMetaDataType::CZyBuffer, -1, kNone, kNone},
        {"TelefonNumberSDARS", 0xF0004005u, 36u, 1u, ESysetMetaDataType::CZyBuffer, -1, kNone, kNone},
        {"TestTheBool", 0xFFFFFF00u, 1u, 1u, ESysetMetaDataType::Bool, -1, kNone, kNone},
        {"TestTheCZyBuffer", 0xFFFFFF09u, 16u, 1u, ESysetMetaDataType::CZyBuffer, -1, kNone, kNone},
        {"TestTheCZyByteStream", 0xFFFFFF0Bu, 3u, 1u, ESysetMetaDataType::CZyByteStream, -1, kNone, kNone},
        {"TestTheCZyString", 0xFFFFFF0Au, 3u, 1u, ESysetMetaDataType::CZyString, -1, kNone, kNone},
        {"TestTheInt16", 0xFFFFFF02u, 2u, 1u, ESysetMetaDataType::Int16, -1, kNone, 0xEFFFFF00u},
        {"TestTheInt32", 0xFFFFFF03u, 4u, 1u, ESysetMetaDataType::Int32, -1, kNone, kNone},
        {"TestTheInt64", 0xFFFFFF04u, 8u, 1u, ESysetMetaDataType::Int64, -1, kNone, kNone},
        {"TestTheInt8", 0xFFFFFF01u, 1u, 1u, ESysetMetaDataType::Int8, -1, kNone, kNone},
        {"TestTheUInt16", 0xFFFFFF06u, 2u, 1u, ESysetMetaDataType::UInt16, -1, kNone, kNone},
        {"TestTheUInt32", 0xFFFFFF07u, 4u, 1u, ESysetMetaDataType::UInt32, -1, kNone, kNone},
        {"TestTheUInt64", 0xFFFFFF08u, 8u, 1u, ESysetMetaDataType::UInt64, -1, kNone, kNone},
        {"TestTheUInt8", 0xFFFFFF05u, 1u, 1u, ESysetMetaDataType::UInt8, -1, kNone, kNone},
        {"TraceRecorderActive24h", 0xF000410Bu, 1u, 1u, ESysetMetaDataType::Bool, -1, kNone, kNone},
        {"V850_TestTheInt16", 0xEFFFFF00u, 2u, 8u, ESysetMetaDataType::Int16, 0, 0xFFFFFF02u, kNone},
        {"V850_TestTheUInt8", 0xEFFFFF03u, 1u, 8u, ESysetMetaDataType::UInt8, 9, kNone, kNone},
        {"V850_test_cb_1", 0xEFFFFF02u, 4u, 8u, ESysetMetaDataType::CZyBuffer, 2, 0x0000003Fu, kNone},
        {"V850_test_cbfunc_0_2_5bits", 0xEFFFFF01u, 1u, 8u, ESysetMetaDataType::UInt8, 1, 0x5F0007C0u, kNone},
        {"VIN", 0xF0001002u, 17u, 1u, ESysetMetaDataType::CZyBuffer, -1, kNone, kNone},
        {"VicsBeaconActive", 0xF0004101u, 1u, 1u, ESysetMetaDataType::Bool, -1, kNone, kNone},
    };
    std::vector<SKey> all;
    for (std::uint32_t n = 0; n < 30u; ++n)
    {
        static char names[30][6];
        std::snprintf(names[n], sizeof(names[n]), "BST%02u", n);
        all.push_back({names[n], 0xF0002000u + n, 8u, 1u, ESysetMetaDataType::UInt64, -1, kNone, kNone});
    }
    all.insert(all.end(), std::begin(keys), std::end(keys));
    ASSERT_EQ(all.size(), 79u);
    for (std::size_t i = 0; i < all.size(); ++i)
    {
        SKey const& k = all[i];
        SCOPED_TRACE(k.name);
        CSysetMetaItemImpl const& key = *root().getChildAt(static_cast<std::uint32_t>(i));
        EXPECT_STREQ(key.getName().getBuffer(), k.name);
        EXPECT_EQ(key.getItemId(), k.itemId);
        EXPECT_EQ(key.getValueLength(), k.size);
        EXPECT_EQ(key.getStorageType(), k.storage);
        EXPECT_EQ(key.getDataType(), k.dataType);
        EXPECT_EQ(key.getMirrorIndex(), k.slot);
        EXPECT_EQ(key.getMirrorSourceId(), k.source);
        EXPECT_EQ(key.getMirrorKeyId(), k.mirror);
    }
}

TEST(CatalogueTree, KeyLinks)
{
    struct SLink
    {
        char const* key;
        std::uint32_t source;
        char const* sourceName;
        std::uint32_t sourceLength;
    };
    SLink const links[] = {
        {"INTERNAL_AMPLIFIER", 0x4080EE00u, "AMPLIFIER_VARIANT", 1u},
        {"GWTABLE_IDX", 0x42806878u, "GATEWAYTABLE", 1u},
        {"CAN_SELECTIVE_WAKEUP", 0x46009840u, "CAN_SELECTIVE_WAKEUP", 1u},
        {"EXTERNAL_MOST", 0x46005020u, "EXTERNER_MOST", 1u},
        {"IOC_TRACE_ON_OFF", 0x46005FF8u, "TRACE", 1u},
        {"V850_test_cb_1", 0x0000003Fu, "test_cb_1", 4u},
        {"V850_test_cbfunc_0_2_5bits", 0x5F0007C0u, "test_cbfunc_0_2_5bits", 1u},
        {"V850_TestTheInt16", 0xFFFFFF02u, "TestTheInt16", 2u},
    };
    for (SLink const& l : links)
    {
        SCOPED_TRACE(l.key);
        CSysetMetaItemImpl const* key = findChild(root(), l.key);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->getMirrorSourceId(), l.source);
        CSysetMetaItemImpl const* source = byId(l.source);
        ASSERT_NE(source, nullptr);
        EXPECT_STREQ(source->getName().getBuffer(), l.sourceName);
        EXPECT_EQ(source->getMirrorKeyId(), key->getItemId());
        EXPECT_EQ(key->getValueLength(), l.sourceLength);
        std::uint32_t const length = source->getItemType() == ESysetMetaItemType::Cb ? source->getCbInfo().blockLength
                                                                                     : source->getValueLength();
        EXPECT_EQ(length, l.sourceLength);
    }
    // A slot and no source.
    for (char const* name : {"HDD_SAFE_MODE", "V850_TestTheUInt8"})
    {
        CSysetMetaItemImpl const* key = findChild(root(), name);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->getStorageType(), 8u) << name;
        EXPECT_GE(key->getMirrorIndex(), 0) << name;
        EXPECT_EQ(key->getMirrorSourceId(), kNone) << name;
    }
}
