/* The command front end: a tool command program hands its whole command
 * line to toolhub_plugin_exec (tool plug-ins) or toolhub_lib_exec (preload
 * libraries). One-dash words are the tool's, two-dash words the front end's. */
#ifndef TOOLHUB_CLIENT_CMD_H
#define TOOLHUB_CLIENT_CMD_H

#include <toolhub/toolhub_client.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define TOOLHUB_PLUGIN_OPTSTRING "a:d:e:Ef:hi:qQt:s:vn:"
#define TOOLHUB_PRELOAD_OPTSTRING "a:d:f:hi:t:vn:"

    extern const char* const toolhub_sinkid_array[7];
    extern char* const toolhub_plugin_trigger_opts[];
    extern char* const client_subopts[];
    extern char* const preload_subopts[];

    int toolhub_plugin_exec(const char* tool_name, int argc, char** argv);
    int toolhub_lib_exec(const char* library_name, int argc, char** argv);
    /* '-' for a tool word (and its values), the option letter, '?' or -1. */
    int getopt_client(int argc, char** argv, const char* optstring, int* is_client);
    /* The tool's words from argv[1] on as one malloc'd text. 0, or 1 when
     * out of memory. */
    int parse_tool_params(int argc, char** argv, const char* optstring, char** text);
    int noToolName(const char* name);
    /* A command program may define its own. */
    const char* toolhub_client_get_trigger_option_description(void);
    void printSpaces(int count);

#ifdef __cplusplus
}
#endif
#endif
