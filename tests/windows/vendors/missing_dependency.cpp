// The DLL the unloadable vendor variant imports from; it is never placed where the loader looks.
#include <windows.h>

extern "C" __declspec(dllexport) int zulMissingDependency() { return 0; }
