// The capture interface of decoder plug-ins and capture libraries, bound at
// run time, and the property ids the driver uses.
#pragma once

#include <cstdint>

// Describes a C interface that is reached through function pointers instead of linking. A
// CaptureLib holds one opened library and its entry points; the context from its create call is
// then passed to the other calls. Settings and status travel as properties, each picked by a
// 32-bit code and carried as an integer or a pointer. Frames are fetched with a timeout and given
// back by index.
typedef struct capture_context* capture_context_t;

// The first letter lands in the top byte: 'Q', 'E', 'N', 'A' gives 0x51454E41. The casts come
// before the shifts so that a letter moved up by 24 bits cannot overflow a signed int.
#define VIDIN_FOURCC(a, b, c, d) ((uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | uint32_t(d))

enum : uint32_t
{
    // These values are a contract with separately built libraries: changing a letter still
    // compiles, but the library no longer recognises the property.
    CAPTURE_ENABLE = VIDIN_FOURCC('Q', 'E', 'N', 'A'),
    CAPTURE_PROPERTY_NORM = VIDIN_FOURCC('Q', 'N', 'O', 'R'),
    CAPTURE_PROPERTY_DEINTERLACE_MODE = VIDIN_FOURCC('Q', 'D', 'E', 'M'),
    CAPTURE_PROPERTY_SRC_INDEX = VIDIN_FOURCC('Q', 'S', 'I', 'D'),
    CAPTURE_PROPERTY_ADV_SRC_TYPE = VIDIN_FOURCC('A', 'S', 'T', 'P'),
    CAPTURE_PROPERTY_CSI2_NUM_DATA_LANES = VIDIN_FOURCC('Q', 'C', 'N', 'D'),
    CAPTURE_PROPERTY_PXROXA_DECODER_INT1_VECTOR = VIDIN_FOURCC('N', 'I', 'N', '1'),
    CAPTURE_PROPERTY_PXROXA_REGISTER_EVENT = VIDIN_FOURCC('N', 'R', 'E', 'V'),
    CAPTURE_PROPERTY_VERBOSITY = VIDIN_FOURCC('Q', 'V', 'B', 'R'),
    CAPTURE_PROPERTY_LOCK = VIDIN_FOURCC('A', 'L', 'C', 'K'),
    CAPTURE_PROPERTY_FSC_LOCK = VIDIN_FOURCC('A', 'F', 'S', 'C'),
    CAPTURE_PROPERTY_FIELD_FREQ = VIDIN_FOURCC('A', 'O', 'P', 'F'),
    CAPTURE_PROPERTY_WSS = VIDIN_FOURCC('A', 'W', 'S', 'S'),
    CAPTURE_PROPERTY_CURRENT_NORM = VIDIN_FOURCC('Q', 'Q', 'N', 'M'),
    CAPTURE_PROPERTY_FRAME_NBUFFERS = VIDIN_FOURCC('Q', 'F', 'B', 'N'),
    CAPTURE_PROPERTY_FRAME_BUFFERS = VIDIN_FOURCC('Q', 'F', 'B', 'A'),
    CAPTURE_PROPERTY_DST_STRIDE = VIDIN_FOURCC('Q', 'D', 'F', 'S'),
    CAPTURE_PROPERTY_DST_FORMAT = VIDIN_FOURCC('Q', 'D', 'F', 'F'),
    CAPTURE_PROPERTY_SRC_WIDTH = VIDIN_FOURCC('Q', 'S', 'W', 'I'),
    CAPTURE_PROPERTY_SRC_HEIGHT = VIDIN_FOURCC('Q', 'S', 'H', 'E'),
    CAPTURE_PROPERTY_CROP_WIDTH = VIDIN_FOURCC('Q', 'C', 'W', 'I'),
    CAPTURE_PROPERTY_CROP_HEIGHT = VIDIN_FOURCC('Q', 'C', 'H', 'E'),
    CAPTURE_PROPERTY_CROP_X = VIDIN_FOURCC('Q', 'C', 'X', 'P'),
    CAPTURE_PROPERTY_CROP_Y = VIDIN_FOURCC('Q', 'C', 'Y', 'P'),
    CAPTURE_PROPERTY_DST_WIDTH = VIDIN_FOURCC('Q', 'D', 'F', 'W'),
    CAPTURE_PROPERTY_DST_HEIGHT = VIDIN_FOURCC('Q', 'D', 'F', 'H'),
    // Differs from CAPTURE_PROPERTY_VERBOSITY_FILE only in its second letter ('QFBF' against
    // 'QVBF'), so take care when editing either.
    CAPTURE_PROPERTY_FRAME_FLAGS = VIDIN_FOURCC('Q', 'F', 'B', 'F'),
    CAPTURE_PROPERTY_THREAD_PRIORITY = VIDIN_FOURCC('Q', 'T', 'P', 'R'),
    CAPTURE_PROPERTY_VERBOSITY_FILE = VIDIN_FOURCC('Q', 'V', 'B', 'F'),
    CAPTURE_PROPERTY_LOGMSG_PREFIX = VIDIN_FOURCC('Q', 'L', 'M', 'P'),
    CAPTURE_PROPERTY_OMAP_DDR_CLOCK_MHZ = VIDIN_FOURCC('O', 'D', 'C', 'K'),
    CAPTURE_PROPERTY_BRIGHTNESS = VIDIN_FOURCC('Q', 'B', 'R', 'I'),
    CAPTURE_PROPERTY_CONTRAST = VIDIN_FOURCC('Q', 'C', 'O', 'N'),
    CAPTURE_PROPERTY_SATURATION = VIDIN_FOURCC('Q', 'S', 'A', 'T'),
    CAPTURE_PROPERTY_HUE = VIDIN_FOURCC('Q', 'H', 'U', 'E'),
};

