/*
 * Checks KAES against the standard AES example vectors for 128-, 192- and 256-bit keys, in both
 * directions and in place. Then checks that Reset rederives the word and round counts from the new
 * key length, and that the last round key of a 128-bit schedule is right. The last test runs
 * AESAuth on a chosen block and checks both its 17-byte output and where that output ends.
 */
#include "KAES.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Reads two hex digits at a time; an odd trailing digit is ignored.
std::vector<unsigned char> Hex(const std::string &text)
{
	std::vector<unsigned char> bytes;
	for (size_t i = 0; i + 1 < text.size(); i += 2)
		bytes.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
	return bytes;
}

// Lowercase hex with the high nibble first, so 0x3c becomes "3c", the same form as the vector
// strings.
std::string ToHex(const unsigned char *bytes, int n)
{
	static const char digits[] = "0123456789abcdef";
	std::string out;
	for (int i = 0; i < n; i++) {
		out += digits[bytes[i] >> 4];
		out += digits[bytes[i] & 15];
	}
	return out;
}

// The key is 16, 24 or 32 bytes in hex; the plain and cipher texts are each one 16-byte block.
struct Vector {
	const char *key;
	const char *plain;
	const char *cipher;
};

// The example vectors of FIPS-197 (appendix B and appendix C.1 to C.3).
const Vector g_vectors[] = {
	{"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
	 "3925841d02dc09fbdc118597196a0b32"},
	{"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
	 "69c4e0d86a7b0430d8cdb78070b4c55a"},
	{"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
	 "dda97ca4864cdfe06eaf70a0ec0d7191"},
	{"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
	 "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
};

TEST(KAES, FipsVectorsEncryptAndDecrypt)
{
	for (const Vector &v : g_vectors) {
		std::vector<unsigned char> key = Hex(v.key), plain = Hex(v.plain);
		// The key length in bytes picks the AES variant, so one loop covers all three.
		KAES aes(static_cast<int>(key.size()), reinterpret_cast<const char *>(key.data()));
		unsigned char out[16], back[16];
		aes.Cipher(plain.data(), out);
		EXPECT_EQ(ToHex(out, 16), v.cipher) << "key " << v.key;
		aes.InvCipher(out, back);
		EXPECT_EQ(ToHex(back, 16), v.plain) << "key " << v.key;
		// In place, as the engine uses it.
		aes.Cipher(plain.data(), plain.data());
		EXPECT_EQ(ToHex(plain.data(), 16), v.cipher);
	}
}

TEST(KAES, ResetRekeysAndSetsRounds)
{
	std::vector<unsigned char> k32 = Hex(g_vectors[3].key), k16 = Hex(g_vectors[1].key);
	KAES aes;
	aes.Reset(32, reinterpret_cast<const char *>(k32.data()));
	// Nk counts 4-byte key words and Nr counts rounds: 32 bytes gives 8 and 14, and the Reset to
	// 16 bytes must lower them to 4 and 10 rather than keep the old values.
	EXPECT_EQ(aes.Nk, 8);
	EXPECT_EQ(aes.Nr, 14);
	aes.Reset(16, reinterpret_cast<const char *>(k16.data()));
	EXPECT_EQ(aes.Nk, 4);
	EXPECT_EQ(aes.Nr, 10);
	std::vector<unsigned char> plain = Hex(g_vectors[1].plain);
	unsigned char out[16];
	aes.Cipher(plain.data(), out);
	EXPECT_EQ(ToHex(out, 16), g_vectors[1].cipher);
	// The last round key of the 128-bit example schedule (FIPS-197 A.1).
	KAES schedule(16, reinterpret_cast<const char *>(Hex("2b7e151628aed2a6abf7158809cf4f3c").data()));
	// w holds the expanded schedule as bytes; for AES-128 that is 11 round keys of 16 bytes, so
	// offset 160 is where the last one starts.
	EXPECT_EQ(ToHex(schedule.w + 160, 16), "d014f9a8c9ee2589e13f0cc8b6630ca6");
}

TEST(KAES, AesAuthMapsEveryByteModulo62)
{
	std::vector<unsigned char> key = Hex(g_vectors[1].key);
	KAES aes(16, reinterpret_cast<const char *>(key.data()));
	// Choose the cipher block, find its plain text, and check the digest.
	const unsigned char block[16] = {0xff, 0x3e, 0x00, 0x09, 0x0a, 0x23, 0x24, 0x3d,
					 0x7c, 0xf7, 0xf8, 0xfd, 0x48, 0x49, 0x5d, 0x80};
	const char expected[] = "7009azAZ0Z05abv4";
	unsigned char input[16], output[17 + 1];
	memcpy(input, block, 16);
	// Decrypted in place, so input becomes the plain text whose encryption is the chosen block.
	aes.InvCipher(input, input);
	// Filled with 'x' so that a write past index 16 would show at index 17; the 18-byte size
	// exists only for that check.
	memset(output, 'x', sizeof(output));
	aes.AESAuth(input, output);
	EXPECT_EQ(std::string(reinterpret_cast<char *>(output)), expected);
	EXPECT_EQ(output[16], '\0');
	EXPECT_EQ(output[17], 'x') << "writes exactly 17 bytes";
}

} // namespace
