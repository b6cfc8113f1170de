// XMPPackage.h: the transport package. On the wire: type (1 byte), extension
// length (1 byte: 0, or 2 to 127), body length (2 bytes, big-endian, at most
// 4096), the extension header (tag, data length, data) and the body.
#ifndef PELKO_XMPPACKAGE_H
#define PELKO_XMPPACKAGE_H

#include "Package.h"

const int XMP_HEADER_LENGTH = 4;
const int XMP_MAX_BODY_LENGTH = 4096;
const int XMP_MAX_EXT_LENGTH = 127;
const int XMP_MAX_EXT_DATA_LENGTH = XMP_MAX_EXT_LENGTH - 2;
// Header room a transport package needs in front of its body.
const int XMP_HEAD_ROOM = 133;

const unsigned char XMP_TAG_HEARTBEAT = 5;
const unsigned char XMP_TAG_WRITE_TIMEOUT = 7;

struct TXMPHeader {
	unsigned char Type;
	unsigned char ExtensionLength;
	unsigned short BodyLength;
};

struct TXMPExtHeader {
	unsigned char Tag;  // 0: no extension
	unsigned char DataLength;
	unsigned char Data[XMP_MAX_EXT_DATA_LENGTH];
};

class CXMPPackage : public CPackage
{
public:
	CXMPPackage();

	// The type: the attach id of the upper layer the package belongs to.
	int GetActiveID() override;
	// Checks the header at the window's start. When the whole package is
	// there, takes in its extension header, narrows the window to the body
	// and returns the bytes the package occupies. -1: more bytes needed; -2:
	// body length above 4096; -3: extension length 1 or 128 and more.
	int ValidPackage() override;
	// Puts the extension header (when the tag is not 0) and the header in
	// front of the body in the window; -1 when the head room is short or
	// the body is longer than a transport package carries.
	int MakePackage() override;
	~CXMPPackage() override;

	// Sets the extension header; at most 125 bytes of data are taken.
	void SetExtHeader(unsigned char tag, unsigned char dataLength, unsigned char *data);

	TXMPHeader m_Header;
	TXMPExtHeader m_ExtHeader;
};

#endif
