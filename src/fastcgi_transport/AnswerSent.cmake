# The answer stream's wait for its bytes to leave, which the pipeline's transfers call as well: a library apart, so
# that the pipeline links it without the kit, also in the fuzz build, which holds no transport.
add_library(quillon_answer_sent STATIC ${CMAKE_CURRENT_LIST_DIR}/AnswerSent.cpp)
quillon_include_folders(quillon_answer_sent PUBLIC src/fastcgi_transport/AnswerSent.h)
