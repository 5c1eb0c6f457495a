# cmake -DFILE=... -P sha256-file.cmake: beside the file, FILE.sha256 with
# its SHA-256 (the hex digest alone). The jar carries one beside each
# library, so that a JVM finds the copy of its version without reading the
# library itself.
file(SHA256 ${FILE} digest)
file(WRITE ${FILE}.sha256 ${digest})
