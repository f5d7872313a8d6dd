# Who the installed system is: the operators' group and the service's own
# system user. Both are names on the machine, made by the package's postinst
# (or by a direct install as root), and known to the programs: the service
# writes them into the unit it registers, the provisioning command gives the
# key file to the service user.
#
# The service user is a system user with no login shell and no home, not a
# member of the operators' group: operators may point the service at a
# folder, but the service reaches only what its own user may.
set(ROSTAVEL_OPERATORS_GROUP rostavel CACHE STRING
  "Group whose members may write paths.ini and start and stop the service")
set(ROSTAVEL_SERVICE_USER rostavel-svc CACHE STRING
  "System user the service runs as under the system manager")
mark_as_advanced(ROSTAVEL_OPERATORS_GROUP ROSTAVEL_SERVICE_USER)

# The package's Maintainer field: set it to the team that answers for the
# installation, e.g. -DROSTAVEL_PACKAGE_MAINTAINER="HR Systems <hr-systems@example.com>".
# Set here, before the subfolders, because the package test checks it.
set(ROSTAVEL_PACKAGE_MAINTAINER "Rostavel Maintainers <rostavel-maintainers@example.com>"
  CACHE STRING "Maintainer field of the Debian package (Name <address>)")

# The targets that use the names: rostavel_use_identity(<target>).
function(rostavel_use_identity target)
  target_compile_definitions(${target} PRIVATE
    ROSTAVEL_OPERATORS_GROUP="${ROSTAVEL_OPERATORS_GROUP}"
    ROSTAVEL_SERVICE_USER="${ROSTAVEL_SERVICE_USER}")
endfunction()
