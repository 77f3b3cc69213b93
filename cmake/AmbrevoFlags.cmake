# Compiler flags are set per target: every target of the tree calls
# ambrevo_set_flags() right after it is declared.
function(ambrevo_set_flags target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  target_compile_features(${target} PUBLIC cxx_std_17)
endfunction()

if(AMBREVO_SANITIZE)
  string(REPLACE ";" "," _ambrevo_san "${AMBREVO_SANITIZE}")
  add_compile_options(-fsanitize=${_ambrevo_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_ambrevo_san})
endif()

# The fuzz build (clang): every target, and so every library a fuzzer links, carries the
# coverage instrumentation of libFuzzer. Only the fuzz targets link libFuzzer itself; without
# this the fuzzers would see the edges of their own harness and nothing of the code under test.
option(AMBREVO_FUZZ "Build the fuzz targets as libFuzzer binaries over instrumented libraries" OFF)
if(AMBREVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "AMBREVO_FUZZ needs clang: libFuzzer comes with it")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
