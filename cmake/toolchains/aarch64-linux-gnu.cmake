# Cross-builds for 64-bit ARM on Debian with its GNU cross compiler and the arm64 libraries installed beside this
# machine's own (scripts/setup.sh --arch arm64). What the build runs of its own making (JUCE's plug-in helpers,
# the tests) runs under qemu-user, named here since binfmt_misc may not be there to start it by itself.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
set(KORVI_DEBIAN_ARCHITECTURE arm64)

# pkg-config reads the arm64 libraries' files only.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
