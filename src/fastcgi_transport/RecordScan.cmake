# How the transport reads FastCGI records before the kit sees them (the request scanner, name-value pairs, the
# answers to management records) and writes the answers it gives itself: pure code, a library apart so that the fuzz build, which holds no transport,
# links it as well.
add_library(quillon_record_scan STATIC
  ${CMAKE_CURRENT_LIST_DIR}/NameValuePairs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RequestScanner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ManagementRecord.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AnswerRecords.cpp)
quillon_include_folders(quillon_record_scan PUBLIC
  src/fastcgi_transport/NameValuePairs.h src/fastcgi_transport/RequestScanner.h
  src/fastcgi_transport/ManagementRecord.h src/fastcgi_transport/AnswerRecords.h src/fastcgi_transport/Transport.h)
