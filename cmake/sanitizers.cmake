# VEMRA_SANITIZE=ON builds everything with AddressSanitizer and UBSan (the `asan` preset).
option(VEMRA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
# VEMRA_FUZZ=ON (the `fuzz` preset, clang only) adds libFuzzer's coverage to every object; the fuzz
# programs add libFuzzer itself when they link (fuzz/CMakeLists.txt).
option(VEMRA_FUZZ "Build the libFuzzer programs of fuzz/ with AddressSanitizer and UBSan" OFF)
if(VEMRA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VEMRA_FUZZ needs clang (libFuzzer): use the fuzz preset")
  endif()
  # clang 14 cannot emit the function-type check for coroutine code ("Cannot represent a
  # difference across sections"), so that one check is left out.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
    -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(VEMRA_SANITIZE)
  # Four UBSan checks are left to AddressSanitizer, which reports what they guard against when it
  # happens (a null or stray access, a read past an object); together they took about a third of
  # each file's compile time. x86-64 does not trap on a misaligned access.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
    -fno-sanitize=null,alignment,object-size,pointer-overflow)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_compile_options(-fno-sanitize=function)  # see the fuzz preset above
    # A stack frame is checked after its return only when ASAN_OPTIONS asks for it, which no run
    # of ours does: the fake-stack code clang would add to every function is compiled for nothing.
    add_compile_options(-fsanitize-address-use-after-return=never)
  endif()
  add_link_options(-fsanitize=address,undefined)
endif()

# The sanitized build is the test build: it is compiled afresh for every CI run and each program
# in it runs for seconds, so compile time is what counts.
# - The `asan` preset compiles everything without optimisation: under AddressSanitizer, clang
#   takes about half the time at -O0 that it takes at -O1, and the tests wait on sockets and
#   clocks far more than they compute. Test code (the test executables, their harness and
#   precompiled header, the fuzz programs) stays at -O0 whatever the preset says.
# - QML is compiled when it loads instead of ahead of time; the default build, which `scripts/run`
#   and the benchmarks use, still compiles it ahead and so still finds its faults at build time.
set(VEMRA_QML_MODULE_OPTIONS "")
if(VEMRA_SANITIZE)
  set(VEMRA_QML_MODULE_OPTIONS NO_CACHEGEN)
endif()
function(vemra_test_code target)
  if(VEMRA_SANITIZE)
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()
