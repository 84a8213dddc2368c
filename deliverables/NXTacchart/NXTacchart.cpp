// Entry points of the tactical map library that are not C++ classes.
#include "foundation/QOVDefs.h"

extern "C" QOV_API const char* NXTacchart_Version() { return "1.1"; }
