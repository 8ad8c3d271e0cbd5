# Cross-building for another Debian architecture with Debian's cross
# compilers (g++-TRIPLET) and, where installed, its multiarch libraries
# (dpkg --add-architecture ARCH; apt-get install libfoo-dev:ARCH). The tests
# run in qemu-user (package qemu-user), which ctest puts before each test.
#
#   cmake -B build/cross-arm64 -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/debian-cross.cmake -DDEBIAN_TRIPLET=aarch64-linux-gnu
#
# Triplets: aarch64-linux-gnu (arm64), arm-linux-gnueabihf (armhf),
# arm-linux-gnueabi (armel), i686-linux-gnu (i386), s390x-linux-gnu,
# powerpc64le-linux-gnu (ppc64el), mips64el-linux-gnuabi64 (mips64el),
# mipsel-linux-gnu (mipsel), riscv64-linux-gnu.
if(NOT DEBIAN_TRIPLET)
  message(FATAL_ERROR "debian-cross.cmake: set DEBIAN_TRIPLET, e.g. -DDEBIAN_TRIPLET=aarch64-linux-gnu")
endif()
# try_compile projects read the toolchain file again, without the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DEBIAN_TRIPLET)

set(CMAKE_SYSTEM_NAME Linux)
string(REGEX REPLACE "-.*" "" processor "${DEBIAN_TRIPLET}")
if(processor STREQUAL "arm")
  set(processor armv7l)
endif()
set(CMAKE_SYSTEM_PROCESSOR ${processor})

set(CMAKE_C_COMPILER ${DEBIAN_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${DEBIAN_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${DEBIAN_TRIPLET})

# The target's own files: its compiler's in /usr/TRIPLET, its multiarch
# libraries in /usr/lib/TRIPLET (found from / with the library architecture
# above); programs are the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${DEBIAN_TRIPLET} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${DEBIAN_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# qemu-user names its programs by the kernel's name for the processor.
set(qemu_names
  aarch64-linux-gnu aarch64
  arm-linux-gnueabihf arm
  arm-linux-gnueabi arm
  i686-linux-gnu i386
  s390x-linux-gnu s390x
  powerpc64le-linux-gnu ppc64le
  riscv64-linux-gnu riscv64
  mips64el-linux-gnuabi64 mips64el
  mipsel-linux-gnu mipsel)
list(FIND qemu_names ${DEBIAN_TRIPLET} at)
if(at GREATER_EQUAL 0)
  math(EXPR at "${at} + 1")
  list(GET qemu_names ${at} qemu)
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${qemu};-L;/usr/${DEBIAN_TRIPLET})
endif()
