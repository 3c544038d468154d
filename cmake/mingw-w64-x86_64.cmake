# Cross build for 64-bit Windows with Debian's mingw-w64. The posix-threads
# variant of the compiler gives std::thread and std::mutex; everything is
# linked statically (libgcc, libstdc++, winpthread), so an executable runs
# alone on a Windows machine without the compiler's DLLs beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MOLVAR_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MOLVAR_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MOLVAR_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${MOLVAR_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MOLVAR_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# -O2 rather than -O3 for Release: at -O3 GCC 12 inlines libstdc++'s string
# concatenation far enough to raise a false -Wrestrict ("accessing
# 9223372036854775810 or more bytes") on plain `"(" + std::to_string(n)`.
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of the Release build")
# The same false -Wrestrict still comes at -O2 from `"literal" + std::string&&`
# (GCC 12's known libstdc++ false positive); it says nothing about our code.
set(CMAKE_CXX_FLAGS_INIT "-Wno-restrict")
