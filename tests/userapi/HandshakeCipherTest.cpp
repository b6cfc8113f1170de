/*
 * Checks the handshake cipher helpers against two RSA keys: the test front's private key and a
 * freshly generated one. Blocks signed by the front must open with the built-in key, and data the
 * API encrypts must open with the front's private key. Refused inputs must return -1 without
 * writing the output length, and each key request must build its own key object. The AES password
 * helpers must change only the first 16-byte block. The version table and the byte-reversal helper
 * are checked last.
 */
#include "HandshakeCipher.h"
#include "KAES.h"
#include "SourceTree.h"

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The fronts' private key, which only the test front and these tests hold.
RSA *FrontPrivateKey()
{
	// The key is read from a path in the source tree, so it does not depend on the working
	// directory; a null result fails the caller's assertion instead of crashing it.
	FILE *f = fopen(SourceTreePath("tools/testfront/testfront_key.pem").c_str(), "r");
	if (f == nullptr)
		return nullptr;
	// No password callback or user data is passed, so the PEM file is read as an unencrypted key;
	// the caller owns the result and frees it with RSA_free.
	RSA *rsa = PEM_read_RSAPrivateKey(f, nullptr, nullptr, nullptr);
	fclose(f);
	return rsa;
}

// A fresh key pair that no front holds.
RSA *OtherKey()
{
	// A 1024-bit key with exponent 65537 gives 128-byte blocks, the same size as the built-in key,
	// so only the signature check can tell a block made with it apart.
	RSA *rsa = RSA_new();
	BIGNUM *e = BN_new();
	BN_set_word(e, RSA_F4);
	RSA_generate_key_ex(rsa, 1024, e, nullptr);
	BN_free(e);
	return rsa;
}

// Byte i is seed + 7*i truncated to 8 bits, so Bytes(3, 1) is {1, 8, 15}; seeding with len gives
// each length a different key.
std::vector<unsigned char> Bytes(int n, int seed)
{
	std::vector<unsigned char> v(static_cast<size_t>(n));
	for (int i = 0; i < n; i++)
		v[static_cast<size_t>(i)] = static_cast<unsigned char>(seed + 7 * i);
	return v;
}

TEST(HandshakeCipher, BuiltInKeyPairsWithTheFrontsPrivateKey)
{
	RSA *front = FrontPrivateKey();
	ASSERT_NE(front, nullptr);
	// The shortest payload, two AES key sizes, and the largest length the helpers accept.
	for (int len : {1, 16, 32, HANDSHAKE_RSA_MAX_DATA}) {
		// Front -> API: the front signs with its private half.
		std::vector<unsigned char> key = Bytes(len, len), block(128), out(HANDSHAKE_RSA_MAX_DATA);
		// With PKCS#1 v1.5 padding a 1024-bit key yields a 128-byte block whatever the payload
		// length.
		ASSERT_EQ(RSA_private_encrypt(len, key.data(), block.data(), front, RSA_PKCS1_PADDING), 128);
		// Seeded with -7 so the length check below proves the decrypt call wrote it.
		int outLen = -7;
		ASSERT_EQ(ApidecryptFrontShakeHandData(block.data(), 128, out.data(), &outLen, g_strSupportVersion[0]), 0);
		ASSERT_EQ(outLen, len);
		EXPECT_EQ(memcmp(out.data(), key.data(), static_cast<size_t>(len)), 0);

		// API -> front: encrypted with the public half, opened by the private.
		std::vector<unsigned char> enc(128), back(128);
		int encLen = 0;
		// The last argument is an arbitrary text here, and the block must still open with the
		// front's key.
		ASSERT_EQ(ApiEncryptFrontShakeHandData(key.data(), len, enc.data(), &encLen, "any"), 0);
		ASSERT_EQ(encLen, 128);
		ASSERT_EQ(RSA_private_decrypt(128, enc.data(), back.data(), front, RSA_PKCS1_PADDING), len);
		EXPECT_EQ(memcmp(back.data(), key.data(), static_cast<size_t>(len)), 0);
	}
	RSA_free(front);
}

