# Cross-compile for 64-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-x86-64-posix).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MVT_MINGW_PREFIX x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${MVT_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MVT_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${MVT_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MVT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program and the DLL carry their runtime inside: nothing to install beside them. No time
# stamp in the PE headers either, so that the same source links to the same bytes
set(MVT_MINGW_LINK "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${MVT_MINGW_LINK}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${MVT_MINGW_LINK}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${MVT_MINGW_LINK}")
