// A library that is loadable but is no UI library: it has no entry point.
extern "C" __attribute__((visibility("default"))) int something_else()
{
    return 0;
}
