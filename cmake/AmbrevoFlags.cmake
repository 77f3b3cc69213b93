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
