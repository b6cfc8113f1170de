#include "FilePath.h"

#include "Descriptor.h"

#include <cerrno>
#include <cstring>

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
	if (strnlen(path, MAX_PATH_LENGTH + 1) > (size_t)MAX_PATH_LENGTH) {
		errno = ENAMETOOLONG;
		return NULL;
	}
	char converted[MAX_PATH_LENGTH + 1];
	convertPath(converted, path);
	return MoveAboveStandardDescriptors(fopen(converted, mode), mode);
}
