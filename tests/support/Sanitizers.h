// Sanitizers.h: which sanitizer a test is built with, told alike by g++ (its
// __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__) and by clang, which says so
// only through __has_feature. PELKO_ADDRESS_SANITIZER and
// PELKO_THREAD_SANITIZER are defined as 1 under the one or the other.
#ifndef PELKO_TEST_SANITIZERS_H
#define PELKO_TEST_SANITIZERS_H

#if defined(__SANITIZE_ADDRESS__)
#define PELKO_ADDRESS_SANITIZER 1
#endif
#if defined(__SANITIZE_THREAD__)
#define PELKO_THREAD_SANITIZER 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) && !defined(PELKO_ADDRESS_SANITIZER)
#define PELKO_ADDRESS_SANITIZER 1
#endif
#if __has_feature(thread_sanitizer) && !defined(PELKO_THREAD_SANITIZER)
#define PELKO_THREAD_SANITIZER 1
#endif
#endif

#endif
