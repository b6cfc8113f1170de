// CompressUtil.cpp: zero compression and expansion. Both walk their input
// once. While input and output room are ample, they look at 8 (compression)
// or 16 (expansion) bytes at a time and copy the plain bytes between codes
// whole; the last bytes go one by one with exact capacity checks.
#include "CompressUtil.h"

#include "DesignError.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

const unsigned char ZERO_ESCAPE = 0xE0;
const unsigned char ZERO_RUN_MAX = 15;

inline bool IsCodeByte(unsigned char c)
{
	return (c & 0xF0) == 0xE0;
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define PELKO_ZERO_WORDS 1
const uint64_t ONES = 0x0101010101010101ull;
const uint64_t HIGHS = 0x8080808080808080ull;

// A mask whose lowest set bit lies in the first zero byte of w; 0 when w has
// none. Bits above the first zero byte may be wrong; only the lowest is used.
inline uint64_t FirstZeroByte(uint64_t w)
{
	return (w - ONES) & ~w & HIGHS;
}

// The first zero byte or code byte (0xE0 to 0xEF) of w.
inline uint64_t FirstSpecialByte(uint64_t w)
{
	return FirstZeroByte(w) | FirstZeroByte((w & 0xF0F0F0F0F0F0F0F0ull) ^ 0xE0E0E0E0E0E0E0E0ull);
}
#endif

}

CompressUtil::~CompressUtil()
{
}

int CompressUtil::Zerocompress(const unsigned char *inputBuffer, unsigned long inputNumBytes,
	unsigned char *outputBuffer, unsigned long &outputNumBytes)
{
	DESIGN_ASSERT(NULL != outputBuffer, "NULL != outputBuffer");
	const unsigned char *p = inputBuffer;
	const unsigned char *end = inputBuffer + inputNumBytes;
	unsigned char *o = outputBuffer;
	unsigned char *const oend = outputBuffer + outputNumBytes;

#ifdef PELKO_ZERO_WORDS
	while (end - p >= 8 && oend - o >= 16) {
		uint64_t w;
		memcpy(&w, p, 8);
		uint64_t special = FirstSpecialByte(w);
		// The 8 bytes are stored either way; only the plain ones count.
		memcpy(o, &w, 8);
		if (special == 0) {
			p += 8;
			o += 8;
			continue;
		}
		unsigned k = (unsigned)__builtin_ctzll(special) >> 3;
		p += k;
		o += k;
		unsigned char c = *p;
		if (c == 0) {
			unsigned n = 1;
			while (n < ZERO_RUN_MAX && p + n < end && p[n] == 0)
				n++;
			*o++ = (unsigned char)(ZERO_ESCAPE + n);
			p += n;
		} else {
			o[0] = ZERO_ESCAPE;
			o[1] = c;
			o += 2;
			p++;
		}
	}
#endif
	while (p < end) {
		unsigned char c = *p;
		if (c == 0) {
			if (o >= oend)
				break;
			unsigned n = 1;
			while (n < ZERO_RUN_MAX && p + n < end && p[n] == 0)
				n++;
			*o++ = (unsigned char)(ZERO_ESCAPE + n);
			p += n;
		} else if (IsCodeByte(c)) {
			if (oend - o < 2)
				break;
			o[0] = ZERO_ESCAPE;
			o[1] = c;
			o += 2;
			p++;
		} else {
			if (o >= oend)
				break;
			*o++ = c;
			p++;
		}
	}
	outputNumBytes = (unsigned long)(o - outputBuffer);
	return p == end ? 0 : -1;
}

int CompressUtil::Zerodecompress(const unsigned char *inputBuffer, unsigned long inputNumBytes,
	unsigned char *outputBuffer, unsigned long &outputNumBytes)
{
	DESIGN_ASSERT(NULL != outputBuffer, "NULL != outputBuffer");
	const unsigned char *p = inputBuffer;
	const unsigned char *end = inputBuffer + inputNumBytes;
	unsigned char *o = outputBuffer;
	unsigned char *const oend = outputBuffer + outputNumBytes;

#if defined(__SSE2__)
	// 16 input bytes at a time: the code bytes among them are found at
	// once, the plain bytes between them are copied 16 at a time and each
	// code is handled without a branch. A block needs at most 32 input bytes
	// readable (an escape at its last byte reads one more) and at most
	// 16 * 15 + 16 bytes of output room.
	const __m128i highNibble = _mm_set1_epi8((char)0xF0);
	const __m128i codeNibble = _mm_set1_epi8((char)0xE0);
	const __m128i zeros = _mm_setzero_si128();
	while (end - p >= 32 && oend - o >= 272) {
		__m128i v = _mm_loadu_si128((const __m128i *)p);
		unsigned codes = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, highNibble), codeNibble));
		if (codes == 0) {
			_mm_storeu_si128((__m128i *)o, v);
			p += 16;
			o += 16;
			continue;
		}
		unsigned pos = 0;
		do {
			unsigned k = (unsigned)__builtin_ctz(codes);
			_mm_storeu_si128((__m128i *)o, _mm_loadu_si128((const __m128i *)(p + pos)));
			o += k - pos;
			unsigned c = p[k];
			unsigned escape = c == ZERO_ESCAPE;
			// A run: zeros (16 stored, c - 0xE0 kept). An escape: the byte
			// behind it, kept alone.
			_mm_storeu_si128((__m128i *)o, zeros);
			o[0] = escape ? p[k + 1] : 0;
			o += escape ? 1 : c - ZERO_ESCAPE;
			pos = k + 1 + escape;
			codes &= ~0u << pos;
		} while (codes != 0);
		if (pos < 16) {
			_mm_storeu_si128((__m128i *)o, _mm_loadu_si128((const __m128i *)(p + pos)));
			o += 16 - pos;
			pos = 16;
		}
		p += pos;
	}
#endif
	while (p < end && o < oend) {
		unsigned char c = *p;
		if (c == ZERO_ESCAPE) {
			if (end - p < 2) {
				p = end;
				break;
			}
			*o++ = p[1];
			p += 2;
		} else if (IsCodeByte(c)) {
			unsigned n = c - ZERO_ESCAPE;
			if ((unsigned long)(oend - o) < n)
				break;
			memset(o, 0, n);
			o += n;
			p++;
		} else {
			*o++ = c;
			p++;
		}
	}
	outputNumBytes = (unsigned long)(o - outputBuffer);
	return p == end ? 0 : -1;
}
