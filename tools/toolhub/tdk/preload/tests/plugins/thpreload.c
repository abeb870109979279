/* A test preload library on the kit: commands "echo" (prints its argument)
 * and "show" (prints its id, arguments and one setting). */
#include <toolhub/toolhub_preload.h>

#include <stdio.h>

static const char usage[] = "thpreload - test preload library; commands: echo [words], show";

const char* get_tool_usage(void)
{
    return usage;
}

static int onEcho(char* argument)
{
    printf("echo [%s]\n", argument ? argument : "(null)");
    fflush(stdout);
    return 0;
}

static int onShow(char* argument)
{
    (void)argument;
    int count = 0;
    while (count < PRELOAD_ARGS_USED && preload_arglist[count])
        ++count;
    const char* depth = preload_getenv("ALLOCSTACK_STACK_DEPTH", preload_arglist);
    printf("show id=%d args=%d depth=%s\n", (int)__atomic_load_n(&own_tool_id, __ATOMIC_ACQUIRE), count,
           depth ? depth : "(null)");
    fflush(stdout);
    return 0;
}

__attribute__((constructor)) static void thpreloadInit(void)
{
    if (toolhub_preload_action())
    {
        puts("passive");
        fflush(stdout);
        return;
    }
    toolhub_add_command("echo", onEcho);
    toolhub_add_command("show", onShow);
    printf("active %d\n", toolhub_register_library("thpreload"));
    fflush(stdout);
}

__attribute__((destructor)) static void thpreloadFini(void)
{
    if (!toolhub_preload_action())
        toolhub_unregister_library("thpreload");
}
