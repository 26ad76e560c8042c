# Cross build for 64-bit Windows with MinGW-w64, from Linux.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DCMAKE_PREFIX_PATH=<Qt 5 built for Windows with the same compiler>
#
# The compilers of the POSIX thread model (Debian: g++-mingw-w64-x86-64-posix), whose runtime libraries
# the Qt built with them uses too: the two thread models ship different libstdc++-6.dll files under the
# same name. Libraries, headers and packages are looked up under the MinGW root and the Qt prefix only;
# programs (Qt's moc, rcc and uic of the cross build run here) on the build host.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(RF4CE_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${RF4CE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RF4CE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${RF4CE_MINGW_TRIPLET}-windres)

# CMAKE_PREFIX_PATH (the Qt prefix) lies outside the MinGW root, so it is a root of its own.
set(CMAKE_FIND_ROOT_PATH /usr/${RF4CE_MINGW_TRIPLET} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
