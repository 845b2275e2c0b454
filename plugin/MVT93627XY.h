/* MVT93627XY.h - the scatter plug-in's two exported entry points.
 *
 * The host loads the module, finds these functions by name and calls them
 * with its own buffers. Both are safe to call from many threads at once.
 *
 *   UserParamNames(buffer)      buffer[0] holds a parameter number on entry;
 *                               on return the buffer holds that parameter's
 *                               name as zero-terminated text (13 bytes at
 *                               most: "Transmission" is parameter 1, every
 *                               other number gets empty text). Returns 0.
 *
 *   UserScatterDefinition(data) one scatter event on the host's array of
 *                               doubles (element map in ScatterData.h).
 *                               Returns 0 with a scattered direction in
 *                               data[4..6], or -1 when the model does not
 *                               apply to the ray (data[4..6] untouched).
 */
#ifndef MVT93627XY_H
#define MVT93627XY_H

#if defined(_WIN32)
#define MVT_EXPORT __declspec(dllexport)
#else
#define MVT_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

MVT_EXPORT int UserParamNames(char* data);
MVT_EXPORT int UserScatterDefinition(double* data);

#ifdef __cplusplus
}
#endif

#endif
