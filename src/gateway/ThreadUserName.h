#pragma once
// The user name of the calling thread, as GetUserNameW gives it (at most 256 characters): the process's
// account. Thread-safe.

#include <string>

std::wstring threadUserName();
