# SPDX-License-Identifier: MIT
# 32-bit x86 with the host's GCC and its multilib (-m32). The programs run
# natively; the target's libraries come from the sysroot (sysroot.cmake).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(SMD_TARGET_TRIPLET i386-linux-gnu)
set(SMD_SYSROOT_NAME i386)
include(${CMAKE_CURRENT_LIST_DIR}/sysroot.cmake)
# The kernel's <asm/...> headers for i386 (linux-libc-dev in the sysroot):
# GCC's -m32 does not look in a multiarch include directory.
set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES ${SMD_SYSROOT}/usr/include/${SMD_TARGET_TRIPLET})
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${SMD_SYSROOT}/usr/include/${SMD_TARGET_TRIPLET})
