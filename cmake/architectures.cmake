# The architectures whose library the jar carries beside the build
# machine's. Each is a build of this same project with its toolchain file,
# cmake/toolchain-linux-<arch>.cmake, in build/cross/linux-<arch>/, with the
# library, the unit tests and the record layout of that architecture.
# <arch> is the name Java's os.arch gives it, which is also the jar's folder
# native/linux-<arch>/. An architecture whose cross compiler is missing is
# left out with a warning (scripts/install-deps installs them);
# -DQOR_CROSS_ARCHS= builds the host's library only.
#
# Sets QOR_NATIVE_ARCH (the host's folder name), QOR_JAR_ARCHS (every
# architecture in the jar, the host's first) and, for each,
# QOR_NATIVE_LIBRARY_<arch> and QOR_NATIVE_TARGET_<arch>.
include(ExternalProject)

set(QOR_CROSS_ARCHS "aarch64;arm" CACHE STRING "Architectures cross-built into the jar (Java's os.arch names)")
set(_qor_cxx_aarch64 aarch64-linux-gnu-g++)
set(_qor_cxx_arm arm-linux-gnueabihf-g++)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(QOR_NATIVE_ARCH x86_64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(QOR_NATIVE_ARCH aarch64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(QOR_NATIVE_ARCH arm)
else()
  set(QOR_NATIVE_ARCH ${CMAKE_SYSTEM_PROCESSOR})
endif()

set(QOR_JAR_ARCHS ${QOR_NATIVE_ARCH})
set(QOR_NATIVE_LIBRARY_${QOR_NATIVE_ARCH} $<TARGET_FILE:qorpulse>)
set(QOR_NATIVE_TARGET_${QOR_NATIVE_ARCH} qorpulse)

foreach(arch ${QOR_CROSS_ARCHS})
  if(arch STREQUAL QOR_NATIVE_ARCH)
    continue()
  endif()
  if(NOT DEFINED _qor_cxx_${arch})
    message(FATAL_ERROR "No toolchain for ${arch}: add cmake/toolchain-linux-${arch}.cmake and its compiler here")
  endif()
  find_program(QOR_CROSS_CXX_${arch} ${_qor_cxx_${arch}})
  if(NOT QOR_CROSS_CXX_${arch})
    message(WARNING "${_qor_cxx_${arch}} not found: the jar will not carry the library for ${arch} "
                    "(scripts/install-deps installs the cross compilers)")
    continue()
  endif()
  set(dir ${CMAKE_BINARY_DIR}/cross/linux-${arch})
  # Only the JNI headers are used, and they are the same on every
  # architecture: the cross build takes the host JDK's.
  ExternalProject_Add(qor-cross-${arch}
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${dir}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/toolchain-linux-${arch}.cmake
      -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
      -DQOR_CROSS_ARCHS=
      -DQOR_BENCH=OFF
      -DQOR_TESTS=${QOR_TESTS}
      -DJava_JAVAC_EXECUTABLE=${Java_JAVAC_EXECUTABLE}
      -DJAVA_INCLUDE_PATH=${JAVA_INCLUDE_PATH}
      -DJAVA_INCLUDE_PATH2=${JAVA_INCLUDE_PATH2}
      -DJAVA_AWT_INCLUDE_PATH=${JAVA_AWT_INCLUDE_PATH}
      -DJAVA_AWT_LIBRARY=${JAVA_AWT_LIBRARY}
      -DJAVA_JVM_LIBRARY=${JAVA_JVM_LIBRARY}
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${dir}/libqorpulse.so
    INSTALL_COMMAND ""
    LOG_CONFIGURE ON
    LOG_OUTPUT_ON_FAILURE ON)
  list(APPEND QOR_JAR_ARCHS ${arch})
  set(QOR_NATIVE_LIBRARY_${arch} ${dir}/libqorpulse.so)
  set(QOR_NATIVE_TARGET_${arch} qor-cross-${arch})
endforeach()