// Frame flags a capture library writes per buffer.
enum : uint32_t
{
    // Separate bits that can be combined: 0x2 | 0x4 = 0x6 marks a field that is the bottom one.
    CAPTURE_FRAME_FLAG_ERROR = 0x1,
    CAPTURE_FRAME_FLAG_FIELD = 0x2,
    CAPTURE_FRAME_FLAG_FIELD_BOTTOM = 0x4,
};

// The record a plug-in gets through CAPTURE_PROPERTY_PXROXA_REGISTER_EVENT:
// it sends each event in the mask as a pulse (value = the event bits).
struct DecoderEventRegistration
{
    // The plug-in reads this record by layout, so the order and the 32-bit sizes must stay.
    // DecoderPulseEntry embeds it as its first member.
    int32_t coid;
    int32_t priority;
    int32_t code;
    // Event bits combined: 0x1 | 0x2 = 0x3 asks for both DECODER_EVENT_SIGNAL_FOUND and
    // DECODER_EVENT_SIGNAL_CHANGED.
    int32_t mask;
};

extern "C"
{
    // A run-time lookup yields untyped addresses, so the compiler cannot check these signatures
    // against the library. A wrong one shows up only as a bad call.
    typedef capture_context_t (*capture_create_context_t)(uint32_t flags);
    typedef void (*capture_destroy_context_t)(capture_context_t ctx);
    typedef int (*capture_is_property_t)(capture_context_t ctx, uint32_t prop);
    typedef int (*capture_update_t)(capture_context_t ctx, uint32_t flags);
    typedef int (*capture_set_property_i_t)(capture_context_t ctx, uint32_t prop, int32_t value);
    typedef int (*capture_set_property_p_t)(capture_context_t ctx, uint32_t prop, void* value);
    typedef int (*capture_get_property_i_t)(capture_context_t ctx, uint32_t prop, int32_t* value);
    typedef int (*capture_get_property_p_t)(capture_context_t ctx, uint32_t prop, void** value);
    // The timeout is in nanoseconds and needs 64 bits: 32 bits would end at about 4.29 seconds.
    typedef int (*capture_get_frame_t)(capture_context_t ctx, uint64_t timeout_ns, uint32_t flags);
    typedef int (*capture_release_frame_t)(capture_context_t ctx, uint32_t idx);
}

struct CaptureLib
{
    // CaptureWrapper and DecoderInstance each hold their own table by value, so the two can use
    // different libraries. A context belongs to the table that created it.
    void* handle;
    capture_create_context_t capture_create_context;
    capture_destroy_context_t capture_destroy_context;
    capture_is_property_t capture_is_property;
    capture_update_t capture_update;
    capture_set_property_i_t capture_set_property_i;
    capture_set_property_p_t capture_set_property_p;
    capture_get_property_i_t capture_get_property_i;
    capture_get_property_p_t capture_get_property_p;
    capture_get_frame_t capture_get_frame;
    capture_release_frame_t capture_release_frame;
};

// 0, or -1 after its message (nothing stays open).
int capturelib_load(CaptureLib* lib, const char* path);
// Destroy the library's contexts first: afterwards the entry points may refer to code that is no
// longer mapped.
void capturelib_unload(CaptureLib* lib);
