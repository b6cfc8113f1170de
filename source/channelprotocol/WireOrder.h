// WireOrder.h: big-endian reads and writes of the protocol headers.
#ifndef PELKO_WIREORDER_H
#define PELKO_WIREORDER_H

#include <cstdint>

// Reads and writes 16- and 32-bit values most significant byte first, whatever the host's byte
// order; reads go through unsigned char so that bytes of 0x80 and above do not sign-extend.
inline uint16_t ReadWire16(const char *p)
{
	const unsigned char *u = (const unsigned char *)p;
	return (uint16_t)((u[0] << 8) | u[1]);
}

inline uint32_t ReadWire32(const char *p)
{
	const unsigned char *u = (const unsigned char *)p;
	return ((uint32_t)u[0] << 24) | ((uint32_t)u[1] << 16) | ((uint32_t)u[2] << 8) | (uint32_t)u[3];
}

inline void WriteWire16(char *p, uint16_t v)
{
	p[0] = (char)(v >> 8);
	p[1] = (char)v;
}

inline void WriteWire32(char *p, uint32_t v)
{
	p[0] = (char)(v >> 24);
	p[1] = (char)(v >> 16);
	p[2] = (char)(v >> 8);
	p[3] = (char)v;
}

#endif