TEST(HandshakeCipher, RefusedInputLeavesTheLengthUntouched)
{
	RSA *other = OtherKey();
	// block holds 256 bytes, so the 129-byte length below stays inside the buffer; the signature
	// overwrites only its first 128 bytes.
	std::vector<unsigned char> key = Bytes(32, 3), block(256, 0x55), out(HANDSHAKE_RSA_MAX_DATA);
	ASSERT_EQ(RSA_private_encrypt(32, key.data(), block.data(), other, RSA_PKCS1_PADDING), 128);
	RSA_free(other);
	// Each of the five refused calls below must leave this sentinel as it is, checked once after
	// all of them.
	int outLen = -7;
	// Signed with a key the fronts do not hold.
	EXPECT_EQ(ApidecryptFrontShakeHandData(block.data(), 128, out.data(), &outLen, nullptr), -1);
	// Lengths that no RSA block of the key can have.
	EXPECT_EQ(ApidecryptFrontShakeHandData(block.data(), 0, out.data(), &outLen, nullptr), -1);
	EXPECT_EQ(ApidecryptFrontShakeHandData(block.data(), 127, out.data(), &outLen, nullptr), -1);
	EXPECT_EQ(ApidecryptFrontShakeHandData(block.data(), 129, out.data(), &outLen, nullptr), -1);
	EXPECT_EQ(ApidecryptFrontShakeHandData(block.data(), -1, out.data(), &outLen, nullptr), -1);
	EXPECT_EQ(outLen, -7);

	int encLen = -7;
	// One byte over the limit: the encrypt helper must refuse it before writing encLen.
	std::vector<unsigned char> big = Bytes(HANDSHAKE_RSA_MAX_DATA + 1, 1), enc(256);
	EXPECT_EQ(ApiEncryptFrontShakeHandData(big.data(), HANDSHAKE_RSA_MAX_DATA + 1, enc.data(), &encLen, nullptr), -1);
	EXPECT_EQ(encLen, -7);
}

TEST(HandshakeCipher, KeyObjectIsRebuiltForEachCall)
{
	RSA *a = nullptr, *b = nullptr;
	// Two calls with the same version must return distinct objects, each owned by the caller, so
	// freeing one cannot invalidate the other.
	ASSERT_EQ(getTheInternelAuthRsaKey(&a, g_strSupportVersion[0]), 0);
	ASSERT_EQ(getTheInternelAuthRsaKey(&b, g_strSupportVersion[0]), 0);
	ASSERT_NE(a, b);
	// RSA_size counts bytes, so 128 means a 1024-bit key, matching the 128-byte blocks used above.
	EXPECT_EQ(RSA_size(a), 128);
	const BIGNUM *e = nullptr;
	RSA_get0_key(a, nullptr, &e, nullptr);
	EXPECT_EQ(BN_get_word(e), 65537u);
	// Each key is freed exactly once, and each free reports 0.
	EXPECT_EQ(FreeTheRsaKey(a), 0);
	EXPECT_EQ(FreeTheRsaKey(b), 0);
}

TEST(HandshakeCipher, PasswordEncodingTouchesOnlyTheFirstBlock)
{
	unsigned char key[16];
	for (int i = 0; i < 16; i++)
		key[i] = static_cast<unsigned char>(0xa0 + i);
	// The literal fills bytes 0 to 19 and puts its terminator at index 20; bytes 21 to 39 are set
	// to their own index, so the tail past the first block has known, mostly nonzero content.
	unsigned char password[40] = "a-password-of-twenty";
	for (int i = 21; i < 40; i++)
		password[i] = static_cast<unsigned char>(i);
	unsigned char out[40];
	// The helpers take no length; both buffers are 40 bytes, and only the first 16 may change.
	ASSERT_EQ(EncodeDataUsingAesKey(password, out, key), 0);
	// The first block is AES-128 of the first 16 bytes, as the library's own
	// cipher computes it; the rest is the input.
	unsigned char expected[16];
	// The reference comes from KAES with the same key on one 16-byte block, which ties the helper
	// to a single AES-128 block rather than to a mode over the whole buffer.
	KAES aes(16, reinterpret_cast<const char *>(key));
	aes.Cipher(password, expected);
	EXPECT_EQ(memcmp(out, expected, 16), 0);
	EXPECT_EQ(memcmp(out + 16, password + 16, 24), 0);

	unsigned char back[40];
	// Decoding must restore all 40 bytes, the untouched tail included.
	ASSERT_EQ(DecodeDataUsingAesKey(out, back, key), 0);
	EXPECT_EQ(memcmp(back, password, 40), 0);

	// In place works as well.
	unsigned char inplace[40];
	memcpy(inplace, password, 40);
	// With the same pointer for input and output, the result must equal the out-of-place result.
	ASSERT_EQ(EncodeDataUsingAesKey(inplace, inplace, key), 0);
	EXPECT_EQ(memcmp(inplace, out, 40), 0);
}

TEST(HandshakeCipher, VersionTableAndByteOrder)
{
	EXPECT_STREQ(g_strSupportVersion[0], "XGV_03330728_L0");
	EXPECT_TRUE(IsSupportedVersion("VIQ_07209893_C1"));
	// Matching is on the whole string: text one character short of a table entry is refused, and a
	// null pointer returns false.
	EXPECT_FALSE(IsSupportedVersion("XGV_03330728_L"));
	EXPECT_FALSE(IsSupportedVersion(nullptr));
	unsigned char b[5] = {1, 2, 3, 4, 5};
	// Reverses the first n bytes in place; with n of 1 the byte stays as it is.
	ChangeCharArrayOrder(b, 5);
	EXPECT_EQ(memcmp(b, "\x05\x04\x03\x02\x01", 5), 0);
	ChangeCharArrayOrder(b, 1);
	EXPECT_EQ(b[0], 5);
}

} // namespace
