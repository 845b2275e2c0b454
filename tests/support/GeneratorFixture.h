// GeneratorFixture.h - seeds that make the generator produce chosen values.
#pragma once

#include <cstdint>

namespace fixture {

// The state that the generator steps from to reach `state`.
inline std::uint32_t PreviousState(std::uint32_t state) {
    // Invert the multiplier mod 2^32 by Newton's iteration
    std::uint32_t a = 214013u, inverse = a;
    for (int i = 0; i < 5; ++i) inverse *= 2u - a * inverse;
    return (state - 2531011u) * inverse;
}

// A seed whose first generator value is 0 and whose later values are not.
inline std::uint32_t SeedWithZeroFirst() { return PreviousState(0x00008000u); }

// A seed whose first value is not 0 and whose second is.
inline std::uint32_t SeedWithZeroSecond() { return PreviousState(PreviousState(0x00008000u)); }

}  // namespace fixture
