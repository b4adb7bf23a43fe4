#pragma once

#include <cstddef>

// Blocks of this size or more are mapped on their own, outside the arenas: their pages take memory only once
// written, and go back to the system as soon as the block is freed.
constexpr std::size_t kMappedBlockBytes = std::size_t(32) << 20;

// Sets the process's heap policy for glibc's allocator; call once at start, before any thread exists.
//
// A large report renders into trees of a few hundred thousand small blocks that are all freed together. Under
// glibc's defaults that cost grew faster than the rows: fast bins held every freed block and merged them in one
// pass at the next large allocation, missing the cache on each; and the trim threshold, which follows the
// largest block yet mapped (a few MiB), gave the freed trees back to the system after each render, to be faulted
// in and zeroed again by the next. The policy turns fast bins off (a freed block merges with its neighbours at
// once, while they are still in the cache) and fixes the thresholds where glibc's dynamic ones end up after a
// 32 MiB block: blocks under 32 MiB come from the heap, and up to 64 MiB free at the top of an arena is kept.
// The price is memory: a thread that rendered a large report keeps that much free in its arena for the next.
// Without glibc's allocator the calls change nothing: the normal build's program and benchmark programs allocate with
// jemalloc (src/app/CMakeLists.txt), the sanitizer builds with their own; the policy serves what links glibc's.
void applyHeapPolicy();
