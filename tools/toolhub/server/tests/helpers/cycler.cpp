// Test helper: starts and stops one tool N times through the command
// device and prints "done <bad>" with the number of answers that were
// neither of the expected results.
#include <plat/fd.h>
#include <toolhub/toolhub_commands.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        fprintf(stderr, "usage: cycler <tool> <rounds>\n");
        return 2;
    }
    int fd = plat_open(TOOLHUB_CMD_DEVICE, O_RDWR);
    if (fd < 0)
    {
        perror(TOOLHUB_CMD_DEVICE);
        return 1;
    }
    int bad = 0;
    for (int i = 0, n = atoi(argv[2]); i < n; ++i)
    {
        toolhub_start_t s;
        memset(&s, 0, sizeof s);
        snprintf(s.name, sizeof s.name, "%s", argv[1]);
        s.sink_id = TOOLHUB_SINK_CONSOLE;
        if (plat_devctl(fd, TOOL_START, &s, sizeof s, nullptr) != 0 || (s.sink_id != 0 && s.sink_id != 2))
            ++bad;
        char name[TOOLHUB_NAME_SIZE] = {};
        snprintf(name, sizeof name, "%s", argv[1]);
        int32_t r = -1;
        if (plat_devctl(fd, TOOL_STOP, name, sizeof name, nullptr) != 0)
            ++bad;
        memcpy(&r, name, sizeof r);
        if (r < 0 || r > 2)
            ++bad;
    }
    printf("done %d\n", bad);
    plat_close(fd);
    return 0;
}
