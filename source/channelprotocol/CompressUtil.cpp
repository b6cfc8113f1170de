// CompressUtil.cpp: zero compression and expansion. Both walk their input
// once. While input and output room are ample, they look at 8 (compression)
// or 64 (expansion, with vector instructions where the host has them) bytes
// at a time and copy the plain bytes between codes whole; near the capacity
// the bytes go one by one with exact capacity checks.
#include "CompressUtil.h"

#include "DesignError.h"

#include <cstdint>
#include <cstring>

#include "Platform.h"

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

// The expansion rules one byte at a time, from p while p is below stop and
// the output below oend; end is the end of the whole input (an escape at
// its very last byte ends the expansion).
inline void ExpandBytes(const unsigned char *&p, const unsigned char *stop, const unsigned char *end,
	unsigned char *&o, unsigned char *oend)
{
	while (p < stop && o < oend) {
		unsigned char c = *p;
		if (c == ZERO_ESCAPE) {
			if (end - p < 2) {
				p = end;
				return;
			}
			*o++ = p[1];
			p += 2;
		} else if (IsCodeByte(c)) {
			unsigned n = c - ZERO_ESCAPE;
			if ((unsigned long)(oend - o) < n)
				return;
			memset(o, 0, n);
			o += n;
			p++;
		} else {
			*o++ = c;
			p++;
		}
	}
}

#ifdef PELKO_HAVE_SSE2
// A window: 64 input bytes looked at together. It reads WINDOW_READ bytes
// from its start (a copy of plain bytes reads at most 32 past the window's
// end) and writes at most WINDOW_ROOM bytes of output.
const long WINDOW = 64;
const long WINDOW_READ = WINDOW + 32;
const long WINDOW_ROOM = 15 * WINDOW + WINDOW;
const uint64_t ODD_BITS = 0xAAAAAAAAAAAAAAAAull;

// The bits of the 64 bytes at w that equal value under the mask.
inline uint64_t Matches(const unsigned char *w, __m128i mask, __m128i value)
{
	uint64_t bits = 0;
	for (int i = 0; i < 4; i++) {
		__m128i v = _mm_loadu_si128((const __m128i *)(w + 16 * i));
		bits |= (uint64_t)(uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, mask), value)) << (16 * i);
	}
	return bits;
}

// 32 bytes from s to t.
inline void Copy32(unsigned char *t, const unsigned char *s)
{
	_mm_storeu_si128((__m128i *)t, _mm_loadu_si128((const __m128i *)s));
	_mm_storeu_si128((__m128i *)(t + 16), _mm_loadu_si128((const __m128i *)(s + 16)));
}

// Up to 64 bytes from s to t, and what follows them up to the next 16 (up
// to 32) or 32 (up to 64). Most runs of plain bytes are short: one store.
inline void CopyUpTo64(unsigned char *t, const unsigned char *s, size_t n)
{
	_mm_storeu_si128((__m128i *)t, _mm_loadu_si128((const __m128i *)s));
	if (n > 16) {
		_mm_storeu_si128((__m128i *)(t + 16), _mm_loadu_si128((const __m128i *)(s + 16)));
		if (n > 32)
			Copy32(t + 32, s + 32);
	}
}

// Expands the first limit bytes (at most WINDOW) of the window at w to o and
// returns the new end of the output. carry: 1 when the window's first byte
// is escaped by the byte before it, and on return whether the byte after the
// window is escaped by the window's last.
//
// The escapes are told from the escaped bytes for the whole window at once:
// in a row of 0xE0 the first, third, ... escape the one behind them. Every
// code is then a step, an escape being a run of length 0 whose next byte is
// plain: the plain bytes up to the code are stored (with more behind them,
// which later stores overwrite), then 16 zeros, of which the run keeps its
// length.
inline unsigned char *ExpandWindow(const unsigned char *w, unsigned limit, uint64_t &carry, unsigned char *o)
{
	const __m128i code = _mm_set1_epi8((char)ZERO_ESCAPE);
	uint64_t codes = Matches(w, _mm_set1_epi8((char)0xF0), code);
	uint64_t e0 = Matches(w, _mm_set1_epi8((char)0xFF), code);
	const uint64_t valid = limit >= 64 ? ~0ull : (1ull << limit) - 1;
	codes &= valid;
	e0 &= valid;
	uint64_t escaped = carry;
	if (e0 != 0) {
		uint64_t potential = e0 & ~carry;
		uint64_t escapeAndEnd = (((potential << 1) | ODD_BITS) - potential) ^ ODD_BITS;
		escaped = escapeAndEnd ^ (e0 | carry);
		carry = (escapeAndEnd & e0) >> 63;
	} else {
		carry = 0;
	}
	if (limit < 64)
		carry = 0;
	codes &= ~escaped;
	const __m128i zeros = _mm_setzero_si128();
	// Offsets in the window: the first plain byte and the next code.
	size_t plain = 0;
	while (codes != 0) {
		size_t c = (unsigned)__builtin_ctzll(codes);
		codes &= codes - 1;
		size_t n = c - plain;
		CopyUpTo64(o, w + plain, n);
		o += n;
		_mm_storeu_si128((__m128i *)o, zeros);
		o += w[c] - ZERO_ESCAPE;
		plain = c + 1;
	}
	size_t rest = plain < limit ? limit - plain : 0;
	CopyUpTo64(o, w + plain, rest);
	return o + rest;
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
	const unsigned char *const end = inputBuffer + inputNumBytes;
	unsigned char *o = outputBuffer;
	unsigned char *const oend = outputBuffer + outputNumBytes;

#ifdef PELKO_HAVE_SSE2
	// Windows of 64 input bytes while a window's output fits with room to
	// spare; the last bytes of the input go through a padded copy of them.
	uint64_t carry = 0;
	while (end - p >= WINDOW_READ && oend - o >= WINDOW_ROOM) {
		o = ExpandWindow(p, WINDOW, carry, o);
		p += WINDOW;
	}
	if (p < end && end - p < WINDOW_READ && oend - o >= 2 * WINDOW_ROOM) {
		unsigned char tail[2 * WINDOW_READ];
		unsigned long rest = (unsigned long)(end - p);
		memcpy(tail, p, rest);
		memset(tail + rest, 0, sizeof(tail) - rest);
		for (unsigned long done = 0; done < rest; done += WINDOW) {
			unsigned limit = (unsigned)(rest - done < (unsigned long)WINDOW ? rest - done : WINDOW);
			o = ExpandWindow(tail + done, limit, carry, o);
		}
		// An escape at the input's very end escapes nothing.
		p = end;
		carry = 0;
	}
	if (carry != 0) {
		// The last window ended on an escape: the byte behind it is plain.
		if (o >= oend) {
			outputNumBytes = (unsigned long)(o - outputBuffer);
			return -1;
		}
		*o++ = *p++;
	}
#endif
	ExpandBytes(p, end, end, o, oend);
	outputNumBytes = (unsigned long)(o - outputBuffer);
	return p == end ? 0 : -1;
}
