// Entry points of the foundation library that are not C++ classes.
#include "foundation/QOVDefs.h"

extern "C" QOV_API const char* NQOV_Version() { return "1.1"; }
