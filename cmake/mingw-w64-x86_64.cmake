# Cross-builds forgeloom for Windows x86-64 with MinGW-w64 (the posix thread model, so std::thread
# and std::mutex work), linked statically: the .exe needs no DLL beside it.
#   cmake --preset windows   (build/win, Ninja, this file as the toolchain file)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

# libstdc++, libgcc and winpthread all go into the executable. Stacks get the 8 MiB a Linux
# thread has rather than Windows' 1 MiB: the JSON reader goes as deep as the nesting limit allows.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--stack,8388608")

# Programs built here run under Wine: CTest and gtest discovery start them through it.
find_program(FORGELOOM_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(FORGELOOM_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FORGELOOM_WINE})
endif()

# Boost is header-only for us and comes from the Debian package under /usr/include. Handing the
# cross compiler /usr/include itself would mix the host's C library headers into the build, so a
# folder in the build tree holds nothing but a link to the boost folder.
set(FORGELOOM_BOOST_ROOT ${CMAKE_BINARY_DIR}/boost-root)
if(NOT CMAKE_BINARY_DIR MATCHES "CMakeTmp" AND NOT EXISTS ${FORGELOOM_BOOST_ROOT}/include/boost)
  file(MAKE_DIRECTORY ${FORGELOOM_BOOST_ROOT}/include)
  file(CREATE_LINK /usr/include/boost ${FORGELOOM_BOOST_ROOT}/include/boost SYMBOLIC)
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET} ${FORGELOOM_BOOST_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(Boost_NO_BOOST_CMAKE ON)
set(Boost_INCLUDE_DIR ${FORGELOOM_BOOST_ROOT}/include CACHE PATH "Boost headers for the cross build")
