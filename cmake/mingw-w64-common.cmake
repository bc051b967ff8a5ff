# Shared part of the mingw-w64 cross toolchains (Debian's g++-mingw-w64-*).
# The including file sets QUILLOX_MINGW_TRIPLE and CMAKE_SYSTEM_PROCESSOR.
set(CMAKE_SYSTEM_NAME Windows)

# Debian ships two thread models per target; the POSIX one gives the full
# C++ thread library. Fall back to the default name if only that exists.
find_program(QUILLOX_MINGW_CXX NAMES ${QUILLOX_MINGW_TRIPLE}-g++-posix ${QUILLOX_MINGW_TRIPLE}-g++ REQUIRED)
# GoogleTest's project also enables C.
find_program(QUILLOX_MINGW_CC NAMES ${QUILLOX_MINGW_TRIPLE}-gcc-posix ${QUILLOX_MINGW_TRIPLE}-gcc REQUIRED)
find_program(QUILLOX_MINGW_RC NAMES ${QUILLOX_MINGW_TRIPLE}-windres)
set(CMAKE_CXX_COMPILER ${QUILLOX_MINGW_CXX})
set(CMAKE_C_COMPILER ${QUILLOX_MINGW_CC})
if(QUILLOX_MINGW_RC)
  set(CMAKE_RC_COMPILER ${QUILLOX_MINGW_RC})
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${QUILLOX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Self-contained programs: libgcc, libstdc++ and winpthread linked in, so the
# .exe runs without the compiler's DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests registered with add_test run the .exe through wine when it is there.
find_program(QUILLOX_WINE NAMES wine)
if(QUILLOX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUILLOX_WINE})
endif()
