# Cross build for Windows x86-64 with Debian's MinGW-w64 (GCC 12), the
# posix-threads variant: the win32-threads one has no std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(QUORIN_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUORIN_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORIN_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORIN_MINGW_TRIPLET}-windres)
set(CMAKE_OBJCOPY ${QUORIN_MINGW_TRIPLET}-objcopy CACHE FILEPATH "")
set(CMAKE_STRIP ${QUORIN_MINGW_TRIPLET}-strip CACHE FILEPATH "")

# Libraries and headers come from the MinGW tree only (zlib from
# libz-mingw-w64-dev); programs run during the build are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${QUORIN_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything static, so a program needs no MinGW DLL beside it (libgcc,
# libstdc++, winpthread). In C++23 mode GCC 12 defines
# std::type_info::operator== inline while libstdc++.a's tinfo.o still carries
# its out-of-line copy, so a static link sees it twice
# (https://gcc.gnu.org/bugzilla/show_bug.cgi?id=110572); both copies are the
# same code, and the linker is told to keep the first.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--allow-multiple-definition")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -Wl,--allow-multiple-definition")
