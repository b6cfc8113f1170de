// CompressFuzz.cpp: zero compression and expansion of arbitrary bytes into
// output buffers of exactly their capacity (a write past it shows under the
// address sanitizer). The first two bytes choose the capacities. Properties:
// a compression that reports success expands back to its input, and an
// expansion never reports more bytes than its capacity.
#include "CompressUtil.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Fail(const char *what)
{
	fprintf(stderr, "fuzz check failed: %s\n", what);
	abort();
}

// A heap buffer of exactly n bytes (at least one, so that it has an address).
struct CExact {
	explicit CExact(size_t n) : m_p(new unsigned char[n > 0 ? n : 1]), m_n(n) {}
	~CExact() { delete[] m_p; }
	unsigned char *m_p;
	size_t m_n;
};

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2 || size > 20000)
		return 0;
	unsigned shrink = data[0];
	unsigned expandCap = data[1];
	const unsigned char *in = data + 2;
	size_t n = size - 2;

	// Round trip at a roomy capacity and at one cut short by the first byte.
	size_t roomy = 2 * n;
	size_t caps[2] = {roomy, roomy > shrink ? roomy - shrink : 0};
	for (size_t cap : caps) {
		CExact packed(cap);
		unsigned long packedLength = cap;
		int rc = CompressUtil::Zerocompress(in, n, packed.m_p, packedLength);
		if (packedLength > cap)
			Fail("compression reports more than its capacity");
		if (cap == roomy && rc != 0)
			Fail("compression into twice the input failed");
		if (rc != 0)
			continue;
		CExact plain(n);
		unsigned long plainLength = n;
		if (CompressUtil::Zerodecompress(packed.m_p, packedLength, plain.m_p, plainLength) != 0)
			Fail("expansion of a compression was cut");
		if (plainLength != n || memcmp(plain.m_p, in, n) != 0)
			Fail("expansion does not give the input back");
	}

	// The input as compressed bytes, into a capacity of its own choosing and
	// into the layer's 8192 bytes.
	size_t expandCaps[2] = {expandCap * 8, 8192};
	for (size_t cap : expandCaps) {
		CExact out(cap);
		unsigned long outLength = cap;
		CompressUtil::Zerodecompress(in, n, out.m_p, outLength);
		if (outLength > cap)
			Fail("expansion reports more than its capacity");
	}
	return 0;
}
