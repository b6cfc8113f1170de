/*
 * Moves a descriptor or stream off the standard numbers 0, 1 and 2. It makes a close-on-exec
 * duplicate numbered 3 or above, closes the original, and keeps the duplication's errno across
 * that close.
 */
#include "Descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

const int FIRST_OWN_DESCRIPTOR = 3;

bool IsStandard(int fd)
{
	return fd >= 0 && fd < FIRST_OWN_DESCRIPTOR;
}

// A close-on-exec duplicate of fd numbered 3 or more, or -1; fd stays open.
int DuplicateAbove(int fd)
{
	int moved;
	do {
		moved = fcntl(fd, F_DUPFD_CLOEXEC, FIRST_OWN_DESCRIPTOR);
	} while (moved < 0 && errno == EINTR);
	return moved;
}

}

int MoveAboveStandardDescriptors(int fd)
{
	if (!IsStandard(fd))
		return fd;
	int moved = DuplicateAbove(fd);
	// close may overwrite errno, so errno is saved first and restored after; the caller then sees
	// the duplication's error.
	int saved = errno;
	close(fd);
	errno = saved;
	return moved;
}

FILE *MoveAboveStandardDescriptors(FILE *fp, const char *mode)
{
	if (fp == nullptr || !IsStandard(fileno(fp)))
		return fp;
	int moved = DuplicateAbove(fileno(fp));
	FILE *pMoved = moved >= 0 ? fdopen(moved, mode) : nullptr;
	int saved = errno;
	if (pMoved == nullptr && moved >= 0)
		close(moved);
	fclose(fp);
	errno = saved;
	return pMoved;
}
