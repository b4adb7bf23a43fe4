// jemalloc's options, which it reads at its start (the normal build links it; see CMakeLists.txt). Its decay gives
// the pages a flood of connections freed back to the system within seconds; a background thread runs that decay on
// its own timer, so they come back while nothing allocates as well.
extern "C" const char* const malloc_conf = "background_thread:true";
