# The module as it is released, built into the very file that the tests load:
# - reproducible: no link time stamp and no build folder in its bytes, so one commit built in
#   any folder at any time gives the same file (scripts/check-reproducible.sh proves it);
# - stripped: the debug information and the symbol table go into Varnostrelium.dll.debug
#   beside it, which a debugger finds through the module's .gnu_debuglink section; the DLL
#   keeps only what Windows and a host use.
# Included from the top CMakeLists.txt for the Windows target Varnostrelium.

# Debug information for our own code too (-g leaves the code as it is), at the link as well,
# where link-time optimisation compiles the module again.
target_compile_options(Varnostrelium PRIVATE -g)
target_link_options(Varnostrelium PRIVATE -g)

# Source and build folders become fixed names in file names, debug information and macros.
# The build folder is given last so that it wins over the source folder that may hold it.
set(VRM_PREFIX_MAPS -ffile-prefix-map=${CMAKE_SOURCE_DIR}=varnostrelium
                    -ffile-prefix-map=${CMAKE_BINARY_DIR}=varnostrelium-build)
target_compile_options(Varnostrelium PRIVATE ${VRM_PREFIX_MAPS})
# With link-time optimisation the code is compiled again at the link, from the link's options.
target_link_options(Varnostrelium PRIVATE ${VRM_PREFIX_MAPS} -Wl,--no-insert-timestamp)

if(NOT CMAKE_OBJCOPY)
  message(FATAL_ERROR "objcopy for PE files not found: set CMAKE_OBJCOPY")
endif()
# objcopy writes a new PE header and stamps it with the time of day unless SOURCE_DATE_EPOCH
# names one: 0, as the linker leaves it.
add_custom_command(TARGET Varnostrelium POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0
          ${CMAKE_OBJCOPY} --only-keep-debug Varnostrelium.dll Varnostrelium.dll.debug
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0
          ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=Varnostrelium.dll.debug Varnostrelium.dll
  WORKING_DIRECTORY $<TARGET_FILE_DIR:Varnostrelium>
  BYPRODUCTS ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/Varnostrelium.dll.debug
  COMMENT "Splitting the debug information of Varnostrelium.dll into Varnostrelium.dll.debug"
  VERBATIM)
