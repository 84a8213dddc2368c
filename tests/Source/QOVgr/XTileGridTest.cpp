#include "Source/QOVgr/XTileGrid.h"

#include <gtest/gtest.h>
