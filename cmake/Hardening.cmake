# The hardening Debian builds its own packages with: libc calls checked
# where the compiler can see buffer sizes (needs optimisation, and would
# only add noise under the sanitizers), and relocations resolved at start
# and then made read-only.
if(NOT ROSTAVEL_SANITIZE AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  add_compile_definitions(_FORTIFY_SOURCE=2)
endif()
add_link_options(LINKER:-z,relro LINKER:-z,now)
