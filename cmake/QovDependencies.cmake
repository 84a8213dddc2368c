# Every package the build uses, found once; the modules, tests and
# benchmarks link the targets and variables defined here.

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

# Windows, GLX contexts and synthetic input; GL, GLU and GLEW.
find_package(X11 REQUIRED)
if(NOT X11_Xtst_FOUND)
  message(FATAL_ERROR "libXtst (package libxtst-dev) is required")
endif()
find_package(OpenGL REQUIRED COMPONENTS OpenGL GLX)
if(NOT TARGET OpenGL::GLU)
  message(FATAL_ERROR "GLU not found (Debian package libglu1-mesa-dev)")
endif()
find_package(GLEW REQUIRED)

# Text: fontconfig matches the faces, FreeType draws them; Cairo (with its
# FreeType fonts) is the anti-aliased back-end; libuemf reads metafiles.
find_package(Freetype REQUIRED)
find_package(Fontconfig REQUIRED)
pkg_check_modules(QOV_CAIRO REQUIRED IMPORTED_TARGET GLOBAL cairo)
pkg_check_modules(QOV_CAIRO_FT REQUIRED IMPORTED_TARGET GLOBAL cairo-ft fontconfig)
find_path(UEMF_INCLUDE_DIR uemf.h REQUIRED)
find_library(UEMF_LIBRARY uemf REQUIRED)

# Pictures and compression: libjpeg-turbo, giflib, libpng, zlib; DXT3 and
# DXT5 by libsquish.
find_package(JPEG REQUIRED)
find_package(GIF REQUIRED)
find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)
find_library(QOV_SQUISH_LIBRARY squish REQUIRED)
find_path(QOV_SQUISH_INCLUDE squish.h REQUIRED)

# Solvers, documents, keys and remote files.
find_package(ALGLIB REQUIRED CONFIG)
pkg_check_modules(QOV_TINYXML2 REQUIRED IMPORTED_TARGET GLOBAL tinyxml2)
pkg_check_modules(QOV_SODIUM REQUIRED IMPORTED_TARGET GLOBAL libsodium)
find_package(CURL REQUIRED)

# Spatial references: GDAL (the coordinate-system driver and the test peers),
# PROJ's database, GeographicLib as a peer of the tests and benchmarks.
find_package(GDAL REQUIRED)
find_library(QOV_PROJ_LIBRARY proj REQUIRED)

# Peers and frameworks of the tests and benchmarks.
if(QOV_BUILD_TESTS OR QOV_BUILD_BENCH)
  find_package(Eigen3 3.3 REQUIRED NO_MODULE)
  find_library(QOV_GEOGRAPHICLIB_LIBRARY GeographicLib REQUIRED)
endif()
if(QOV_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(QOV_BUILD_BENCH)
  find_package(benchmark REQUIRED)
  pkg_check_modules(QOV_PIXMAN REQUIRED IMPORTED_TARGET GLOBAL pixman-1)
endif()
