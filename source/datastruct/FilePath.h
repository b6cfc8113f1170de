// FilePath.h: opening files after bringing path separators into one form.
#ifndef PELKO_FILEPATH_H
#define PELKO_FILEPATH_H

#include <cstdio>

// Longest path, in characters, that convertPath writes (plus a terminator).
const int MAX_PATH_LENGTH = 200;

// Copies src into dst, writing each backslash, slash and dollar sign as a
// slash; stops after MAX_PATH_LENGTH characters. dst holds 201 characters.
void convertPath(char *dst, const char *src);

// Converts path and opens the file with fopen, never on a standard
// descriptor (0, 1 or 2: see Descriptor.h). A path longer than
// MAX_PATH_LENGTH characters is refused (null, errno ENAMETOOLONG) so that a
// truncated name never opens a different file.
FILE *mfopen(const char *path, const char *mode);

// Converts path as mfopen does and opens the file there for reading and
// writing as fopen's "r+b" would, or, when that fails, as "w+b" would
// (creating it, permissions 0666 less the umask, or emptying it). A symbolic
// link at the last component of the path is never followed (one in the
// folders before it is), and anything there but a regular file is refused:
// null, with errno set, and nothing written. The stream is closed in a
// program that the process starts and never sits on a standard descriptor.
FILE *mfopenRegular(const char *path);

#endif
