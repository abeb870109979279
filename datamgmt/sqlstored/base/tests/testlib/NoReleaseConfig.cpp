// A configuration library that offers "getInstance" only, and no object.
class IDmsServiceConfiguration;

extern "C" __attribute__((visibility("default"))) IDmsServiceConfiguration* getInstance()
{
    return nullptr;
}
