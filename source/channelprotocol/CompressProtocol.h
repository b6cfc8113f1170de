// CompressProtocol.h: the compression layer. Each upper layer's package gets
// a 2-byte header (the layer's attach id and the method); a package of a
// layer with zero compression set goes out compressed when that makes it
// shorter. Received zero-compressed packages are expanded before they go up.
#ifndef PELKO_COMPRESSPROTOCOL_H
#define PELKO_COMPRESSPROTOCOL_H

#include "CompressPackage.h"
#include "Protocol.h"

#include <vector>

// Content size of the compression and expansion buffers.
const int COMPRESS_BUFFER_SIZE = 8192;
const int COMPRESS_BUFFER_HEAD_ROOM = 256;

class CCompressProtocol : public CProtocol
{
public:
	explicit CCompressProtocol(CReactor *pReactor);
	~CCompressProtocol() override;

	int Pop(CPackage *pPackage) override;
	int Push(CPackage *pPackage, CProtocol *pUpper) override;

	// Appends the pair; an earlier pair of the same id stays in force.
	void SetCompressMethod(unsigned char chActiveID, unsigned char chCompressMethod);
	// The method of the first pair of the id, 0 without one.
	unsigned char GetCompressMethod(unsigned char chActiveID);

private:
	struct TMethod {
		unsigned char Method;
		unsigned char ActiveID;
	};
	std::vector<TMethod> m_methods;
	CCompressPackage m_compressBuffer;
	CCompressPackage m_expandBuffer;
};

#endif
