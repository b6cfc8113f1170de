#include "FilePath.h"

#include "Descriptor.h"
#include "Platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The converted path of at most MAX_PATH_LENGTH characters; false (errno
// ENAMETOOLONG) for a longer one, so that a truncated name never opens a
// different file.
bool ConvertWhole(char *converted, const char *path)
{
	if (strnlen(path, MAX_PATH_LENGTH + 1) > (size_t)MAX_PATH_LENGTH) {
		errno = ENAMETOOLONG;
		return false;
	}
	convertPath(converted, path);
	return true;
}

// Opens path for reading and writing with the further flags, never through
// a symbolic link at its last component; -1 on failure.
int OpenNoLink(const char *path, int flags)
{
	return open(path, O_RDWR | PELKO_OPEN_NOFOLLOW_CLOEXEC | flags, 0666);
}

// fd itself when it is a regular file's; otherwise -1 (errno set), fd closed.
int KeepRegular(int fd)
{
	struct stat st;
	int error = fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
	if (error == 0)
		return fd;
	close(fd);
	errno = error;
	return -1;
}

} // namespace

void convertPath(char *dst, const char *src)
{
	int i = 0;
	for (; i < MAX_PATH_LENGTH && src[i] != '\0'; i++) {
		char c = src[i];
		dst[i] = (c == '\\' || c == '/' || c == '$') ? '/' : c;
	}
	dst[i] = '\0';
}

FILE *mfopen(const char *path, const char *mode)
{
	char converted[MAX_PATH_LENGTH + 1];
	if (!ConvertWhole(converted, path))
		return NULL;
	return MoveAboveStandardDescriptors(fopen(converted, mode), mode);
}

FILE *mfopenRegular(const char *path)
{
	char converted[MAX_PATH_LENGTH + 1];
	if (!ConvertWhole(converted, path))
		return NULL;
	int fd = OpenNoLink(converted, 0);
	if (fd < 0)
		fd = OpenNoLink(converted, O_CREAT | O_TRUNC);
	if (fd < 0)
		return NULL;
	fd = MoveAboveStandardDescriptors(KeepRegular(fd));
	if (fd < 0)
		return NULL;
	FILE *fp = fdopen(fd, "r+b");
	if (fp == NULL) {
		int saved = errno;
		close(fd);
		errno = saved;
	}
	return fp;
}
