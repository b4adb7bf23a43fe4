# Run by `cmake --install`: installs quillon.service with ExecStart naming the program and its data folder
# (InstallPath) under the install prefix, and quillon.tmpfiles with the placeholder certificate it copies from
# that data folder.
# Set by the install rule: QUILLON_UNIT_SOURCE, QUILLON_UNIT_STAGING, QUILLON_BINDIR, QUILLON_UNITDIR,
# QUILLON_TMPFILES_SOURCE, QUILLON_TMPFILES_STAGING.
file(READ "${QUILLON_UNIT_SOURCE}" unit)
string(REGEX REPLACE "ExecStart=[^ \n]*/quillon" "ExecStart=${CMAKE_INSTALL_PREFIX}/${QUILLON_BINDIR}/quillon" unit
       "${unit}")
string(REGEX REPLACE "--InstallPath=[^ \n]*" "--InstallPath=${CMAKE_INSTALL_PREFIX}/share/quillon" unit "${unit}")
get_filename_component(staging_dir "${QUILLON_UNIT_STAGING}" DIRECTORY)
file(MAKE_DIRECTORY "${staging_dir}")
file(WRITE "${QUILLON_UNIT_STAGING}" "${unit}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${QUILLON_UNITDIR}" TYPE FILE FILES "${QUILLON_UNIT_STAGING}")

file(READ "${QUILLON_TMPFILES_SOURCE}" tmpfiles)
string(REPLACE "/usr/local/share/quillon/" "${CMAKE_INSTALL_PREFIX}/share/quillon/" tmpfiles "${tmpfiles}")
get_filename_component(staging_dir "${QUILLON_TMPFILES_STAGING}" DIRECTORY)
file(MAKE_DIRECTORY "${staging_dir}")
file(WRITE "${QUILLON_TMPFILES_STAGING}" "${tmpfiles}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/tmpfiles.d" TYPE FILE FILES "${QUILLON_TMPFILES_STAGING}")
