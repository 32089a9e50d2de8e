/* Marks the public interface for export from a shared build of the library. Plain C (the C
 * interface includes it), so C89 comments only. */
#ifndef KOV_EXPORT_H_
#define KOV_EXPORT_H_

#if !defined(KOV_SHARED)
#define KOV_API
#elif defined(_WIN32)
#ifdef KOV_BUILDING
#define KOV_API __declspec(dllexport)
#else
#define KOV_API __declspec(dllimport)
#endif
#else
#define KOV_API __attribute__((visibility("default")))
#endif

#endif /* KOV_EXPORT_H_ */
