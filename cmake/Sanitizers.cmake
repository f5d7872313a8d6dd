# ROSTAVEL_SANITIZE=ON builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer; a finding aborts the process so tests fail.
option(ROSTAVEL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(ROSTAVEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # Tests that measure memory know their figures mean nothing here.
  add_compile_definitions(ROSTAVEL_SANITIZED_BUILD)
endif()
