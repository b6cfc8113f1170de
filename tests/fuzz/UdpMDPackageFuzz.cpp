// The UDP market-data text records as any datagram may hold them: the
// classification, the login id, both record readers and the field readers
// walked to the end. Nothing may be read past the datagram or written past a
// work area or a structure, and every reader ends.
#include "UdpMDPackage.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// A buffer of exactly the datagram's size, so that a read past it is
	// caught.
	std::vector<char> bytes(data, data + size);
	char *p = bytes.empty() ? nullptr : bytes.data();
	CUdpMDPackage package;
	package.SetData(p, static_cast<int>(size));
	package.GetTID();
	package.GetTCPSessionID();

	CFTDDepthMarketDataField depth;
	memset(static_cast<void *>(&depth), 0, sizeof(depth));
	unsigned int leading = 0;
	package.getMarketData(leading, &depth);
	if (strnlen(depth.InstrumentID, sizeof(depth.InstrumentID)) >= sizeof(depth.InstrumentID) ||
	    strnlen(depth.UpdateTime, sizeof(depth.UpdateTime)) >= sizeof(depth.UpdateTime))
		__builtin_trap();

	CFTDForQuoteRspField quote;
	memset(&quote, 0, sizeof(quote));
	package.getForQuoteRsp(&quote);

	// Field by field: the position only moves forward and stays within the
	// datagram.
	int pos = 1;
	for (int i = 0; i < 64 && pos < static_cast<int>(size); i++) {
		int before = pos;
		switch (i % 3) {
		case 0:
			package.getFieldAsLong(pos);
			break;
		case 1:
			package.getFieldAsDouble(pos);
			break;
		default:
			if (strlen(package.getFieldAsString(pos)) >= UDPMD_TEXT_AREA)
				__builtin_trap();
			break;
		}
		if (pos < before || pos > static_cast<int>(size) + 1)
			__builtin_trap();
	}
	return 0;
}
