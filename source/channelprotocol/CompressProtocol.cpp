/*
 * Compresses the packages that upper layers push down and expands the zero-compressed packages
 * that come up, using one fixed member buffer for each direction. Push looks up the method for the
 * upper layer's active id in a list of id and method pairs. It tries zero compression and records
 * the method it actually used in the layer's send package. Pop reads the method from the received
 * package and, for zero, expands the package before passing it up.
 */
#include "CompressProtocol.h"

#include "CompressUtil.h"

CCompressProtocol::CCompressProtocol(CReactor *pReactor)
	: CProtocol(pReactor, COMPRESS_HEADER_LENGTH, new CCompressPackage(), new CCompressPackage())
{
	// Both buffers get COMPRESS_BUFFER_SIZE bytes of content room behind their head room; Push and
	// Pop use all of it as the output capacity.
	m_compressBuffer.ConstructAllocate(COMPRESS_BUFFER_SIZE, COMPRESS_BUFFER_HEAD_ROOM);
	m_expandBuffer.ConstructAllocate(COMPRESS_BUFFER_SIZE, COMPRESS_BUFFER_HEAD_ROOM);
}

CCompressProtocol::~CCompressProtocol()
{
}

void CCompressProtocol::SetCompressMethod(unsigned char chActiveID, unsigned char chCompressMethod)
{
	m_methods.push_back(TMethod{chCompressMethod, chActiveID});
}

unsigned char CCompressProtocol::GetCompressMethod(unsigned char chActiveID)
{
	for (const TMethod &m : m_methods) {
		if (m.ActiveID == chActiveID)
			return m.Method;
	}
	return COMPRESS_METHOD_NONE;
}

int CCompressProtocol::Push(CPackage *pPackage, CProtocol *pUpper)
{
	// Id and method go into the layer's own send package; pPackage supplies only the body.
	CCompressPackage *pSend = static_cast<CCompressPackage *>(m_pSendPackage);
	pSend->m_Id = (unsigned char)pUpper->GetActiveID();
	unsigned char method = GetCompressMethod(pSend->m_Id);
	if (method == COMPRESS_METHOD_ZERO) {
		// AllocateMax opens the whole buffer, so Length() gives the full capacity as
		// Zerocompress's limit; on return length holds the bytes written.
		m_compressBuffer.AllocateMax();
		unsigned long length = (unsigned long)m_compressBuffer.Length();
		int rc = CompressUtil::Zerocompress((const unsigned char *)pPackage->m_pHead,
			(unsigned long)pPackage->Length(), (unsigned char *)m_compressBuffer.m_pHead, length);
		// Only a whole compression that is shorter goes out compressed.
		if (rc == 0 && (long)length < (long)pPackage->Length()) {
			// Example: 10 zero bytes compress to the single byte 0xEA, so the buffer is cut to 1
			// byte.
			m_compressBuffer.Truncate((int)length);
			pSend->m_Method = method;
			return CProtocol::Push(&m_compressBuffer, pUpper);
		}
	}
	// Reached when the id has no zero method, when compression ran out of room, or when the output
	// is not shorter (4 plain bytes stay 4 bytes).
	pSend->m_Method = COMPRESS_METHOD_NONE;
	return CProtocol::Push(pPackage, pUpper);
}

int CCompressProtocol::Pop(CPackage *pPackage)
{
	CCompressPackage *pRecv = static_cast<CCompressPackage *>(pPackage);
	if (pRecv->m_Method != COMPRESS_METHOD_ZERO)
		return CProtocol::Pop(pPackage);
	// An expansion cut at the buffer's end goes up as it is: the layer above
	// checks its own length.
	m_expandBuffer.AllocateMax();
	unsigned long length = (unsigned long)m_expandBuffer.Length();
	// The result is ignored: length holds the bytes produced even when the output was cut at the
	// capacity.
	CompressUtil::Zerodecompress((const unsigned char *)pRecv->m_pHead, (unsigned long)pRecv->Length(),
		(unsigned char *)m_expandBuffer.m_pHead, length);
	m_expandBuffer.Truncate((int)length);
	// Copies the header values, so the layer above sees those of the received package.
	m_expandBuffer.m_Id = pRecv->m_Id;
	m_expandBuffer.m_Method = pRecv->m_Method;
	return CProtocol::Pop(&m_expandBuffer);
}
