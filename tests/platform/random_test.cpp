#include "platform/random.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace {

TEST(PlatformRandom, DrawsDifferAcrossRefillsAndThreads) {
  std::set<std::uint32_t> seen;
  for (int i = 0; i < 200; ++i) seen.insert(platform::thread_random_u32().value());
  std::thread([&] {
    for (int i = 0; i < 200; ++i) seen.insert(platform::thread_random_u32().value());
  }).join();
  // 400 draws of 32 bits: a repeat is possible but vanishingly rare.
  EXPECT_GT(seen.size(), 395u);
}

}  // namespace
