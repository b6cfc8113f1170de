// Platform.h: the few things that differ between the hosts the library runs
// on. Every other source stays free of platform tests.
#ifndef PELKO_PLATFORM_H
#define PELKO_PLATFORM_H

// Stops the process at once by a trap instruction: no exit handlers, no
// destructors, no unwinding. On x86-64 this raises SIGILL.
#define PELKO_TRAP() __builtin_trap()

// Order of the load-time initialisers of the library. A smaller number runs
// earlier; objects without a priority run after all of these.
#define PELKO_INIT_BINDING 1100
#define PELKO_INIT_CATALOGUE 1200
#define PELKO_INIT_SOCKET 1300
#define PELKO_INIT_MONITOR 1400
#define PELKO_INIT_LOGGER 1500
#define PELKO_INIT_NETWORK_FACTORY 1600

#define PELKO_INIT_ORDER(step) __attribute__((init_priority(step)))

// Numbers read from the wire are read in the C locale whatever locale the
// process runs in: strtod_l and strtoll_l with a locale from newlocale.
#include <locale.h>
#include <stdlib.h>
#if defined(__APPLE__)
#include <xlocale.h>
#endif

// Vector instructions: SSE2, which every x86-64 processor has, where the
// compiler targets it. Code that uses them keeps a plain path for the hosts
// without.
#if defined(__SSE2__)
#define PELKO_HAVE_SSE2 1
#include <emmintrin.h>
#endif

// Name of the locale used for every text read back to Python.
#define PELKO_TEXT_LOCALE "zh_CN.GB18030"

// Name of the platform, as the version report gives it.
#if defined(__APPLE__)
#define PELKO_PLATFORM_NAME "macos-x86_64"
#else
#define PELKO_PLATFORM_NAME "linux-x86_64"
#endif

// Sending on a socket whose peer has gone fails with EPIPE and never raises
// SIGPIPE: where the system offers a flag per call it goes with every send;
// elsewhere every socket gets the socket option once, through
// PELKO_SOCKET_NO_SIGPIPE, which does nothing where the flag exists.
#include <sys/socket.h>
#if defined(MSG_NOSIGNAL)
#define PELKO_SEND_FLAGS MSG_NOSIGNAL
#define PELKO_SOCKET_NO_SIGPIPE(fd) ((void)(fd))
#elif defined(SO_NOSIGPIPE)
#define PELKO_SEND_FLAGS 0
#define PELKO_SOCKET_NO_SIGPIPE(fd) \
	do { \
		int pelkoOn_ = 1; \
		setsockopt((fd), SOL_SOCKET, SO_NOSIGPIPE, &pelkoOn_, sizeof(pelkoOn_)); \
	} while (0)
#else
#error "no way to keep a send from raising SIGPIPE"
#endif

// Every socket and file the library keeps is closed in a program that the
// process starts: sockets by the flag of socket() and accept() where the
// system has one (elsewhere only a socket moved off the standard descriptors
// gets it, see Descriptor.h), files by the "e" of the mode of fopen.
#if defined(SOCK_CLOEXEC)
#define PELKO_SOCK_CLOEXEC SOCK_CLOEXEC
#define PELKO_ACCEPT(fd) accept4((fd), nullptr, nullptr, SOCK_CLOEXEC)
#else
#define PELKO_SOCK_CLOEXEC 0
#define PELKO_ACCEPT(fd) accept((fd), nullptr, nullptr)
#endif
#define PELKO_FOPEN_CLOEXEC "e"

// The files the library keeps under a name of the caller's (the flow files)
// are opened with open() and these flags: a symbolic link at the last
// component of the name is never followed, and the descriptor is closed in a
// program that the process starts.
#include <fcntl.h>
#if !defined(O_NOFOLLOW) || !defined(O_CLOEXEC)
#error "no way to open a file without following a symbolic link at its name"
#endif
#define PELKO_OPEN_NOFOLLOW_CLOEXEC (O_NOFOLLOW | O_CLOEXEC)

#endif
