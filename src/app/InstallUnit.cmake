# Run by `cmake --install`: installs quillon.service with ExecStart naming the program and its data folder
# (InstallPath) under the install prefix.
# Set by the install rule: QUILLON_UNIT_SOURCE, QUILLON_UNIT_STAGING, QUILLON_BINDIR, QUILLON_UNITDIR.
file(READ "${QUILLON_UNIT_SOURCE}" unit)
string(REGEX REPLACE "ExecStart=[^ \n]*/quillon" "ExecStart=${CMAKE_INSTALL_PREFIX}/${QUILLON_BINDIR}/quillon" unit
       "${unit}")
string(REGEX REPLACE "--InstallPath=[^ \n]*" "--InstallPath=${CMAKE_INSTALL_PREFIX}/share/quillon" unit "${unit}")
get_filename_component(staging_dir "${QUILLON_UNIT_STAGING}" DIRECTORY)
file(MAKE_DIRECTORY "${staging_dir}")
file(WRITE "${QUILLON_UNIT_STAGING}" "${unit}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${QUILLON_UNITDIR}" TYPE FILE FILES "${QUILLON_UNIT_STAGING}")
