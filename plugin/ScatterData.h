// ScatterData.h - the host's array of doubles, as far as the model uses it.
//
// The host lends the array for one call. The model reads elements 4..9, 16,
// 51 and the base directory text, and writes only elements 4..6 (on
// success), 10 and 12 (always).
#pragma once

#include <cstddef>

#include "tables/WorkingTables.h"

namespace mvt {

enum ScatterElement : std::size_t {
    RayL = 4,           // in/out: x direction cosine, incident then scattered
    RayM = 5,           // in/out: y direction cosine
    RayN = 6,           // in/out: z direction cosine
    NormalX = 7,        // in: surface normal
    NormalY = 8,
    NormalZ = 9,
    ScatterFlag = 10,   // out: 1.0 on every call
    Transmission = 12,  // out: the clamped "Transmission" parameter
    Seed = 16,          // in: this call's generator seed
    Parameter1 = 51,    // in: value of parameter 1, "Transmission"
    BaseDirectory = 250 // in: 400 bytes (elements 250..299), zero-terminated text
};

// Elements of the host's array up to the end of the base directory's bytes:
// the smallest array a caller may lend (300).
constexpr std::size_t ScatterDataElements = BaseDirectory + BaseDirectoryBytes / sizeof(double);
static_assert(BaseDirectoryBytes % sizeof(double) == 0, "the base directory fills whole elements");

// The one model parameter.
constexpr char TransmissionName[] = "Transmission";
// Smallest |normal z| of a surface the model serves.
constexpr double MinNormalZ = 0.9999999;

// Run one scatter event on the host's array; returns 0 or -1.
int RunScatterCall(double* data);

// The same on a given store source and working tables, for tests and fuzzing:
// `acquireStore` gets the base directory bytes and returns the loaded store,
// or nullptr when it cannot be loaded.
using StoreSource = const BinStore* (*)(const void* baseDirectory);
int RunScatterCallOn(double* data, StoreSource acquireStore, WorkingTables* workingTables);

// Write the name of the parameter whose number is in buffer[0]; returns 0.
int WriteParamName(char* buffer);

}  // namespace mvt
