#pragma once
// The process's general-purpose random numbers (random names, random minutes). Seeded once
// from the system's cryptographic source; nothing reseeds it, so no caller can make
// another's draws predictable. The reversible text scrambling has its own generator.

#include <cstdint>

namespace tessolde {

// A value from 0 to n - 1, each with equal chance; 0 when n is 0. Safe from any thread.
uint32_t RandomBelow(uint32_t n);

}  // namespace tessolde
