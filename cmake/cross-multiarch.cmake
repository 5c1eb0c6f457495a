# What the toolchain files share: the triplet's compilers, its libraries
# and pkg-config files from Debian's multiarch directories, the build
# machine's programs (javac, jar), and qemu-user for what the build runs
# (the record layout writer) and for the unit tests. "-L /": the foreign
# loader and libraries are in the multiarch root itself.
set(CMAKE_C_COMPILER ${QOR_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QOR_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${QOR_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QOR_EMULATOR} -L /)
set(PKG_CONFIG_EXECUTABLE ${QOR_TRIPLET}-pkg-config CACHE FILEPATH "pkg-config of the target")
