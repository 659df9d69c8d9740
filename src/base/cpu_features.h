// What the processor offers beyond the build's baseline, for the loops that choose theirs as
// the program runs (AVX2 beside SSE2).
#pragma once

// Whether the processor runs AVX2, and POPCNT with it (every processor with AVX2 has it). A
// function rather than a value: each file that chooses by it keeps its own constant, read as
// the program starts, and static initialisers of different files run in no set order.
inline bool processor_has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("popcnt") != 0;
#else
  return false;
#endif
}
