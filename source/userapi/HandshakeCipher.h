// HandshakeCipher.h: the RSA routines of the connection handshake and the
// AES-128 routine that protects password fields. RSA works with the fronts'
// public key, which is built into the library; every routine returns 0 on
// success and -1 on failure, and none of them keeps state between calls.
// Each runs its libcrypto work as one step that a fork waits for, so that a
// child made by fork finds libcrypto between steps.
#ifndef PELKO_HANDSHAKECIPHER_H
#define PELKO_HANDSHAKECIPHER_H

#include <openssl/rsa.h>

// The crypto key versions the library knows; the first is the one it sends.
extern const char *g_strSupportVersion[5];

// Bytes of an RSA block of the handshake key, and the most a PKCS#1 v1.5
// block of that size carries.
const int HANDSHAKE_RSA_BLOCK = 128;
const int HANDSHAKE_RSA_MAX_DATA = HANDSHAKE_RSA_BLOCK - 11;

// Public-key decryption (PKCS#1 v1.5) of length bytes at data into output,
// which has room for HANDSHAKE_RSA_MAX_DATA bytes; *outputLength gets the
// byte count on success and is left untouched on failure. The version is
// not used: one key serves every version.
int ApidecryptFrontShakeHandData(unsigned char *data, int length, unsigned char *output,
				 int *outputLength, const char *cryptoKeyVersion);

// Public-key encryption (PKCS#1 v1.5) of at most HANDSHAKE_RSA_MAX_DATA bytes
// into output (HANDSHAKE_RSA_BLOCK bytes of room).
int ApiEncryptFrontShakeHandData(unsigned char *data, int length, unsigned char *output,
				 int *outputLength, const char *cryptoKeyVersion);

// A new RSA object holding the handshake key, stored in *result; the caller
// frees it with FreeTheRsaKey.
int getTheInternelAuthRsaKey(RSA **result, const char *cryptoKeyVersion);
int FreeTheRsaKey(RSA *key);

// output[0..15] = AES-128-ECB of input[0..15] under the 16-byte key,
// output[16..39] = input[16..39]. On failure the output is left as it was.
int EncodeDataUsingAesKey(unsigned char *input, unsigned char *output, unsigned char *key);
// The inverse of EncodeDataUsingAesKey.
int DecodeDataUsingAesKey(unsigned char *input, unsigned char *output, unsigned char *key);

// True when the text is one of g_strSupportVersion.
bool IsSupportedVersion(const char *version);
// Reverses length bytes in place; fewer than 2 are left as they are.
void ChangeCharArrayOrder(unsigned char *data, int length);

#endif
