# Native 32-bit Linux build with clang (-m32), for AddressSanitizer, UndefinedBehaviorSanitizer
# and libFuzzer on the very sources of the Windows module. Needs g++-multilib for the 32-bit
# C++ runtime and libclang-rt-14-dev for the 32-bit sanitizer runtimes.
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_ASM_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
