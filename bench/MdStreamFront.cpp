// MdStreamFront.cpp: a front for measuring the client's receive path over
// loopback TCP, which sends faster than any client reads. Before it listens
// it builds the whole stream in memory: rounds of one full depth record
// (0xF101, one record a package, zero-compressed as a front sends it) for
// every instrument i0000, i0001, ... with the values of MdStream.h; then it
// sends the rounds, in writes of 1 MiB, as often as the records per
// instrument ask.
//
//   md_stream_front <instruments> <records per instrument> <private key file> [raw]
//
// It prints "listening 127.0.0.1:<port> records=<n> bytes=<n>" once it
// accepts, and serves one connection. As a front it answers the handshake
// (the session key under the private key), the key verification and the
// login (neither is checked), and starts the stream at the first market-data
// subscription; other requests go unanswered. With "raw" it streams at once
// to whatever connects: the floor of a reader that only takes the bytes.
// It ends when the peer closes, or after 300 s.
#include "BenchSupport.h"
#include "ProtocolKit.h"

#include "MdStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

const unsigned int TID_REQ_USER_LOGIN = 0x3000;
const unsigned int TID_RSP_USER_LOGIN = 0x3001;
const unsigned int TID_REQ_API_HANDSHAKE = 0x3025;
const unsigned int TID_RSP_API_HANDSHAKE = 0x3026;
const unsigned int TID_REQ_VERIFY_API_KEY = 0x3027;
const unsigned int TID_RSP_VERIFY_API_KEY = 0x3028;
const unsigned int TID_REQ_SUB_MARKET_DATA = 0x4401;
const unsigned int TID_RTN_DEPTH_MARKET_DATA = 0xF101;
const unsigned char FRONT_VERSION = 16;
const size_t WRITE_CHUNK = 1 << 20;
const int SESSION_KEY_BYTES = 32;

template <class F>
std::string FieldOf(const F &field)
{
	std::string body(F::m_Describe.m_StreamSize, '\0');
	F::m_Describe.StructToStream((char *)&field, &body[0]);
	return Field((unsigned short)F::m_Describe.m_FieldID, body);
}

// The stream: MD_STREAM_ROUNDS rounds (fewer when fewer records are asked
// for) and where each begins; m_Starts has one entry more, the end.
struct CStream {
	std::string m_Bytes;
	std::vector<size_t> m_Starts;
	int m_nInstruments = 0;
	long long m_nRounds = 0;

	void Build(int instruments, long long rounds)
	{
		m_nInstruments = instruments;
		m_nRounds = rounds;
		CFtdcSpec spec;
		spec.tid = TID_RTN_DEPTH_MARKET_DATA;
		spec.fieldCount = 1;
		spec.version = FRONT_VERSION;
		int built = rounds < MD_STREAM_ROUNDS ? (int)rounds : MD_STREAM_ROUNDS;
		for (int k = 0; k < built; k++) {
			m_Starts.push_back(m_Bytes.size());
			for (int i = 0; i < instruments; i++) {
				CFTDDepthMarketDataField d;
				FillDepth(d, i);
				snprintf(d.InstrumentID, sizeof(d.InstrumentID), "i%04d", i);
				strcpy(d.ExchangeInstID, d.InstrumentID);
				d.Volume = MdStreamVolume(i, k);
				d.LastPrice = MdStreamLastPrice(i, k);
				m_Bytes += FrontFrame(FtdcPackage(spec, FieldOf(d)), COMPRESS_METHOD_ZERO);
			}
		}
		m_Starts.push_back(m_Bytes.size());
	}

	// Bytes of the whole stream as sent.
	long long Total() const
	{
		int built = (int)m_Starts.size() - 1;
		long long whole = m_nRounds / built;
		long long total = whole * (long long)m_Bytes.size();
		return total + (long long)m_Starts[m_nRounds % built];
	}
};

bool SendAll(int fd, const char *p, size_t n)
{
	while (n > 0) {
		ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
		if (w <= 0)
			return false;
		p += w;
		n -= (size_t)w;
	}
	return true;
}

