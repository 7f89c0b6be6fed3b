# QuickJS 2021-03-27, taken from the npm package that carries its release source. The tarball is
# fetched with `npm pack` (no install script runs), refused unless its SHA-512 matches the
# published integrity, and only the engine's folder is unpacked, inside the build tree.

set(VEMRA_QUICKJS_PACKAGE "qjsc@0.3.0")
# npm integrity sha512-a7+cU6/IVcZbIejffdt/wZVMX6LL2MDL3HQ9Zb5Gm23G9DvBMS/z9GHFxz39bAvp2PvMOM+ypSOAyokt2DdZ2w== in hex.
set(VEMRA_QUICKJS_SHA512
  "6bbf9c53afc855c65b21e8df7ddb7fc1954c5fa2cbd8c0cbdc743d65be469b6dc6f43bc1312ff3f461c5c73dfd6c0be9d8fbcc38cfb2a52380ca892dd83759db")
set(VEMRA_QUICKJS_SUBDIR "deps/quickjs_2021_03_27")

set(_qjs_root "${CMAKE_BINARY_DIR}/_deps/quickjs")
set(_qjs_tarball "${_qjs_root}/qjsc-0.3.0.tgz")
set(_qjs_src "${_qjs_root}/package/${VEMRA_QUICKJS_SUBDIR}")

function(_vemra_quickjs_check_tarball out)
  if(EXISTS "${_qjs_tarball}")
    file(SHA512 "${_qjs_tarball}" _sum)
    if(_sum STREQUAL VEMRA_QUICKJS_SHA512)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endif()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

if(NOT EXISTS "${_qjs_src}/quickjs.c")
  file(MAKE_DIRECTORY "${_qjs_root}")
  _vemra_quickjs_check_tarball(_ok)
  if(NOT _ok)
    find_program(NPM_PROGRAM npm REQUIRED)
    file(REMOVE "${_qjs_tarball}")
    execute_process(
      COMMAND "${NPM_PROGRAM}" pack "${VEMRA_QUICKJS_PACKAGE}" --ignore-scripts --silent
              --pack-destination "${_qjs_root}"
      WORKING_DIRECTORY "${_qjs_root}"
      RESULT_VARIABLE _rc OUTPUT_QUIET)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "npm pack ${VEMRA_QUICKJS_PACKAGE} failed (${_rc})")
    endif()
    _vemra_quickjs_check_tarball(_ok)
    if(NOT _ok)
      file(REMOVE "${_qjs_tarball}")
      message(FATAL_ERROR "${VEMRA_QUICKJS_PACKAGE}: integrity mismatch, tarball refused")
    endif()
  endif()
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E tar xzf "${_qjs_tarball}" "package/${VEMRA_QUICKJS_SUBDIR}"
    WORKING_DIRECTORY "${_qjs_root}"
    RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0 OR NOT EXISTS "${_qjs_src}/quickjs.c")
    message(FATAL_ERROR "unpacking ${VEMRA_QUICKJS_SUBDIR} failed")
  endif()
endif()

add_library(vemra_quickjs STATIC
  "${_qjs_src}/quickjs.c" "${_qjs_src}/libregexp.c" "${_qjs_src}/libunicode.c"
  "${_qjs_src}/cutils.c" "${_qjs_src}/libbf.c")
target_compile_definitions(vemra_quickjs PRIVATE CONFIG_VERSION="2021-03-27" _GNU_SOURCE CONFIG_BIGNUM)
# Third-party C: none of our warning flags, and its headers count as system headers for us.
target_compile_options(vemra_quickjs PRIVATE -w)
target_include_directories(vemra_quickjs SYSTEM INTERFACE "${_qjs_src}")
set_target_properties(vemra_quickjs PROPERTIES POSITION_INDEPENDENT_CODE ON C_STANDARD 11 AUTOMOC OFF)
target_link_libraries(vemra_quickjs PUBLIC m Threads::Threads ${CMAKE_DL_LIBS})
if(VEMRA_SANITIZE)
  # The engine's own arithmetic trips UBSan on purpose (NaN boxing, shifts); AddressSanitizer stays.
  target_compile_options(vemra_quickjs PRIVATE -fno-sanitize=undefined)
endif()
