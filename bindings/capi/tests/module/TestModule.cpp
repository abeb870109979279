// Loaded by the library-loading tests under several names.
extern "C" int capi_test_module_marker()
{
    return 42;
}
