/*
 * Draws numbers from one process-wide engine, seeded on first use from 32 random bytes and guarded
 * by a mutex.
 */
#include "util/random.h"

#include <array>
#include <cstring>
#include <mutex>
#include <random>
#include <string>

#include "platform/crypto.h"

namespace tessolde {

namespace {

std::mt19937_64 SeededEngine() {
  const std::string bytes = RandomBytes(32);
  std::array<uint32_t, 8> words{};
  std::memcpy(words.data(), bytes.data(), sizeof words);
  std::seed_seq seed(words.begin(), words.end());
  return std::mt19937_64(seed);
}

}  // namespace

uint32_t RandomBelow(uint32_t n) {
  if (n == 0) return 0;
  static std::mutex mutex;
  // Initialisation of a local static is thread-safe, so seeding needs no lock; draws do.
  static std::mt19937_64 engine = SeededEngine();
  std::uniform_int_distribution<uint32_t> below(0, n - 1);
  std::lock_guard<std::mutex> lock(mutex);
  return below(engine);
}

}  // namespace tessolde
