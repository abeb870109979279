// Runs one tool plug-in in this process through the in-process runner:
//   toolhub_runwrap <tool> <argument text>
// prints "start <result>", then "out: <line>" and "err: <line>" for the tool's
// lines; a line on stdin stops every tool, waits for their ends and exits.
#include <toolhub/toolhub_wrap.h>

#include <cstdio>
#include <cstring>

namespace
{

void out(const char* text, int length)
{
    printf("out: %.*s\n", length - 1, text);
    fflush(stdout);
}

void err(const char* text, int length)
{
    printf("err: %.*s\n", length - 1, text);
    fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        fprintf(stderr, "usage: toolhub_runwrap <tool> <argument text>\n");
        return 2;
    }
    toolhub_set_callback_function(1, out);
    toolhub_set_callback_function(2, err);
    printf("start %d\n", toolhub_tool_start(argv[1], argv[2]));
    fflush(stdout);
    char line[64];
    if (!fgets(line, sizeof line, stdin))
    {
    }
    toolhub_tool_stop_all();
    for (int slot = 1; slot < TOOLHUB_WRAP_SLOTS; ++slot)
        wait_for_tool_termination(slot);
    printf("done\n");
    return 0;
}
