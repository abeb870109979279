/* memview: the memory display utility run inside toolhub by the command
 * runner, so that its output reaches any sink. */
#include <toolhub/toolhub_client_cmd.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

const char* toolhub_client_get_trigger_option_description(void)
{
    return "     no trigger options defined\n";
}

int main(int argc, char** argv)
{
    if (!argv)
    {
        fprintf(stderr, "TOOLHUB ASSERTION in File: %s, Line: %u\n", __FILE__, (unsigned)__LINE__);
        abort();
    }
    /* Room for the two added words, the argc - 1 given ones and the closing NULL. */
    char** words = calloc((size_t)argc + 2, sizeof *words);
    if (!words)
    {
        fprintf(stderr, "TOOLHUB ASSERTION in File: %s, Line: %u\n", __FILE__, (unsigned)__LINE__);
        abort();
    }
    for (int i = 1; i < argc; ++i)
        if (strcmp(argv[i], "-h") == 0)
            puts("memview [options] - display memory information\n"
                 "   options: those of showmem, listed below; memview --h lists the toolhub options");
    /* the front end's words first, then the utility and its own words */
    int n = 0;
    words[n++] = strdup("runhook");
    /* Any word containing "--", not just starting with it, goes to the front end. "memview -v --x"
       becomes "runhook --x showmem -v"; the order within each group is kept. */
    for (int i = 1; i < argc; ++i)
        if (strstr(argv[i], "--"))
            words[n++] = strdup(argv[i]);
    words[n++] = strdup("showmem");
    /* This test must be the exact opposite of the one above, so that each word is copied once and
       n ends at argc + 1, the count passed on. "-h" reaches the utility as "?". */
    for (int i = 1; i < argc; ++i)
        if (!strstr(argv[i], "--"))
            words[n++] = strdup(strcmp(argv[i], "-h") == 0 ? "?" : argv[i]);
    words[n] = NULL;
    /* One check here covers all the strdup calls above. */
    for (int i = 0; i < n; ++i)
        if (!words[i])
        {
            fprintf(stderr, "TOOLHUB ASSERTION in File: %s, Line: %u\n", __FILE__, (unsigned)__LINE__);
            abort();
        }
    if (toolhub_plugin_exec("runhook", argc + 1, words) == -1)
        puts("[cmd] runhook failed");
    for (int i = 0; i < n; ++i)
        free(words[i]);
    free(words);
    return 0;
}
