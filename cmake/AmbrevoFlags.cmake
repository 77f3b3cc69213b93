# Compiler flags are set per target: every target of the tree calls
# ambrevo_set_flags() right after it is declared.

# Warnings stop the build only where we choose (our scripts and CI): a packager's
# newer compiler may warn about things ours does not, and must still build.
option(AMBREVO_WERROR "Treat compiler warnings as errors" OFF)
# The hardening Debian expects of a package: stack protector, fortified libc
# calls, PIE, read-only relocations bound at start.
option(AMBREVO_HARDENING "Build with the usual hardening flags" ON)

function(ambrevo_set_flags target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(AMBREVO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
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

if(AMBREVO_HARDENING)
  include(CheckPIESupported)
  check_pie_supported()
  add_compile_options(-fstack-protector-strong)
  # Fortified calls need optimisation (glibc warns without it) and hide
  # accesses from the sanitizers, which check more.
  if(NOT AMBREVO_SANITIZE AND NOT AMBREVO_FUZZ)
    add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>
                        $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  endif()
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
