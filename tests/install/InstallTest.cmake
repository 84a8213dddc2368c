# cmake -DSTEP=<install|cmake|pkgconfig> -DBUILD=<build dir> -DWORK=<folder>
#       -DHOST=<host sources> -DCXX=<compiler> [-DFLAGS=<compile and link flags>] -P InstallTest.cmake
# install:   installs the build into WORK/prefix and checks the layout.
# cmake:     configures and builds the host with find_package(QOV), runs it.
# pkgconfig: compiles the host with pkg-config's flags, runs it, and compiles
#            every installed header with those flags alone.
cmake_minimum_required(VERSION 3.25)
set(prefix ${WORK}/prefix)
separate_arguments(flags UNIX_COMMAND "${FLAGS}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

function(run_host program)
  run(${program})
  message(STATUS "${run_output}")
  if(NOT run_output MATCHES "one process record\n" OR run_output MATCHES "NOT one")
    message(FATAL_ERROR "the host did not see one process record:\n${run_output}")
  endif()
  if(NOT run_output MATCHES "the host API works\n")
    message(FATAL_ERROR "the host API failed in the host:\n${run_output}")
  endif()
endfunction()

if(STEP STREQUAL "install")
  file(REMOVE_RECURSE ${WORK})
  run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})
  foreach(lib IN ITEMS NQOV NXTacchart)
    foreach(name IN ITEMS lib${lib}.so lib${lib}.so.1 lib${lib}.so.1.1.0)
      if(NOT EXISTS ${prefix}/lib/${name})
        message(FATAL_ERROR "missing lib/${name}")
      endif()
    endforeach()
    run(readelf -d ${prefix}/lib/lib${lib}.so.1.1.0)
    if(NOT run_output MATCHES "Library soname: \\[lib${lib}\\.so\\.1\\]")
      message(FATAL_ERROR "lib${lib}: no SONAME lib${lib}.so.1\n${run_output}")
    endif()
  endforeach()
  foreach(file IN ITEMS lib/libXProcHub.so lib/libXTraceSink.so
                        lib/cmake/QOV/QOVConfig.cmake lib/cmake/QOV/QOVConfigVersion.cmake
                        lib/pkgconfig/NQOV.pc lib/pkgconfig/NXTacchart.pc
                        include/foundation/XGlobal.h include/foundation/QOVDefs.h
                        include/Source/QOVgr/XRenderTarget.h include/platform/PlatformWindow.h
                        include/managed/foundation/XThread.h include/managed/foundation/XEventList.h
                        include/platform/WinMessages.h)
    if(NOT EXISTS ${prefix}/${file})
      message(FATAL_ERROR "missing ${file}")
    endif()
  endforeach()
  # Only headers: no sources, no test or build files.
  file(GLOB_RECURSE stray ${prefix}/include/*)
  list(FILTER stray EXCLUDE REGEX "\\.h$")
  if(stray)
    message(FATAL_ERROR "not a header under include/: ${stray}")
  endif()
elseif(STEP STREQUAL "cmake")
  set(bin ${WORK}/host-cmake)
  file(REMOVE_RECURSE ${bin})
  run(${CMAKE_COMMAND} -S ${HOST} -B ${bin} -G Ninja -DCMAKE_BUILD_TYPE=Release
      -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX}
      "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
  run(${CMAKE_COMMAND} --build ${bin})
  run_host(${bin}/qovhost)
elseif(STEP STREQUAL "pkgconfig")
  set(bin ${WORK}/host-pkgconfig)
  file(REMOVE_RECURSE ${bin})
  file(MAKE_DIRECTORY ${bin})
  set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
  run(pkg-config --cflags --libs NQOV NXTacchart)
  separate_arguments(pc UNIX_COMMAND "${run_output}")
  run(${CXX} -std=c++20 ${flags} ${HOST}/host.cpp ${pc} -Wl,-rpath,${prefix}/lib -o ${bin}/qovhost)
  run_host(${bin}/qovhost)
  # Every installed header compiles on its own flags: nothing it includes is missing.
  file(GLOB_RECURSE headers RELATIVE ${prefix}/include ${prefix}/include/*.h)
  set(all "")
  foreach(header IN LISTS headers)
    string(APPEND all "#include \"${header}\"\n")
  endforeach()
  file(WRITE ${bin}/all.cpp "${all}")
  run(${CXX} -std=c++20 -fsyntax-only ${pc} ${bin}/all.cpp)
else()
  message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()
