# Cross-compiling for 64-bit Windows with Debian's mingw-w64 GCC, posix-threads variant (the
# win32-threads variant of GCC 12 has no std::thread or std::mutex). Everything is linked
# statically, so that the executable needs no DLL beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QC_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QC_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QC_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QC_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${QC_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${QC_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

# Libraries and headers come from the mingw sysroot and the prefixes given in
# CMAKE_PREFIX_PATH (the dependency cache), never from the build machine's own folders.
set(CMAKE_FIND_ROOT_PATH /usr/${QC_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# The dependency cache built by scripts/windows-deps is searched as one more root.
if(QC_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${QC_WINDOWS_DEPS})
  list(APPEND CMAKE_PREFIX_PATH ${QC_WINDOWS_DEPS})
endif()
