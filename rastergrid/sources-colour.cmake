set(QOV_RASTERGRID_COLOUR_SOURCES XPalette.cpp XColorSpace.cpp)
