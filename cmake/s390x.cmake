# SPDX-License-Identifier: MIT
# Big-endian 64-bit s390x with Debian's cross compiler. The programs run under
# qemu-user through binfmt_misc, with QEMU_LD_PREFIX naming the sysroot
# (sysroot.cmake), so that a test can start smdcat as any program.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
set(SMD_TARGET_TRIPLET s390x-linux-gnu)
set(SMD_SYSROOT_NAME s390x)
list(APPEND CMAKE_FIND_ROOT_PATH /usr/s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/sysroot.cmake)
