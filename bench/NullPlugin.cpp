// A plug-in that does nothing: the timing program subtracts the cost of
// calling it, so that what remains is the scatter plug-in's own work.
#include "plugin/MVT93627XY.h"

extern "C" int UserParamNames(char* data) {
    if (data != nullptr) data[0] = '\0';
    return 0;
}

extern "C" int UserScatterDefinition(double*) { return 0; }
