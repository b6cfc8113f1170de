// NsAnswerBytes.h: the bytes of a name server's answer, for the scripted name
// servers of the tests: group headers and IPv4 and IPv6 records.
#ifndef PELKO_TEST_NSANSWERBYTES_H
#define PELKO_TEST_NSANSWERBYTES_H

#include <arpa/inet.h>

#include <string>

namespace NsAnswerBytes {

typedef std::string Bytes;

inline Bytes Header(int type, int count) { return Bytes{(char)type, (char)count}; }

// The address in network order, then the port little-endian.
inline Bytes V4(const char *host, int port)
{
	unsigned char a[4];
	inet_pton(AF_INET, host, a);
	return Bytes((const char *)a, 4) + (char)(port & 0xFF) + (char)(port >> 8);
}

inline Bytes V6(const char *host, int port)
{
	unsigned char a[16];
	inet_pton(AF_INET6, host, a);
	return Bytes((const char *)a, 16) + (char)(port & 0xFF) + (char)(port >> 8);
}

}

#endif
