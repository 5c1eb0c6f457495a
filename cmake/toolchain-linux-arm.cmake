# Cross build for 32-bit arm, hard float (Debian's armhf), with Debian's
# cross compiler and the armhf packages of the multiarch root
# (dpkg --add-architecture armhf).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(QOR_TRIPLET arm-linux-gnueabihf)
set(QOR_EMULATOR qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross-multiarch.cmake)