bool SendStream(int fd, const CStream &s)
{
	int built = (int)s.m_Starts.size() - 1;
	for (long long k = 0; k < s.m_nRounds;) {
		int r = (int)(k % built);
		long long n = std::min<long long>(built - r, s.m_nRounds - k);
		size_t from = s.m_Starts[r], to = s.m_Starts[r + n];
		for (size_t at = from; at < to; at += WRITE_CHUNK)
			if (!SendAll(fd, s.m_Bytes.data() + at, std::min(WRITE_CHUNK, to - at)))
				return false;
		k += n;
	}
	return true;
}

// The front's side of one session: reads the client's packages and answers
// the few that lead to the stream.
class CFrontSession
{
public:
	CFrontSession(int fd, EVP_PKEY *pKey) : m_fd(fd), m_pKey(pKey) {}

	// Reads until the peer closes; sets m_bSubscribed at the first
	// subscription. False on a read error or malformed bytes.
	bool Serve(std::atomic<bool> &bSubscribed)
	{
		std::string in;
		char buffer[65536];
		for (;;) {
			ssize_t n = recv(m_fd, buffer, sizeof(buffer), 0);
			if (n <= 0)
				return n == 0;
			in.append(buffer, (size_t)n);
			size_t at = 0;
			while (in.size() - at >= 4) {
				unsigned ext = (unsigned char)in[at + 1];
				size_t whole = 4 + ext + Rd16(in, at + 2);
				if (in.size() - at < whole)
					break;
				if ((unsigned char)in[at] == FTDC_COMPRESS_ACTIVE_ID && !OnBody(in.substr(at + 4 + ext, whole - 4 - ext), bSubscribed))
					return false;
				at += whole;
			}
			in.erase(0, at);
		}
	}

private:
	bool OnBody(const std::string &body, std::atomic<bool> &bSubscribed)
	{
		if (body.size() < 2)
			return false;
		std::string ftdc = body.substr(2);
		if ((unsigned char)body[1] == COMPRESS_METHOD_ZERO) {
			std::string plain(8192, '\0');
			unsigned long n = plain.size();
			CompressUtil::Zerodecompress((const unsigned char *)ftdc.data(), ftdc.size(), (unsigned char *)&plain[0], n);
			plain.resize(n);
			ftdc = plain;
		}
		if (ftdc.size() < FTDC_HEADER_LENGTH)
			return false;
		CFtdcSpec answer;
		answer.version = FRONT_VERSION;
		answer.requestId = Rd32(ftdc, 16);
		unsigned short series = (unsigned short)Rd16(ftdc, 2);
		// The dialog and query series are answered in their own numbering.
		if (series == 1 || series == 4) {
			answer.series = series;
			answer.seq = ++m_nAnswered[series];
		}
		CFTDRspInfoField info;
		memset(&info, 0, sizeof(info));
		switch (Rd32(ftdc, 4)) {
		case TID_REQ_API_HANDSHAKE: {
			CFTDRspApiHandshakeField hs;
			memset(&hs, 0, sizeof(hs));
			if (!SessionKeyBlock(hs.FrontHandshakeData, hs.FrontHandshakeDataLen))
				return false;
			answer.tid = TID_RSP_API_HANDSHAKE;
			return Answer(answer, FieldOf(info) + FieldOf(hs), 2);
		}
		case TID_REQ_VERIFY_API_KEY:
			answer.tid = TID_RSP_VERIFY_API_KEY;
			return Answer(answer, FieldOf(info), 1);
		case TID_REQ_USER_LOGIN: {
			CFTDRspUserLoginField login;
			memset(&login, 0, sizeof(login));
			strcpy(login.TradingDay, "20260101");
			strcpy(login.SystemName, "STREAMFRONT");
			login.FrontID = 1;
			login.SessionID = 1;
			answer.tid = TID_RSP_USER_LOGIN;
			return Answer(answer, FieldOf(info) + FieldOf(login), 2);
		}
		case TID_REQ_SUB_MARKET_DATA:
			bSubscribed.store(true);
			return true;
		default:
			return true;
		}
	}

