// KAES.h: the library's own AES block cipher (FIPS-197), one 16-byte block at
// a time, with keys of 16, 24 or 32 bytes, and AESAuth, which turns a cipher
// block into 16 alphanumeric characters.
#ifndef PELKO_KAES_H
#define PELKO_KAES_H

class KAES
{
public:
	// An object without a key: Reset must key it before any other use.
	KAES();
	// keyLength is 16, 24 or 32; the caller guarantees it.
	KAES(int keyLength, const char *key);
	virtual ~KAES();

	void Reset(int keyLength, const char *key);
	void SetNbNkNr(int keyLength);
	void KeyExpansion();

	// Encrypts or decrypts one 16-byte block; input and output may be the
	// same buffer.
	void Cipher(unsigned char *input, unsigned char *output);
	void InvCipher(unsigned char *input, unsigned char *output);

	// Cipher, then each output byte b becomes one of 0-9, a-z, A-Z by b mod
	// 62; a NUL follows, so 17 bytes are written.
	void AESAuth(unsigned char *input, unsigned char *output);

	void AddRoundKey(int round);
	void SubBytes();
	void ShiftRows();
	void MixColumns();
	void InvSubBytes();
	void InvShiftRows();
	void InvMixColumns();
	void RotWord(unsigned char *word, unsigned char *result);
	void SubWord(unsigned char *word, unsigned char *result);

	static unsigned char gfmultby01(unsigned char b);
	static unsigned char gfmultby02(unsigned char b);
	static unsigned char gfmultby03(unsigned char b);
	static unsigned char gfmultby09(unsigned char b);
	static unsigned char gfmultby0b(unsigned char b);
	static unsigned char gfmultby0d(unsigned char b);
	static unsigned char gfmultby0e(unsigned char b);

	static const unsigned char Sbox[256];
	static const unsigned char iSbox[256];
	static const unsigned char Rcon[11][4];

	int Nb;
	int Nk;
	int Nr;
	// State[r][c] holds block byte r + 4c.
	unsigned char State[4][4];
	unsigned char key[32];
	// Nb x (Nr + 1) words of 4 bytes.
	unsigned char w[240];
};

#endif
