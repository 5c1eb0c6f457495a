# cmake -DDIR=... -P sha1-files.cmake: beside each jar and pom in DIR, its
# .sha1 (the hex digest alone, as Maven and Gradle read it).
file(GLOB files ${DIR}/*.jar ${DIR}/*.pom)
foreach(f ${files})
  file(SHA1 ${f} digest)
  file(WRITE ${f}.sha1 ${digest})
endforeach()
