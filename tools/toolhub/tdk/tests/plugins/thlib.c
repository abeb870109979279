/* A library for the child helper to map. */
int thlib_value(void);
int thlib_value(void)
{
    return 42;
}
