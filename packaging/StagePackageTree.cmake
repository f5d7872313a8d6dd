# Run by CPack after the staged install and before packing (see
# cmake/Packaging.cmake), once for all packages: a Debian package installs
# nothing into /usr/local, so what a direct install puts there moves to
# /usr/share, and the polkit rule moves from the prefix to polkit's own
# rules folder, where polkit reads it. Compressed manual pages and
# changelogs, as Debian keeps them.
if(NOT CPACK_TEMPORARY_INSTALL_DIRECTORY)
  message(FATAL_ERROR "StagePackageTree.cmake runs only from CPack")
endif()

# The DEB generator stages each package in a folder of its own, named after
# its component (service, console), below the temporary folder.
set(_stages)
foreach(_component IN LISTS CPACK_COMPONENTS_ALL)
  if(IS_DIRECTORY "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${_component}")
    list(APPEND _stages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${_component}")
  endif()
endforeach()
if(NOT _stages)
  message(FATAL_ERROR "no staged package below ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()

# Moves a staged file of the tree `stage`, when it is there.
function(rostavel_move stage from to)
  if(EXISTS "${stage}${from}")
    get_filename_component(_parent "${stage}${to}" DIRECTORY)
    file(MAKE_DIRECTORY "${_parent}")
    file(RENAME "${stage}${from}" "${stage}${to}")
  endif()
endfunction()

# Removes each of these folders of `stage` that the moves left empty,
# innermost first.
function(rostavel_remove_empty stage)
  foreach(_dir IN LISTS ARGN)
    if(IS_DIRECTORY "${stage}${_dir}")
      file(GLOB _left "${stage}${_dir}/*")
      if(NOT _left)
        file(REMOVE_RECURSE "${stage}${_dir}")
      endif()
    endif()
  endforeach()
endfunction()

set(_prefix "${CPACK_PACKAGING_INSTALL_PREFIX}")
foreach(_stage IN LISTS _stages)
  # Everything under usr/local/share goes to usr/share, file by file.
  file(GLOB_RECURSE _local RELATIVE "${_stage}/usr/local/share" "${_stage}/usr/local/share/*")
  foreach(_f IN LISTS _local)
    rostavel_move("${_stage}" "/usr/local/share/${_f}" "/usr/share/${_f}")
  endforeach()
  if(IS_DIRECTORY "${_stage}/usr/local")
    file(REMOVE_RECURSE "${_stage}/usr/local")
  endif()

  rostavel_move("${_stage}" "${_prefix}/share/polkit-1/rules.d/50-rostavel.rules"
                "/usr/share/polkit-1/rules.d/50-rostavel.rules")
  rostavel_remove_empty("${_stage}" "${_prefix}/share/polkit-1/rules.d"
                        "${_prefix}/share/polkit-1" "${_prefix}/share")

  # The compiler's identification notes are of no use in an installed
  # program; Debian's own packages drop them when they strip.
  foreach(_program RostavelService RostavelConsole rostavel-provision-key rostavel-message-box)
    set(_file "${_stage}${_prefix}/${_program}")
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
  file(GLOB_RECURSE _pages "${_stage}/usr/share/man/*" "${_stage}/usr/share/doc/*/changelog")
  foreach(_page IN LISTS _pages)
    if(NOT _page MATCHES "\\.gz$")
      execute_process(COMMAND gzip -9n "${_page}" RESULT_VARIABLE _rc)
      if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "gzip ${_page} failed")
      endif()
    endif()
  endforeach()
endforeach()
