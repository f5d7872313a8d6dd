# Warnings are on for our own code; -Werror only where a developer asks for it
# so that a newer compiler's new warning never breaks a release build.
option(ROSTAVEL_WERROR "Treat warnings as errors" OFF)
add_compile_options(-Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(ROSTAVEL_WERROR)
  add_compile_options(-Werror)
endif()
