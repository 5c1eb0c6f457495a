# The one jar a user needs: the classes, the provider's service registration
# and the native library of every architecture in QOR_JAR_ARCHS
# (architectures.cmake), with its SHA-256 beside it, which the classes load
# from inside the jar when it is not found otherwise (NativeLibrary). `java -jar` runs the command line;
# its manifest allows the library's loading on Java 22 and later, and says
# what the jar is. Beside it, in a Maven repository layout under
# build/maven/, the same jar with its sources, its javadoc and its pom.
# A cross build (architectures.cmake) gives its library only.
if(CMAKE_CROSSCOMPILING)
  return()
endif()

set(QOR_GROUP_ID qor.audio)
set(QOR_ARTIFACT_ID qor-pulse)
set(QOR_VERSION 1.0.0)
set(QOR_VENDOR qor-pulse)
set(QOR_DESCRIPTION "A javax.sound.sampled provider for Linux over a PulseAudio-compatible sound server \
(PulseAudio or PipeWire's pulse server), through a JNI library on libpulse's threaded main loop; \
the jar carries the library for x86_64, aarch64 and 32-bit arm (armhf). Java 17 or later.")

get_target_property(QOR_CLASSES_JAR qor-pulse-classes JAR_FILE)
set(QOR_JAR ${CMAKE_BINARY_DIR}/qor-pulse.jar)
set(QOR_JAR_STAGE ${CMAKE_BINARY_DIR}/qor-pulse-jar)
set(QOR_MANIFEST ${CMAKE_BINARY_DIR}/qor-pulse.manifest)
configure_file(${CMAKE_CURRENT_LIST_DIR}/manifest.in ${QOR_MANIFEST} @ONLY)

set(_qor_copy_natives)
set(_qor_native_deps)
foreach(arch ${QOR_JAR_ARCHS})
  list(APPEND _qor_copy_natives
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QOR_JAR_STAGE}/native/linux-${arch}
    COMMAND ${CMAKE_COMMAND} -E copy ${QOR_NATIVE_LIBRARY_${arch}} ${QOR_JAR_STAGE}/native/linux-${arch}/libqorpulse.so
    COMMAND ${CMAKE_COMMAND} -DFILE=${QOR_JAR_STAGE}/native/linux-${arch}/libqorpulse.so
            -P ${CMAKE_CURRENT_LIST_DIR}/sha256-file.cmake)
  list(APPEND _qor_native_deps ${QOR_NATIVE_TARGET_${arch}})
  if(NOT arch STREQUAL QOR_NATIVE_ARCH)
    list(APPEND _qor_native_deps ${QOR_NATIVE_LIBRARY_${arch}})
  endif()
endforeach()

add_custom_command(
  OUTPUT ${QOR_JAR}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${QOR_JAR_STAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QOR_JAR_STAGE}
  COMMAND ${CMAKE_COMMAND} -E chdir ${QOR_JAR_STAGE} ${Java_JAR_EXECUTABLE} xf ${QOR_CLASSES_JAR}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${QOR_JAR_STAGE}/META-INF/MANIFEST.MF
  ${_qor_copy_natives}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${QOR_JAR}
  COMMAND ${Java_JAR_EXECUTABLE} --create --file ${QOR_JAR} --manifest ${QOR_MANIFEST}
          --module-version ${QOR_VERSION} -C ${QOR_JAR_STAGE} .
  DEPENDS qor-pulse-classes ${QOR_CLASSES_JAR} ${QOR_MANIFEST} ${_qor_native_deps}
  COMMENT "Building qor-pulse.jar (${QOR_JAR_ARCHS})"
  VERBATIM)
add_custom_target(qor-pulse-jar ALL DEPENDS ${QOR_JAR})

# The Maven layout: <group as folders>/<artifact>/<version>/<artifact>-<version>[-classifier].jar and .pom,
# each with its .sha1.
string(REPLACE "." "/" _qor_group_dir ${QOR_GROUP_ID})
set(QOR_MAVEN_REPO ${CMAKE_BINARY_DIR}/maven)
set(QOR_MAVEN_DIR ${QOR_MAVEN_REPO}/${_qor_group_dir}/${QOR_ARTIFACT_ID}/${QOR_VERSION})
set(_qor_base ${QOR_MAVEN_DIR}/${QOR_ARTIFACT_ID}-${QOR_VERSION})
configure_file(${CMAKE_CURRENT_LIST_DIR}/pom.xml.in ${CMAKE_BINARY_DIR}/qor-pulse.pom @ONLY)

# The javadoc of the package whose classes a program may use (the provider
# and the classes of the native contract), doclint clean.
file(GLOB QOR_API_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/java/qor/audio/pulse/*.java)
find_program(QOR_JAVADOC javadoc HINTS ${JAVA_HOME}/bin REQUIRED)
set(QOR_JAVADOC_DIR ${CMAKE_BINARY_DIR}/javadoc)
add_custom_command(
  OUTPUT ${_qor_base}-javadoc.jar ${_qor_base}-sources.jar
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${QOR_JAVADOC_DIR}
  COMMAND ${QOR_JAVADOC} -quiet -Xdoclint:all,-missing -Werror -public -encoding UTF-8
          -doctitle "qor-pulse ${QOR_VERSION}" -windowtitle "qor-pulse ${QOR_VERSION}"
          --class-path ${QOR_CLASSES_JAR} -d ${QOR_JAVADOC_DIR} ${QOR_API_SOURCES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QOR_MAVEN_DIR}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${_qor_base}-javadoc.jar ${_qor_base}-sources.jar
  COMMAND ${Java_JAR_EXECUTABLE} --create --file ${_qor_base}-javadoc.jar -C ${QOR_JAVADOC_DIR} .
  COMMAND ${Java_JAR_EXECUTABLE} --create --file ${_qor_base}-sources.jar -C ${CMAKE_SOURCE_DIR}/java .
  DEPENDS ${QOR_JAVA_SOURCES} ${QOR_CLASSES_JAR} qor-pulse-classes
  COMMENT "Building the javadoc and sources jars"
  VERBATIM)
add_custom_command(
  OUTPUT ${_qor_base}.jar ${_qor_base}.pom
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QOR_MAVEN_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${QOR_JAR} ${_qor_base}.jar
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/qor-pulse.pom ${_qor_base}.pom
  DEPENDS ${QOR_JAR} qor-pulse-jar ${CMAKE_BINARY_DIR}/qor-pulse.pom
  VERBATIM)
set(_qor_maven_files ${_qor_base}.jar ${_qor_base}.pom ${_qor_base}-sources.jar ${_qor_base}-javadoc.jar)
add_custom_command(
  OUTPUT ${QOR_MAVEN_DIR}/checksums.stamp
  COMMAND ${CMAKE_COMMAND} -DDIR=${QOR_MAVEN_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/sha1-files.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${QOR_MAVEN_DIR}/checksums.stamp
  DEPENDS ${_qor_maven_files}
  COMMENT "Writing the Maven layout in ${QOR_MAVEN_REPO}"
  VERBATIM)
add_custom_target(qor-pulse-maven ALL DEPENDS ${QOR_MAVEN_DIR}/checksums.stamp)
