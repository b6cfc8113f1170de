// CompressUtil.h: the zero compression of package bodies. A run of 1 to 15
// zero bytes becomes the one byte 0xE0 + run length; a byte from 0xE0 to
// 0xEF is escaped as 0xE0 followed by the byte; every other byte stands for
// itself.
#ifndef PELKO_COMPRESSUTIL_H
#define PELKO_COMPRESSUTIL_H

class CompressUtil
{
public:
	virtual ~CompressUtil();

	// Compresses inputNumBytes bytes into outputBuffer, whose capacity is
	// outputNumBytes on entry; on return outputNumBytes holds the bytes
	// written. 0 when the whole input was compressed; -1 when the next step
	// would have passed the capacity (nothing is written past it, and the
	// output is incomplete).
	static int Zerocompress(const unsigned char *inputBuffer, unsigned long inputNumBytes,
		unsigned char *outputBuffer, unsigned long &outputNumBytes);

	// Expands inputNumBytes bytes into outputBuffer, with the same arguments.
	// 0 when the whole input was expanded; -1 when the output was cut at the
	// capacity (the bytes that fitted are there, nothing is written past the
	// capacity). An escape byte 0xE0 at the very end of the input ends the
	// expansion and yields nothing.
	static int Zerodecompress(const unsigned char *inputBuffer, unsigned long inputNumBytes,
		unsigned char *outputBuffer, unsigned long &outputNumBytes);
};

#endif
