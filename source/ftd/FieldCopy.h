// FieldCopy.h: member copies of the depth-market-data store's records: text
// bounded by its member and always ended by a NUL, and numbers with the
// store's normalisation.
#ifndef PELKO_FIELDCOPY_H
#define PELKO_FIELDCOPY_H

#include <cstddef>
#include <cstring>

// A stored price or amount: a value strictly between -1e-9 and 1e-9 is kept
// as 0; every other value (the bounds themselves, the no-value marker DBL_MAX,
// infinities and NaNs) is kept unchanged.
inline double NormaliseStoredDouble(double value)
{
	return (value > -1e-9 && value < 1e-9) ? 0.0 : value;
}

// Copies the text of a char[width] member: at most width - 1 bytes, up to the
// source's first NUL; the rest of the target, its last byte included, is set to
// NUL. The source need not hold a NUL of its own; nothing past width bytes of
// it is read.
inline void CopyBoundedText(char *target, const char *source, size_t width)
{
	if (width == 0)
		return;
	size_t n = 0;
	while (n < width - 1 && source[n] != '\0')
		n++;
	memcpy(target, source, n);
	memset(target + n, 0, width - n);
}

#endif
