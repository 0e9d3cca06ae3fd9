# Cross build for 32-bit Windows with Debian's clang: the second compiler, on mingw-w64's
# headers, runtime and GNU ld. The C++ library is the posix-thread GCC's libstdc++, headers and
# archives both, so that the module and the tests link the same runtime as the GCC build and
# only the compiler differs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(VRM_MINGW_TARGET i686-w64-mingw32)
# The posix GCC's own folder (/usr/lib/gcc/i686-w64-mingw32/12-posix on Debian 12), asked of
# the compiler itself so that another GCC version needs no edit here.
execute_process(COMMAND ${VRM_MINGW_TARGET}-g++-posix -print-libgcc-file-name
                OUTPUT_VARIABLE VRM_MINGW_LIBGCC OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
get_filename_component(VRM_MINGW_GCC "${VRM_MINGW_LIBGCC}" DIRECTORY)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${VRM_MINGW_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${VRM_MINGW_TARGET})
set(CMAKE_ASM_COMPILER clang)
set(CMAKE_ASM_COMPILER_TARGET ${VRM_MINGW_TARGET})
# The sysroot keeps clang to mingw-w64's headers: without it clang adds /usr/include, and
# libstdc++ then takes glibc's <sys/single_threaded.h> for a Windows build.
set(CMAKE_SYSROOT /usr/${VRM_MINGW_TARGET})
set(CMAKE_RC_COMPILER ${VRM_MINGW_TARGET}-windres)
set(CMAKE_OBJCOPY ${VRM_MINGW_TARGET}-objcopy CACHE FILEPATH "objcopy for PE files")

set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${VRM_MINGW_GCC}/include/c++
    ${VRM_MINGW_GCC}/include/c++/${VRM_MINGW_TARGET} ${VRM_MINGW_GCC}/include/c++/backward)
# GNU ld, statically: -pthread puts winpthreads into the link after libstdc++, which needs it.
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=bfd -static -pthread -L${VRM_MINGW_GCC}")
endforeach()

set(CMAKE_FIND_ROOT_PATH /usr/${VRM_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
