#pragma once

// QUILLON_ADDRESS_SANITIZER / QUILLON_THREAD_SANITIZER: defined when this translation unit is built under that
// sanitizer, by either compiler: GCC says so with __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__, clang only through
// __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define QUILLON_ADDRESS_SANITIZER 1
#endif
#if defined(__SANITIZE_THREAD__)
#define QUILLON_THREAD_SANITIZER 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLON_ADDRESS_SANITIZER 1
#endif
#if __has_feature(thread_sanitizer)
#define QUILLON_THREAD_SANITIZER 1
#endif
#endif
