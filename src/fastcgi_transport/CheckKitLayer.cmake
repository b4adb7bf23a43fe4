# cmake -DBINARY=<program> -DNM=<nm> -P CheckKitLayer.cmake
# The kit's Unix layer defines these; the transport defines none of them.
execute_process(COMMAND ${NM} ${BINARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${BINARY}")
endif()
foreach(symbol OS_SpawnChild OS_AsyncReadStdin OS_DoIo OS_FcgiConnect OS_CloseRead)
  if(symbols MATCHES "[ \t]${symbol}\n")
    message(FATAL_ERROR "${BINARY} links the FastCGI kit's own Unix layer (${symbol}); "
                        "only fcgiapp.o may come from libfcgi.a")
  endif()
endforeach()
