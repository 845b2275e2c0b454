// A module that loads but is no scatter plug-in: it has one entry point only.
#ifdef _WIN32
#define EXPORT extern "C" __declspec(dllexport)
#else
#define EXPORT extern "C" __attribute__((visibility("default")))
#endif
EXPORT int UserParamNames(char* data) { return data ? 0 : 0; }
