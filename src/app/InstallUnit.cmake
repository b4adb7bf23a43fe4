# Run by `cmake --install`: installs quillon.service with ExecStart naming the program and its data folder
# (InstallPath) under the install prefix, and quillon.tmpfiles with the placeholder certificate it copies from
# that data folder.
# Set by the install rule: QUILLON_UNIT_SOURCE, QUILLON_UNIT_STAGING, QUILLON_BINDIR, QUILLON_UNITDIR,
# QUILLON_TMPFILES_SOURCE, QUILLON_TMPFILES_STAGING.

# Writes `text` to the file `staging` and installs that file into `destination` under the install prefix.
function(install_staged text staging destination)
  get_filename_component(staging_dir "${staging}" DIRECTORY)
  file(MAKE_DIRECTORY "${staging_dir}")
  file(WRITE "${staging}" "${text}")
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${destination}" TYPE FILE FILES "${staging}")
endfunction()

file(READ "${QUILLON_UNIT_SOURCE}" unit)
string(REGEX REPLACE "ExecStart=[^ \n]*/quillon" "ExecStart=${CMAKE_INSTALL_PREFIX}/${QUILLON_BINDIR}/quillon" unit
       "${unit}")
string(REGEX REPLACE "--InstallPath=[^ \n]*" "--InstallPath=${CMAKE_INSTALL_PREFIX}/share/quillon" unit "${unit}")
install_staged("${unit}" "${QUILLON_UNIT_STAGING}" "${QUILLON_UNITDIR}")

file(READ "${QUILLON_TMPFILES_SOURCE}" tmpfiles)
string(REPLACE "/usr/local/share/quillon/" "${CMAKE_INSTALL_PREFIX}/share/quillon/" tmpfiles "${tmpfiles}")
install_staged("${tmpfiles}" "${QUILLON_TMPFILES_STAGING}" lib/tmpfiles.d)
