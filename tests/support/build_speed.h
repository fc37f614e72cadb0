// How much slower this build runs its peers than a plain one. A socket
// time-out that a healthy peer must beat is sized with it, so that a test's
// exact attempt counts hold under a sanitizer and on a loaded machine alike.
#pragma once

#include <cstdint>

namespace toldex::testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int32_t kBuildSlowdown = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int32_t kBuildSlowdown = 4;
#else
constexpr int32_t kBuildSlowdown = 1;
#endif
#else
constexpr int32_t kBuildSlowdown = 1;
#endif

}  // namespace toldex::testing
