/* The registration kit of a preload library: the passive check, the
 * registration with toolhub (late when toolhub is not yet up), the library's
 * arguments and settings, and its command device
 * "/dev/dyne/toolhub/<tool>/<pid>" served in a thread of the host. */
#ifndef TOOLHUB_PRELOAD_H
#define TOOLHUB_PRELOAD_H

#include <plat/iofunc.h>

#include <semaphore.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define PRELOAD_ARGLIST_SIZE 1000
#define PRELOAD_ARGS_USED 20
#define PRELOAD_COMMAND_NAME_SIZE 32

    typedef int (*preload_command_fn)(char* argument);

    typedef struct preload_command
    {
        char name[PRELOAD_COMMAND_NAME_SIZE];
        preload_command_fn handler;
        struct preload_command* next;
    } preload_command;

    /* The command device's record: the attribute first, so that a handler
     * reaches the record through the open control block. */
    typedef struct preload_commander
    {
        plat_iofunc_attr_t attr;
        plat_dispatch_t* dpp;
        plat_dispatch_context_t* ctp;
        preload_command* commands;
        const char* name;
        sem_t* attached; /* posted once the device is attached or failed; may be null */
    } preload_commander;

    extern int32_t own_tool_id;
    extern char* preload_arglist[PRELOAD_ARGLIST_SIZE];
    extern preload_command* preload_commands;

    /* 1 stay passive (one of toolhub's own programs), 0 act. */
    int toolhub_preload_action(void);
    int toolhub_add_command(const char* name, preload_command_fn handler);
    /* 0 registered or pending, 1 failure. */
    int toolhub_register_library(const char* name);
    /* 0 sent, 1 toolhub not reachable. */
    int toolhub_unregister_library(const char* name);
    /* NAME=value among the arguments, else the environment's value. */
    char* preload_getenv(const char* name, char** table);
    void preload_parse_arglist(char* text);
    int toolhub_preload_lateconnect(const char* name);
    int _tbox_dyne_commander_initialize(const char* name);
    int _tbox_resmgr_init(preload_commander* commander);
    int _tbox_io_write(plat_resmgr_context_t* ctp, plat_io_write_t* msg, plat_iofunc_ocb_t* ocb);
    int _tbox_io_read(plat_resmgr_context_t* ctp, plat_io_read_t* msg, plat_iofunc_ocb_t* ocb);

    /* Supplied by each library; the kit makes the help and version texts. */
    const char* get_tool_usage(void);
    char* plugin_cb_help(void);
    char* plugin_cb_version(void);

#ifdef __cplusplus
}
#endif
#endif
