/* The command device of the tool host: devctl codes, the fixed records that
 * travel with them, result values and sink ids. Shared by every client. */
#ifndef TOOLHUB_COMMANDS_H
#define TOOLHUB_COMMANDS_H
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define TOOLHUB_CMD_DEVICE "/dev/toolhub/cmd"
#define TOOLHUB_STATUS_DEVICE "/dev/toolhub/status"
#define TOOLHUB_IN_DEVICE "/dev/toolhub/in"
#define TOOLHUB_SYNC_TIME_DEVICE "/dev/toolhub/sync/time"
#define TOOLHUB_SYNC_KTRACE_DEVICE "/dev/toolhub/sync/ktrace"
#define TOOLHUB_CONFIG_DEVICE "/dev/toolhub/config"
#define TOOLHUB_EXTERNTOOL_DEVICE "/dev/toolhub/externtool"
#define TOOLHUB_PRELOAD_DEVICE_DIR "/dev/dyne/toolhub"

#define TOOLHUB_NAME_SIZE 200
#define TOOLHUB_OPTIONS_SIZE 1000
#define TOOLHUB_TRIGGER_DATA_SIZE 256
#define TOOLHUB_HELP_SIZE 2500
#define TOOLHUB_STATUS_TEXT_SIZE 25
#define TOOLHUB_VERSION_SIZE 100
#define TOOLHUB_SINKS_TEXT_SIZE 120
#define TOOLHUB_PATH_SIZE 1024

/* Commands (class 5, to-and-from unless noted). */
#define TOOL_START ((int)0xC4B80501u)
#define TOOL_ATTACH ((int)0xC0CC0502u)
#define TOOL_DETACH ((int)0xC0CC0503u)
#define TOOL_TRIGGER ((int)0xC1D00504u)
#define TOOL_STOP ((int)0xC0C80505u)
#define TOOL_STOP_ALL ((int)0x40C80506u) /* from */
#define TOOL_HELP ((int)0xCA8C0507u)
#define TOOL_STATUS ((int)0xC0E1050Bu)
#define TOOL_VERSION ((int)0xC12C050Cu)
#define TOOL_ACTIVE_SINKS ((int)0xC140050Du)
#define TOOL_ERROR_STATUS ((int)0xC0CC050Eu)
#define PRELOAD_TRIGGER ((int)0xC2580510u)
#define SINKHIST_EREASE ((int)0xC0040511u)
#define TOOL_EXEC_STOP ((int)0xC0C80512u)
#define TOOL_FILESINK_PATH ((int)0xC4C80513u)
#define CONFIG_EXEC_START ((int)0xC0C80514u)
#define PRELOAD_REGISTER ((int)0xC0C80533u)
#define PRELOAD_UNREGISTER ((int)0x80C80534u) /* to, no reply data */
#define PRELOAD_GET_ARGS ((int)0xC3E80535u)

/* Bytes of each reply after the devctl reply header. */
#define TOOL_START_REPLY_SIZE 1204
#define TOOL_HELP_REPLY_SIZE 2700
#define TOOL_STATUS_REPLY_SIZE 225
#define TOOL_VERSION_REPLY_SIZE 300
#define TOOL_ACTIVE_SINKS_REPLY_SIZE 320
#define TOOL_ERROR_STATUS_REPLY_SIZE 204
#define PRELOAD_GET_ARGS_REPLY_SIZE 1000
#define TOOLHUB_RESULT_REPLY_SIZE 4

/* Sink ids. */
#define TOOLHUB_SINK_CONSOLE 1
#define TOOLHUB_SINK_FILE 2
#define TOOLHUB_SINK_SLOG 3
#define TOOLHUB_SINK_TRACESERVER 4
#define TOOLHUB_SINK_KTRACE 5
#define TOOLHUB_SINK_CLIENT 6
#define TOOLHUB_SINK_ALL (-1)

/* Results of TOOL_START. */
#define TOOLHUB_START_OK 0
#define TOOLHUB_START_FAILED 1
#define TOOLHUB_START_RUNNING 2

/* Results of TOOL_ATTACH (and the sink attach). */
#define TOOLHUB_ATTACH_OK 0
#define TOOLHUB_ATTACH_FAILED 1
#define TOOLHUB_ATTACH_ALREADY 2

/* Results of TOOL_DETACH. */
#define TOOLHUB_DETACH_OK 0
#define TOOLHUB_DETACH_UNKNOWN 1
#define TOOLHUB_DETACH_NOT_ATTACHED 2

/* Results of TOOL_STOP. */
#define TOOLHUB_STOP_OK 0
#define TOOLHUB_STOP_FAILED 1
#define TOOLHUB_STOP_ALREADY 2

/* Result of CONFIG_EXEC_START. */
#define TOOLHUB_CONFIG_STARTED 5

    typedef struct
    {
        char name[TOOLHUB_NAME_SIZE];
        char options[TOOLHUB_OPTIONS_SIZE];
        int32_t sink_id; /* reply: the result */
        int32_t start_delay;
    } toolhub_start_t; /* 1208 bytes */

    typedef struct
    {
        char name[TOOLHUB_NAME_SIZE];
        int32_t sink_id;
    } toolhub_sink_t; /* 204: TOOL_ATTACH, TOOL_DETACH; reply result at 0 */

    typedef struct
    {
        char name[TOOLHUB_NAME_SIZE];
        int32_t command_id;
        int32_t argument;
        char data[TOOLHUB_TRIGGER_DATA_SIZE];
    } toolhub_trigger_t; /* 464 */

    typedef struct
    {
        char name[TOOLHUB_NAME_SIZE];
        char text[TOOLHUB_HELP_SIZE];
    } toolhub_help_t; /* 2700 */

    typedef struct
    {
        char name[TOOLHUB_NAME_SIZE];
        char text[TOOLHUB_STATUS_TEXT_SIZE];
    } toolhub_status_t; /* 225 */

    typedef struct
    {
        char name[TOOLHUB_NAME_SIZE];
        char text[TOOLHUB_VERSION_SIZE];
    } toolhub_version_t; /* 300 */

    typedef struct
    {
        char name[TOOLHUB_NAME_SIZE];
        char text[TOOLHUB_SINKS_TEXT_SIZE];
    } toolhub_active_sinks_t; /* 320 */

    typedef struct
    {
        char name[TOOLHUB_NAME_SIZE];
        int32_t result;
    } toolhub_error_status_t; /* 204 */

    typedef struct
    {
        char library[TOOLHUB_NAME_SIZE];
        char process[TOOLHUB_NAME_SIZE];
        char command[TOOLHUB_NAME_SIZE];
    } toolhub_preload_trigger_t; /* 600 */

    typedef struct
    {
        char name[TOOLHUB_NAME_SIZE];
        char path[TOOLHUB_PATH_SIZE];
    } toolhub_filesink_path_t; /* 1224 */

#ifdef __cplusplus
}
#endif
#endif
