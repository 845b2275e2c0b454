// SortInPieces.h - a stable sort of a large array that looks for Ctrl-C
// between its steps.
//
// One std::stable_sort of millions of elements runs for most of a second with
// no point at which to stop. Here pieces of PieceSize elements are sorted
// one by one and then merged pairwise (std::merge, which keeps equal elements
// in order), each step short, with StopIfInterrupted between steps. The
// result is that of std::stable_sort, so with a comparison that orders every
// pair it is that of any sort.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "tools/probe/system/Interrupts.h"

namespace probe {

template <typename T, typename Less>
void SortInPieces(std::vector<T>* values, Less less, const std::string& stopped) {
    constexpr std::size_t PieceSize = 1 << 15;
    std::vector<T>& v = *values;
    const std::size_t n = v.size();
    for (std::size_t begin = 0; begin < n; begin += PieceSize) {
        StopIfInterrupted(stopped);
        std::stable_sort(v.begin() + begin, v.begin() + std::min(n, begin + PieceSize), less);
    }
    if (n <= PieceSize) return;
    // Merge runs of `width` pairwise into the other buffer, doubling the width each pass
    std::vector<T> other(n);
    for (std::size_t width = PieceSize; width < n; width *= 2) {
        for (std::size_t begin = 0; begin < n; begin += 2 * width) {
            StopIfInterrupted(stopped);
            std::size_t middle = std::min(n, begin + width), end = std::min(n, begin + 2 * width);
            std::merge(v.begin() + begin, v.begin() + middle, v.begin() + middle, v.begin() + end,
                       other.begin() + begin, less);
        }
        v.swap(other);
    }
}

}  // namespace probe
