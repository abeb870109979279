/* Returns the constant 42, taking no input and keeping no state. */
int communication_testlib_answer(void)
{
    return 42;
}
