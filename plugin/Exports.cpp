// Exports.cpp - the module's entry points; nothing else leaves the module.
#include "MVT93627XY.h"
#include "ScatterData.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// Load and unload need nothing: the tables are read by the first call.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif

extern "C" int UserParamNames(char* data) { return mvt::WriteParamName(data); }

extern "C" int UserScatterDefinition(double* data) { return mvt::RunScatterCall(data); }
