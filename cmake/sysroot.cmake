# SPDX-License-Identifier: MIT
# Shared part of the cross toolchains: the libraries the host and the tests
# link (fmt, SQLite, GoogleTest, Google Benchmark) come from Debian's packages
# of the target architecture, unpacked by scripts/cross into a private
# sysroot; headers, libraries and CMake packages are looked up there only.
if(NOT SMD_TARGET_TRIPLET)
  message(FATAL_ERROR "set SMD_TARGET_TRIPLET before including sysroot.cmake")
endif()
if(DEFINED ENV{SMD_SYSROOT})
  set(SMD_SYSROOT "$ENV{SMD_SYSROOT}")
else()
  get_filename_component(SMD_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../build/sysroot/${SMD_SYSROOT_NAME}" ABSOLUTE)
endif()
if(NOT EXISTS "${SMD_SYSROOT}/usr/lib/${SMD_TARGET_TRIPLET}")
  message(FATAL_ERROR "no sysroot at ${SMD_SYSROOT}: run scripts/cross --setup")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_LIBRARY_ARCHITECTURE ${SMD_TARGET_TRIPLET})
list(APPEND CMAKE_FIND_ROOT_PATH "${SMD_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