	bool Answer(CFtdcSpec spec, const std::string &content, unsigned short fields)
	{
		spec.fieldCount = fields;
		std::string frame = FrontFrame(FtdcPackage(spec, content), 0);
		return SendAll(m_fd, frame.data(), frame.size());
	}

	// A session key under the private key, padding type 1.
	bool SessionKeyBlock(char *pTarget, int &nLength)
	{
		unsigned char key[SESSION_KEY_BYTES];
		for (int i = 0; i < SESSION_KEY_BYTES; i++)
			key[i] = (unsigned char)(0x11 * (i + 1));
		EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(m_pKey, nullptr);
		unsigned char out[512];
		size_t length = sizeof(out);
		bool ok = ctx != nullptr && EVP_PKEY_sign_init(ctx) > 0 &&
			EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
			EVP_PKEY_sign(ctx, out, &length, key, sizeof(key)) > 0 && length <= 300;
		EVP_PKEY_CTX_free(ctx);
		if (ok) {
			memcpy(pTarget, out, length);
			nLength = (int)length;
		}
		return ok;
	}

	int m_fd;
	EVP_PKEY *m_pKey;
	unsigned int m_nAnswered[5] = {};
};

}

int main(int argc, char **argv)
{
	if (argc < 4) {
		fprintf(stderr, "usage: %s <instruments> <records per instrument> <private key file> [raw]\n", argv[0]);
		return 2;
	}
	int instruments = atoi(argv[1]);
	long long rounds = atoll(argv[2]);
	bool raw = argc > 4 && strcmp(argv[4], "raw") == 0;
	if (instruments <= 0 || instruments > MD_STREAM_MAX_INSTRUMENTS || rounds <= 0) {
		fprintf(stderr, "instruments 1 to %d, records above 0\n", MD_STREAM_MAX_INSTRUMENTS);
		return 2;
	}
	EVP_PKEY *pKey = nullptr;
	if (FILE *f = fopen(argv[3], "r")) {
		pKey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
		fclose(f);
	}
	if (pKey == nullptr) {
		fprintf(stderr, "no private key in %s\n", argv[3]);
		return 1;
	}
	CStream stream;
	stream.Build(instruments, rounds);

	int listener = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in address;
	memset(&address, 0, sizeof(address));
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t length = sizeof(address);
	if (listener < 0 || bind(listener, (sockaddr *)&address, sizeof(address)) != 0 || listen(listener, 1) != 0 ||
	    getsockname(listener, (sockaddr *)&address, &length) != 0) {
		perror("listen");
		return 1;
	}
	printf("listening 127.0.0.1:%d records=%lld bytes=%lld\n", ntohs(address.sin_port),
		(long long)instruments * rounds, stream.Total());
	fflush(stdout);

	pollfd entry = {listener, POLLIN, 0};
	if (poll(&entry, 1, 60000) <= 0)
		return 1;
	int fd = accept(listener, nullptr, nullptr);
	close(listener);
	if (fd < 0)
		return 1;

	std::atomic<bool> bSubscribed(raw);
	std::atomic<bool> bClosed(false);
	std::thread reader([&] {
		if (raw) {
			char sink[4096];
			while (recv(fd, sink, sizeof(sink), 0) > 0) {
			}
		} else {
			CFrontSession session(fd, pKey);
			if (!session.Serve(bSubscribed))
				fprintf(stderr, "md_stream_front: malformed bytes from the client\n");
		}
		bClosed.store(true);
	});
	int rc = 0;
	for (int waited = 0; !bSubscribed.load() && !bClosed.load() && waited < 60000; waited++)
		usleep(1000);
	if (bSubscribed.load() && !SendStream(fd, stream)) {
		fprintf(stderr, "md_stream_front: the client went before the stream ended\n");
		rc = 1;
	}
	for (int waited = 0; !bClosed.load() && waited < 300000; waited++)
		usleep(1000);
	shutdown(fd, SHUT_RDWR);
	reader.join();
	close(fd);
	EVP_PKEY_free(pKey);
	return rc;
}
