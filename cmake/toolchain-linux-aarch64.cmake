# Cross build for 64-bit arm with Debian's cross compiler and the arm64
# packages of the multiarch root (dpkg --add-architecture arm64).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QOR_TRIPLET aarch64-linux-gnu)
set(QOR_EMULATOR qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-multiarch.cmake)
