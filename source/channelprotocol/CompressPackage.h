// CompressPackage.h: the compression package. On the wire: the id of the
// upper layer (1 byte), the method (1 byte: 0 none, 3 zero compression),
// then the upper layer's package, compressed when the method says so.
#ifndef PELKO_COMPRESSPACKAGE_H
#define PELKO_COMPRESSPACKAGE_H

#include "Package.h"

const int COMPRESS_HEADER_LENGTH = 2;
const unsigned char COMPRESS_METHOD_NONE = 0;
const unsigned char COMPRESS_METHOD_ZERO = 3;

class CCompressPackage : public CPackage
{
public:
	CCompressPackage();

	// The id: the attach id of the upper layer the package belongs to.
	int GetActiveID() override;
	// Takes in the header, moves the window past it and returns the whole
	// length: one transport body is one compression package. -1 below 2 bytes.
	int ValidPackage() override;
	// Puts the header in front of the window; -1 without head room.
	int MakePackage() override;
	~CCompressPackage() override;

	unsigned char m_Id;
	unsigned char m_Method;
};

#endif
