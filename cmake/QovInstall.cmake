# What `cmake --install <build> --prefix P` puts down for a host program:
#   P/lib            libNQOV.so and libNXTacchart.so (SONAME .1, version 1.1.0),
#                    and beside them the sibling libraries libXProcHub.so and
#                    libXTraceSink.so (see below); the conversion driver in
#                    P/lib/CCDrivers
#   P/include        the headers of the two libraries' API, in their folders
#   P/lib/cmake/QOV  the CMake package: find_package(QOV) gives QOV::NQOV and
#                    QOV::NXTacchart
#   P/lib/pkgconfig  NQOV.pc and NXTacchart.pc
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QOV_VERSION 1.1.0)
set(QOV_SOVERSION 1)
set_target_properties(NQOV NXTacchart PROPERTIES VERSION ${QOV_VERSION} SOVERSION ${QOV_SOVERSION})

install(TARGETS NQOV NXTacchart EXPORT QOVTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The siblings are loaded by bare file name at run time, never linked. The
# registry is looked for beside the host program, then beside the library
# that asks, then along the linker's path: beside the two libraries it is
# found for any host. The log writer is looked for beside the host program
# only, so a host that wants a log puts (or links) libXTraceSink.so there.
install(TARGETS XProcHub XTraceSink LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The coordinate-conversion driver is loaded from "CCDrivers/" beside the host
# program: a host that draws rasters or converts coordinates copies (or links)
# P/lib/CCDrivers there; the package names the folder (QOV_CCDRIVERS_DIR).
install(TARGETS QOVccGDALDriver LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/CCDrivers)

# The public headers: every header of the modules the libraries export, but
# the *Impl.h insides, and whatever those include from the repository
# (the platform types they use), plus the window layer NXTacchart exports.
function(qov_public_headers out)
  set(todo)
  foreach(folder IN ITEMS foundation geodesy rastergrid warp drawing coordref
                          Source/QOVgr Source/QOVdfs Source/QOVtacchart
                          managed/foundation managed/tacchart)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}
      ${CMAKE_SOURCE_DIR}/${folder}/*.h)
    list(FILTER found EXCLUDE REGEX "Impl\\.h$")
    list(APPEND todo ${found})
  endforeach()
  list(APPEND todo platform/PlatformDisplay.h platform/PlatformWindow.h platform/PlatformGL.h)
  set(seen)
  while(todo)
    list(POP_FRONT todo header)
    if(header IN_LIST seen OR NOT EXISTS ${CMAKE_SOURCE_DIR}/${header})
      continue()
    endif()
    list(APPEND seen ${header})
    file(STRINGS ${CMAKE_SOURCE_DIR}/${header} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" included "${line}")
      list(APPEND todo ${included})
    endforeach()
  endwhile()
  list(SORT seen)
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

qov_public_headers(QOV_PUBLIC_HEADERS)
foreach(header IN LISTS QOV_PUBLIC_HEADERS)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${CMAKE_SOURCE_DIR}/${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${folder})
endforeach()

set(QOV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QOV)
install(EXPORT QOVTargets NAMESPACE QOV:: DESTINATION ${QOV_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QOVConfig.cmake.in
  ${CMAKE_BINARY_DIR}/cmake/QOVConfig.cmake INSTALL_DESTINATION ${QOV_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/QOVConfigVersion.cmake
  VERSION ${QOV_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/QOVConfig.cmake ${CMAKE_BINARY_DIR}/cmake/QOVConfigVersion.cmake
  DESTINATION ${QOV_CMAKE_DIR})

# Relocatable: the prefix is found from the .pc file's own folder.
string(REGEX REPLACE "[^/]+" ".." QOV_PC_UP "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
foreach(lib IN ITEMS NQOV NXTacchart)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${lib}.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/${lib}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${lib}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
