// Descriptor.h: keeps the sockets and files the library holds off the
// standard descriptors 0, 1 and 2. A program that closed its standard input
// or output (as daemons and service managers do) gets those numbers back from
// the next socket() or fopen(); held by the library, descriptor 0 would never
// be watched by a reactor and descriptors 1 and 2 would receive the lines the
// program and the library write on standard output and standard error.
#ifndef PELKO_DESCRIPTOR_H
#define PELKO_DESCRIPTOR_H

#include <cstdio>

// fd itself when it is negative or above 2; otherwise a close-on-exec
// duplicate numbered 3 or more, with fd closed. -1, with errno set and fd
// closed, when no duplicate can be made.
int MoveAboveStandardDescriptors(int fd);

// The same for a stream that has just been opened with mode (nothing read or
// written yet): the stream itself, or a stream of that mode on the duplicate
// with the first one closed; null (errno set, the stream closed) when no
// duplicate can be made, and null for a null stream.
FILE *MoveAboveStandardDescriptors(FILE *fp, const char *mode);

#endif
