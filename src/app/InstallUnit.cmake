# Run by `cmake --install`: installs quillon.service with ExecStart naming the program and its data folder
# (InstallPath) under the install prefix, quillon.tmpfiles with the placeholder certificate it copies from that
# data folder, and share/quillon/haproxy.cfg, the front's configuration for the service (the template of the
# scripts filled with the service's values, so that the tuning is written once).
# Set by the install rule: QUILLON_UNIT_SOURCE, QUILLON_STAGING, QUILLON_BINDIR, QUILLON_UNITDIR,
# QUILLON_TMPFILES_SOURCE, QUILLON_FRONT_TEMPLATE.

# Installs `text` as the file `name` into `destination` under the install prefix. It is staged in a folder of
# this run's own, so that installs running at once into other prefixes never install each other's text.
string(RANDOM LENGTH 16 run)
set(staging_run "${QUILLON_STAGING}/${run}")
function(install_staged text name destination)
  file(MAKE_DIRECTORY "${staging_run}")
  file(WRITE "${staging_run}/${name}" "${text}")
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${destination}" TYPE FILE FILES "${staging_run}/${name}")
endfunction()

file(READ "${QUILLON_UNIT_SOURCE}" unit)
string(REGEX REPLACE "ExecStart=[^ \n]*/quillon" "ExecStart=${CMAKE_INSTALL_PREFIX}/${QUILLON_BINDIR}/quillon" unit
       "${unit}")
string(REGEX REPLACE "--InstallPath=[^ \n]*" "--InstallPath=${CMAKE_INSTALL_PREFIX}/share/quillon" unit "${unit}")
install_staged("${unit}" quillon.service "${QUILLON_UNITDIR}")

file(READ "${QUILLON_TMPFILES_SOURCE}" tmpfiles)
string(REPLACE "/usr/local/share/quillon/" "${CMAKE_INSTALL_PREFIX}/share/quillon/" tmpfiles "${tmpfiles}")
install_staged("${tmpfiles}" quillon.conf lib/tmpfiles.d)

# The service's values: the front on loopback (a site's HTTPS bind line takes its place), quillon's FastCGI port
# (its default Listen), its application folder and the certificate it writes there, quillon's default body limit
# (StdinMaxReadSize), and start-stack.sh's defaults for the server's maxconn and the connections of one client
# address. The workers run as Debian's haproxy user; the master stays root to read the certificate in quillon's
# private folder at each reload.
set(application_folder /var/lib/CorvaneLab/Quillon)
file(READ "${QUILLON_FRONT_TEMPLATE}" front)
set(front "# Installed as share/quillon/haproxy.cfg, the front of quillon.service: copy it to /etc/haproxy/haproxy.cfg.\n\
# It serves loopback only; to serve other hosts, put a bind line with TLS, such as\n\
# `bind :443 ssl crt /etc/haproxy/site.pem`, in place of the loopback one.\n${front}")
string(REPLACE "\nglobal\n" "\nglobal\n    user haproxy\n    group haproxy\n" front "${front}")
string(REPLACE "@DOCROOT@" "${application_folder}" front "${front}")
string(REPLACE "@HTTP_BIND@" "127.0.0.1:8080" front "${front}")
string(REPLACE "@FCGI_ADDR@" "127.0.0.1:9000" front "${front}")
string(REPLACE "@MAXCONN@" "100" front "${front}")
string(REPLACE "@PER_ADDRESS@" "64" front "${front}")
string(REPLACE "@BODY_LIMIT@" "65535" front "${front}")
string(REPLACE "@CA_FILE@" "${application_folder}/fastcgi-cert.pem" front "${front}")
string(REGEX MATCH "@[A-Z_]+@" unfilled "${front}")
if(unfilled)
  message(FATAL_ERROR "${QUILLON_FRONT_TEMPLATE}: the service has no value for ${unfilled}")
endif()
install_staged("${front}" haproxy.cfg share/quillon)
file(REMOVE_RECURSE "${staging_run}")
