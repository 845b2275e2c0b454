// MathFunctions.h - the four math functions of a call, from a fast library.
//
// A call computes acos, atan2, cos and sin once each. Natively they are the
// C library's. In the MinGW-w64 build of the DLL they are taken from the
// Windows C runtime, msvcrt.dll, through its import table: the MinGW
// runtime's own static sin, cos and atan2 use x87 instructions, which are
// microcoded and several times slower on every x64 processor, and would
// make the DLL much slower than the native module. Both libraries are
// accurate to within an ulp or so, so results agree with the native module's
// to the last bits of each library (docs/plugin.md, "Across platforms", says what may differ).
#pragma once

#include <cmath>

#if defined(__MINGW32__)
// The import-table entries of msvcrt.dll's functions, filled by the loader
extern "C" double (*__imp_acos)(double);
extern "C" double (*__imp_atan2)(double, double);
extern "C" double (*__imp_cos)(double);
extern "C" double (*__imp_sin)(double);
#endif

namespace mvt {

#if defined(__MINGW32__)
inline double ArcCosine(double x) { return __imp_acos(x); }
inline double ArcTangent2(double y, double x) { return __imp_atan2(y, x); }
inline double Cosine(double x) { return __imp_cos(x); }
inline double Sine(double x) { return __imp_sin(x); }
#else
inline double ArcCosine(double x) { return std::acos(x); }
inline double ArcTangent2(double y, double x) { return std::atan2(y, x); }
inline double Cosine(double x) { return std::cos(x); }
inline double Sine(double x) { return std::sin(x); }
#endif

}  // namespace mvt
