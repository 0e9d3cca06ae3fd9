# 32-bit Windows DLLs with clang for i686-w64-mingw32, on mingw-w64's headers and C runtime and
# GNU ld (Debian and Ubuntu: apt install clang gcc-mingw-w64-i686).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CHART_PLUGIN_TARGET i686-w64-mingw32)
set(CMAKE_C_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET ${CHART_PLUGIN_TARGET})
# Without a sysroot clang would add the Linux /usr/include.
set(CMAKE_SYSROOT /usr/${CHART_PLUGIN_TARGET})
set(CMAKE_RC_COMPILER ${CHART_PLUGIN_TARGET}-windres)

# libgcc, which clang's mingw driver links, lies in mingw-w64 GCC's folder: asked of that GCC so
# that its version needs no edit here.
execute_process(COMMAND ${CHART_PLUGIN_TARGET}-gcc -print-libgcc-file-name
                OUTPUT_VARIABLE CHART_PLUGIN_LIBGCC OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
get_filename_component(CHART_PLUGIN_GCC_LIB "${CHART_PLUGIN_LIBGCC}" DIRECTORY)
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=bfd -L${CHART_PLUGIN_GCC_LIB}")
endforeach()

set(CMAKE_FIND_ROOT_PATH /usr/${CHART_PLUGIN_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
