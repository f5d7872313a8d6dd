# Run by CPack after the staged install and before packing (see
# cmake/Packaging.cmake): a Debian package installs nothing into /usr/local,
# so what a direct install puts there moves to /usr/share, and the polkit
# rule moves from the prefix to polkit's own rules folder, where polkit reads
# it. Compressed manual pages and changelog, as Debian keeps them.
if(NOT CPACK_TEMPORARY_INSTALL_DIRECTORY)
  message(FATAL_ERROR "StagePackageTree.cmake runs only from CPack")
endif()
set(_stage "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
# The DEB generator stages each package below a component-less folder.
if(NOT IS_DIRECTORY "${_stage}${CPACK_PACKAGING_INSTALL_PREFIX}" AND
   IS_DIRECTORY "${_stage}/ALL_COMPONENTS_IN_ONE")
  set(_stage "${_stage}/ALL_COMPONENTS_IN_ONE")
endif()

function(rostavel_move from to)
  if(EXISTS "${_stage}${from}")
    get_filename_component(_parent "${_stage}${to}" DIRECTORY)
    file(MAKE_DIRECTORY "${_parent}")
    file(RENAME "${_stage}${from}" "${_stage}${to}")
  endif()
endfunction()

# Everything under usr/local/share goes to usr/share, file by file.
file(GLOB_RECURSE _local RELATIVE "${_stage}/usr/local/share" "${_stage}/usr/local/share/*")
foreach(_f IN LISTS _local)
  rostavel_move("/usr/local/share/${_f}" "/usr/share/${_f}")
endforeach()
if(IS_DIRECTORY "${_stage}/usr/local")
  file(REMOVE_RECURSE "${_stage}/usr/local")
endif()

rostavel_move("${CPACK_PACKAGING_INSTALL_PREFIX}/share/polkit-1/rules.d/50-rostavel.rules"
              "/usr/share/polkit-1/rules.d/50-rostavel.rules")
foreach(_d share/polkit-1/rules.d share/polkit-1 share)
  set(_dir "${_stage}${CPACK_PACKAGING_INSTALL_PREFIX}/${_d}")
  if(IS_DIRECTORY "${_dir}")
    file(GLOB _left "${_dir}/*")
    if(NOT _left)
      file(REMOVE_RECURSE "${_dir}")
    endif()
  endif()
endforeach()

# The compiler's identification notes are of no use in an installed
# program; Debian's own packages drop them when they strip.
foreach(_program RostavelService RostavelConsole rostavel-provision-key)
  set(_file "${_stage}${CPACK_PACKAGING_INSTALL_PREFIX}/${_program}")
  if(EXISTS "${_file}")
    execute_process(COMMAND objcopy --remove-section=.comment --remove-section=.note "${_file}"
      RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "objcopy ${_file} failed")
    endif()
  endif()
endforeach()

# The changelog is gzipped with the manual pages: a package without a
# Debian revision (a native one) keeps it as changelog.gz.
file(GLOB_RECURSE _pages "${_stage}/usr/share/man/*" "${_stage}/usr/share/doc/rostavel/changelog")
foreach(_page IN LISTS _pages)
  if(NOT _page MATCHES "\\.gz$")
    execute_process(COMMAND gzip -9n "${_page}" RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "gzip ${_page} failed")
    endif()
  endif()
endforeach()
