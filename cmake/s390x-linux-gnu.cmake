# Cross build for s390x, a big-endian Debian architecture, with Debian's
# cross compiler and the s390x libraries of a multiarch install
# (scripts/install-deps --s390x). Test programs run under qemu's user-mode
# emulator, named here rather than left to binfmt_misc, which need not be
# mounted.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_LIBRARY_ARCHITECTURE s390x-linux-gnu)
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)

# Programs of the host; libraries and packages of the target, which
# pkg-config would otherwise answer with the host's (FindOpenSSL asks it).
set(CMAKE_FIND_ROOT_PATH /usr/s390x-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/s390x-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# The programs load with the multiarch C library (libc6:s390x, which the
# s390x libcrypto needs) and its loader /lib/ld64.so.1. Pointing the
# emulator at the cross compiler's tree instead (-L /usr/s390x-linux-gnu)
# mixes that tree's loader with the multiarch libc, two builds of glibc, and
# even an empty program aborts ("stack smashing detected").
find_program(CERTCHECK_QEMU_S390X qemu-s390x-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CERTCHECK_QEMU_S390X})
