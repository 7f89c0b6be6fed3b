# cmake -DINPUT=<file> -DOUTPUT=<header> -P write_core_digest.cmake
# Writes a header defining CORE_SHA256 as the SHA-256 digest of INPUT; the header is rewritten
# only when the digest changed, so its users rebuild only then.
file(SHA256 "${INPUT}" digest)
set(content "#pragma once\n\n// Generated after the build of ${INPUT}: its SHA-256 digest.\n#define CORE_SHA256 \"${digest}\"\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${content}")
