/* A preload-like library whose constructor leaves a marker file: loading it
 * anywhere shows, since the marker then exists. */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

char* plugin_cb_help(void);
char* plugin_cb_version(void);

__attribute__((constructor)) static void leave_marker(void)
{
    const char* path = getenv("THCTOR_MARKER");
    if (!path)
        path = "/tmp/thctor_marker_was_loaded";
    int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
}

char* plugin_cb_help(void)
{
    return strdup("thctor");
}

char* plugin_cb_version(void)
{
    return strdup("1");
}
