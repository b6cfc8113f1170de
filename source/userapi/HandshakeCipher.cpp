// HandshakeCipher.cpp: RSA and AES-128 through libcrypto.
#include "HandshakeCipher.h"

#include <openssl/aes.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <pthread.h>

#include <cstring>

const char *g_strSupportVersion[5] = {"XGV_03330728_L0", "CVB_34326116_U1", "WXA_57696413_M0",
				      "TLX_41466319_D2", "VIQ_07209893_C1"};

namespace {

// The fronts' public key: a 1024-bit modulus (big-endian, generated at build
// time from the key file) and the exponent 65537.
#include "HandshakeKey.inc"
const unsigned char g_HandshakeExponent[3] = {0x01, 0x00, 0x01};

static_assert(sizeof(g_HandshakeModulus) == HANDSHAKE_RSA_BLOCK, "handshake key is 1024 bits");

// Every call into libcrypto runs as one step under this lock, and a fork
// waits for the step under way: the prepare handler takes the lock, and the
// parent and the child give it back. So a child made by fork never finds
// libcrypto's own locks or one-time set-up caught half-way by a thread that
// is not in the child, and the child's own sessions can shake hands. The
// lock is taken only around libcrypto's work, never around a callback or
// another lock of the library's, so a fork waits at most for one step.
pthread_mutex_t g_CryptoStep = PTHREAD_MUTEX_INITIALIZER;

void TakeCryptoStep()
{
	pthread_mutex_lock(&g_CryptoStep);
}

void GiveCryptoStep()
{
	pthread_mutex_unlock(&g_CryptoStep);
}

// Registered when the library is loaded, before any step can run.
const int g_nCryptoForkHandlers = pthread_atfork(TakeCryptoStep, GiveCryptoStep, GiveCryptoStep);

class CCryptoStep
{
public:
	CCryptoStep() { TakeCryptoStep(); }
	~CCryptoStep() { GiveCryptoStep(); }
	CCryptoStep(const CCryptoStep &) = delete;
	CCryptoStep &operator=(const CCryptoStep &) = delete;
};

RSA *MakeHandshakeKey()
{
	RSA *rsa = RSA_new();
	BIGNUM *n = BN_bin2bn(g_HandshakeModulus, sizeof(g_HandshakeModulus), nullptr);
	BIGNUM *e = BN_bin2bn(g_HandshakeExponent, sizeof(g_HandshakeExponent), nullptr);
	if (rsa == nullptr || n == nullptr || e == nullptr || RSA_set0_key(rsa, n, e, nullptr) != 1) {
		BN_free(n);
		BN_free(e);
		RSA_free(rsa);
		return nullptr;
	}
	return rsa;
}

} // namespace

int getTheInternelAuthRsaKey(RSA **result, const char *)
{
	if (result == nullptr)
		return -1;
	CCryptoStep step;
	RSA *rsa = MakeHandshakeKey();
	if (rsa == nullptr)
		return -1;
	*result = rsa;
	return 0;
}

int FreeTheRsaKey(RSA *key)
{
	CCryptoStep step;
	RSA_free(key);
	return 0;
}

int ApidecryptFrontShakeHandData(unsigned char *data, int length, unsigned char *output,
				 int *outputLength, const char *)
{
	if (data == nullptr || output == nullptr || outputLength == nullptr || length <= 0 ||
	    length > HANDSHAKE_RSA_BLOCK)
		return -1;
	CCryptoStep step;
	RSA *rsa = MakeHandshakeKey();
	if (rsa == nullptr)
		return -1;
	// libcrypto may use the whole block for its output; the caller's room
	// is only what a padded block can carry.
	unsigned char scratch[HANDSHAKE_RSA_BLOCK];
	int n = -1;
	if (RSA_size(rsa) == HANDSHAKE_RSA_BLOCK)
		n = RSA_public_decrypt(length, data, scratch, rsa, RSA_PKCS1_PADDING);
	RSA_free(rsa);
	int rc = -1;
	if (n > 0 && n <= HANDSHAKE_RSA_MAX_DATA) {
		memcpy(output, scratch, static_cast<size_t>(n));
		*outputLength = n;
		rc = 0;
	}
	OPENSSL_cleanse(scratch, sizeof(scratch));
	return rc;
}

int ApiEncryptFrontShakeHandData(unsigned char *data, int length, unsigned char *output,
				 int *outputLength, const char *)
{
	if (data == nullptr || output == nullptr || outputLength == nullptr || length < 0 ||
	    length > HANDSHAKE_RSA_MAX_DATA)
		return -1;
	CCryptoStep step;
	RSA *rsa = MakeHandshakeKey();
	if (rsa == nullptr)
		return -1;
	int n = -1;
	if (RSA_size(rsa) == HANDSHAKE_RSA_BLOCK)
		n = RSA_public_encrypt(length, data, output, rsa, RSA_PKCS1_PADDING);
	RSA_free(rsa);
	if (n <= 0)
		return -1;
	*outputLength = n;
	return 0;
}

int EncodeDataUsingAesKey(unsigned char *input, unsigned char *output, unsigned char *key)
{
	if (input == nullptr || output == nullptr)
		return -1;
	CCryptoStep step;
	AES_KEY schedule;
	if (AES_set_encrypt_key(key, 128, &schedule) != 0)
		return -1;
	unsigned char block[16];
	AES_ecb_encrypt(input, block, &schedule, AES_ENCRYPT);
	memmove(output + 16, input + 16, 24);
	memcpy(output, block, 16);
	OPENSSL_cleanse(&schedule, sizeof(schedule));
	OPENSSL_cleanse(block, sizeof(block));
	return 0;
}

int DecodeDataUsingAesKey(unsigned char *input, unsigned char *output, unsigned char *key)
{
	if (input == nullptr || output == nullptr)
		return -1;
	CCryptoStep step;
	AES_KEY schedule;
	if (AES_set_decrypt_key(key, 128, &schedule) != 0)
		return -1;
	unsigned char block[16];
	AES_ecb_encrypt(input, block, &schedule, AES_DECRYPT);
	memmove(output + 16, input + 16, 24);
	memcpy(output, block, 16);
	OPENSSL_cleanse(&schedule, sizeof(schedule));
	OPENSSL_cleanse(block, sizeof(block));
	return 0;
}

bool IsSupportedVersion(const char *version)
{
	if (version == nullptr)
		return false;
	for (const char *v : g_strSupportVersion)
		if (strcmp(v, version) == 0)
			return true;
	return false;
}

void ChangeCharArrayOrder(unsigned char *data, int length)
{
	if (data == nullptr || length < 2)
		return;
	for (int i = 0, j = length - 1; i < j; i++, j--) {
		unsigned char t = data[i];
		data[i] = data[j];
		data[j] = t;
	}
}
