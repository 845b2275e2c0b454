// Random.h - the per-call pseudo-random generator.
//
// A linear congruential generator with the classic rand()/srand() interface
// and sequence: state = state * 214013 + 2531011 (mod 2^32), value =
// (state >> 16) & 0x7FFF, so values run 0..32767. Seed 1 gives 41, 18467,
// 6334, 26500, 19169. The state lives in a RandomState owned by the call,
// never in the C runtime: a call's draws depend only on its seed, on every
// platform, and the host's own generator is never disturbed. Over the
// generator's whole period of 2^32 states no more than two values of 0 come
// in a row, so a loop that draws again after a 0 ends at once.
#pragma once

#include <cstdint>

namespace mvt {

constexpr int RandomMax = 32767;

struct RandomState {
    std::uint32_t state;
};

// Turn the host's seed value into a generator seed: the double truncated
// toward zero to 64 bits, low 32 bits kept. Not a number, infinities and
// magnitudes of 2^63 or more give 0.
inline std::uint32_t SeedFromDouble(double seed) {
    // Test the range as a double; converting an out-of-range value is undefined
    if (!(seed > -9223372036854775808.0 && seed < 9223372036854775808.0)) return 0;
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(seed)));
}

inline int NextRandom(RandomState* random) {
    random->state = random->state * 214013u + 2531011u;
    return static_cast<int>((random->state >> 16) & 0x7FFFu);
}

// One generator value scaled onto [0, 1], both ends included.
inline double UniformDraw(RandomState* random) {
    return NextRandom(random) / static_cast<double>(RandomMax);
}

}  // namespace mvt
