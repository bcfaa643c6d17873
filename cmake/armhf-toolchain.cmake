# The monitor's management processor: 32-bit ARM (armhf) Linux. Builds with
# Debian's cross compiler against the :armhf multiarch libraries; programs
# built here run on a PC under qemu-user (CTest and test discovery use the
# emulator below).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(MIVAR_ARMHF_TRIPLET arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${MIVAR_ARMHF_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${MIVAR_ARMHF_TRIPLET}-g++)

# Headers and libraries of the target only; programs (pkg-config, code
# generators) of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${MIVAR_ARMHF_TRIPLET})
set(CMAKE_LIBRARY_ARCHITECTURE ${MIVAR_ARMHF_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config reads only the target's .pc files. MIVAR_ARMHF_EXTRA_PREFIX is
# where tools/install-deps.sh unpacks target development files that cannot
# be installed beside the build machine's own (libusb-dev is not multiarch).
set(MIVAR_ARMHF_EXTRA_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../build-armhf-deps/usr"
    CACHE PATH "Unpacked armhf development files")
set(ENV{PKG_CONFIG_LIBDIR}
    "${MIVAR_ARMHF_EXTRA_PREFIX}/lib/${MIVAR_ARMHF_TRIPLET}/pkgconfig:/usr/lib/${MIVAR_ARMHF_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm CACHE STRING "Runs target programs on the build machine")

# GCC notes every std::vector iterator passed by value that the ARM procedure
# call standard passes otherwise than GCC before 7.1 did. Every object of the
# monitor's software is built by this one compiler, so the note names no
# fault; it is turned off so a real warning is not lost among hundreds.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
