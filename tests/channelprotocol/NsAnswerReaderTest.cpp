// The name server's answer read chunk by chunk: groups, records, addresses,
// cut chunks and the bytes behind a group. Nothing here opens a socket:
// the reader only turns records into address texts, so the addresses off this
// machine below are parsed and compared, never connected to.
#include "NsAnswerReader.h"

#include "StdoutCapture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;

// Records what the reader reports, in order; "start" marks the first header.
class CRecorder : public CNsAnswerHandler
{
public:
	void OnNsAnswerStart() override
	{
		m_events.push_back("start");
		if (m_pProxyReader != nullptr)
			m_pProxyReader->SetProxy("socks5", "user", "secret", "10.0.0.9", 1080);
	}
	void OnNsFront(char *pszAddress) override { m_events.push_back(pszAddress); }

	std::vector<std::string> m_events;
	CNsAnswerReader *m_pProxyReader = nullptr;
};

Bytes V4(unsigned a, unsigned b, unsigned c, unsigned d, unsigned port)
{
	return Bytes{(unsigned char)a, (unsigned char)b, (unsigned char)c, (unsigned char)d,
		(unsigned char)(port & 0xFF), (unsigned char)(port >> 8)};
}

Bytes V6Loopback(unsigned port)
{
	Bytes b(16, 0);
	b[15] = 1;
	b.push_back((unsigned char)(port & 0xFF));
	b.push_back((unsigned char)(port >> 8));
	return b;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
	Bytes all;
	for (const Bytes &p : parts)
		all.insert(all.end(), p.begin(), p.end());
	return all;
}

Bytes Header(int type, int count) { return Bytes{(unsigned char)(signed char)type, (unsigned char)(signed char)count}; }

// Feeds the answer cut at the given offsets; returns the result of the last
// chunk and checks that every earlier chunk left the answer open.
CNsAnswerReader::EResult FeedCut(CNsAnswerReader &reader, const Bytes &answer, const std::vector<size_t> &cuts)
{
	size_t from = 0;
	std::vector<size_t> ends(cuts);
	ends.push_back(answer.size());
	CNsAnswerReader::EResult r = CNsAnswerReader::NS_ANSWER_MORE;
	for (size_t i = 0; i < ends.size(); i++)
	{
		EXPECT_EQ(r, CNsAnswerReader::NS_ANSWER_MORE) << "answer ended before its last chunk, at " << from;
		r = reader.Feed((const char *)answer.data() + from, (int)(ends[i] - from));
		from = ends[i];
	}
	return r;
}

const Bytes kExample = Cat({Header(1, 2), Bytes{0x0A, 0, 0, 1, 0x71, 0x42}, Bytes{0x0A, 0, 0, 2, 0x72, 0x42}});

TEST(NsAnswerReader, ExampleAnswerGivesTwoTcpFrontsWithLittleEndianPorts)
{
	CRecorder rec;
	CNsAnswerReader reader(&rec);
	EXPECT_EQ(reader.Feed((const char *)kExample.data(), (int)kExample.size()), CNsAnswerReader::NS_ANSWER_COMPLETE);
	EXPECT_EQ(rec.m_events, (std::vector<std::string>{"start", "tcp://10.0.0.1:17009", "tcp://10.0.0.2:17010"}));
	EXPECT_TRUE(reader.HeaderArrived());
	EXPECT_EQ(reader.GetFrontCount(), 2);
}

// An answer built group by group; it knows where each group's records end
// and how many fronts the groups up to there give.
struct CAnswer
{
	// A group with its header's count and the whole records that follow it
	// (fewer than the count for an answer cut off inside the group).
	CAnswer &Group(int type, int count, std::initializer_list<Bytes> records = {})
	{
		Append(Header(type, count));
		for (const Bytes &r : records)
			Append(r);
		nFronts += (int)records.size();
		if ((int)records.size() >= count)
			ends.push_back({bytes.size(), nFronts});
		return *this;
	}
	// Bytes that are no whole record: a cut record or header, or bytes
	// behind the last group.
	CAnswer &Stray(const Bytes &b)
	{
		Append(b);
		return *this;
	}
	void Append(const Bytes &b) { bytes.insert(bytes.end(), b.begin(), b.end()); }

	struct CEnd
	{
		size_t offset;
		int fronts;
	};
	Bytes bytes;
	std::vector<CEnd> ends;
	int nFronts = 0;
};

Bytes V6(const char *host, unsigned port)
{
	Bytes b(16, 0);
	inet_pton(AF_INET6, host, b.data());
	b.push_back((unsigned char)(port & 0xFF));
	b.push_back((unsigned char)(port >> 8));
	return b;
}

// Feeds the chunks; the result of the last, the events, and the offset at
// which the answer ended (the end of the chunk that completed it), or -1.
struct CReading
{
	CNsAnswerReader::EResult result = CNsAnswerReader::NS_ANSWER_MORE;
	std::vector<std::string> events;
	long endedAt = -1;
};

CReading Read(const Bytes &answer, const std::vector<size_t> &cuts)
{
	CRecorder rec;
	CNsAnswerReader reader(&rec);
	CReading reading;
	std::vector<size_t> ends(cuts);
	ends.push_back(answer.size());
	size_t from = 0;
	for (size_t end : ends)
	{
		reading.result = reader.Feed((const char *)answer.data() + from, (int)(end - from));
		if (reading.result == CNsAnswerReader::NS_ANSWER_COMPLETE && reading.endedAt < 0)
			reading.endedAt = (long)end;
		from = end;
	}
	reading.events = rec.m_events;
	return reading;
}

// What a reading of the answer cut at these offsets gives: a chunk that ends
// where a group's records end, or 1 or 2 bytes behind, ends the answer with
// the fronts up to that group; the chunks after it are not read. Every other
// cut reads as the whole answer in one chunk.
CReading Expected(const CAnswer &answer, const CReading &whole, const std::vector<size_t> &cuts)
{
	for (size_t cut : cuts)
		for (const CAnswer::CEnd &e : answer.ends)
			if (cut >= e.offset && cut <= e.offset + 2)
			{
				CReading r;
				r.result = CNsAnswerReader::NS_ANSWER_COMPLETE;
				r.events.assign(whole.events.begin(), whole.events.begin() + 1 + e.fronts);
				r.endedAt = (long)cut;
				return r;
			}
	return whole;
}

// Answers as the groups give them, each read in one chunk, cut in two at
// every offset and one byte a chunk. A cut inside a header or record reads as
// one chunk: what follows a group's last record is judged in the chunk that
// holds that record's end, also when the group began in an earlier chunk.
TEST(NsAnswerReader, AnswersInOneChunkAndSplitAtEveryByte)
{
	const CNsAnswerReader::EResult COMPLETE = CNsAnswerReader::NS_ANSWER_COMPLETE;
	const CNsAnswerReader::EResult MORE = CNsAnswerReader::NS_ANSWER_MORE;
	struct Case
	{
		const char *name;
		CAnswer answer;
		CNsAnswerReader::EResult result;
		std::vector<std::string> events;
	};
	const std::vector<Case> cases = {
		{"example", CAnswer().Group(1, 2, {V4(10, 0, 0, 1, 17009), V4(10, 0, 0, 2, 17010)}), COMPLETE,
			{"start", "tcp://10.0.0.1:17009", "tcp://10.0.0.2:17010"}},
		{"empty group", CAnswer().Group(1, 0), COMPLETE, {"start"}},
		{"udp group", CAnswer().Group(0, 1, {V4(127, 0, 0, 1, 1)}), COMPLETE, {"start", "udp://127.0.0.1:1"}},
		{"ssl group", CAnswer().Group(2, 1, {V4(192, 168, 1, 5, 65535)}), COMPLETE,
			{"start", "ssl://192.168.1.5:65535"}},
		{"tcp6 group", CAnswer().Group(3, 1, {V6Loopback(17001)}), COMPLETE, {"start", "tcp6://::1:17001"}},
		{"ssl6 group", CAnswer().Group(4, 2, {V6Loopback(17001), V6("2001:db8::7", 80)}), COMPLETE,
			{"start", "ssl6://::1:17001", "ssl6://2001:db8::7:80"}},
		// Negative types: IPv4 records, tcp fronts.
		{"type -1", CAnswer().Group(-1, 1, {V4(10, 0, 0, 1, 17009)}), COMPLETE, {"start", "tcp://10.0.0.1:17009"}},
		{"type -128", CAnswer().Group(-128, 2, {V4(1, 2, 3, 4, 5), V4(6, 7, 8, 9, 10)}), COMPLETE,
			{"start", "tcp://1.2.3.4:5", "tcp://6.7.8.9:10"}},
		// Types 5 to 127: IPv6 records, tcp6 fronts.
		{"type 5", CAnswer().Group(5, 1, {V6Loopback(17001)}), COMPLETE, {"start", "tcp6://::1:17001"}},
		{"type 127", CAnswer().Group(127, 1, {V6("2001:db8::1", 443)}), COMPLETE, {"start", "tcp6://2001:db8::1:443"}},
		// A count of 0 or less: no records, the next header follows.
		{"count -1, then a group", CAnswer().Group(1, -1).Group(1, 1, {V4(1, 2, 3, 4, 5)}), COMPLETE,
			{"start", "tcp://1.2.3.4:5"}},
		{"count -128 alone", CAnswer().Group(3, -128), COMPLETE, {"start"}},
		{"empty groups around one", CAnswer().Group(1, 0).Group(1, 1, {V4(1, 2, 3, 4, 5)}).Group(0, 0), COMPLETE,
			{"start", "tcp://1.2.3.4:5"}},
		// The next header is read from 3 bytes on, whatever the record size
		// of the group before.
		{"empty ipv6 group, then ipv4", CAnswer().Group(3, 0).Group(1, 1, {V4(1, 2, 3, 4, 5)}), COMPLETE,
			{"start", "tcp://1.2.3.4:5"}},
		{"ipv4, ipv6 of type 9, empty", CAnswer().Group(1, 1, {V4(127, 0, 0, 2, 17009)}).Group(9, 1, {V6Loopback(80)}).Group(-5, 0),
			COMPLETE, {"start", "tcp://127.0.0.2:17009", "tcp6://::1:80"}},
		// 1 or 2 bytes behind the last record are ignored and end the answer.
		{"one stray byte", CAnswer().Group(1, 1, {V4(1, 2, 3, 4, 5)}).Stray({1}), COMPLETE, {"start", "tcp://1.2.3.4:5"}},
		{"two stray bytes like a header", CAnswer().Group(1, 1, {V4(1, 2, 3, 4, 5)}).Stray(Header(1, 1)), COMPLETE,
			{"start", "tcp://1.2.3.4:5"}},
		{"two stray bytes behind an empty group", CAnswer().Group(3, 0).Stray(Header(1, 1)), COMPLETE, {"start"}},
		// 3 bytes: a header and the first byte of its record, which is awaited.
		{"next header and one record byte", CAnswer().Group(1, 1, {V4(1, 2, 3, 4, 5)}).Group(1, 1).Stray({9}), MORE,
			{"start", "tcp://1.2.3.4:5"}},
		{"empty header and one stray byte", CAnswer().Group(1, 1, {V4(1, 2, 3, 4, 5)}).Group(1, 0).Stray({7}), COMPLETE,
			{"start", "tcp://1.2.3.4:5"}},
		// A group that claims more records than have arrived.
		{"group runs past the bytes", CAnswer().Group(1, 3, {V4(1, 1, 1, 1, 1), V4(2, 2, 2, 2, 2)}).Stray({9, 9, 9}), MORE,
			{"start", "tcp://1.1.1.1:1", "tcp://2.2.2.2:2"}},
		{"one header byte", CAnswer().Stray({1}), MORE, {}},
		{"nothing", CAnswer(), MORE, {}},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		const Bytes &bytes = c.answer.bytes;
		CReading whole = Read(bytes, {});
		ASSERT_EQ(whole.result, c.result);
		ASSERT_EQ(whole.events, c.events);
		for (const std::string &e : whole.events)
			ASSERT_LT(e.size(), (size_t)NS_FRONT_ADDRESS_SIZE);

		std::vector<size_t> everyByte;
		for (size_t cut = 1; cut < bytes.size(); cut++)
		{
			everyByte.push_back(cut);
			CReading r = Read(bytes, {cut});
			CReading e = Expected(c.answer, whole, {cut});
			EXPECT_EQ(r.result, e.result) << "cut at " << cut;
			EXPECT_EQ(r.events, e.events) << "cut at " << cut;
			EXPECT_EQ(r.endedAt, e.endedAt) << "cut at " << cut;
		}
		CReading r = Read(bytes, everyByte);
		CReading e = Expected(c.answer, whole, everyByte);
		EXPECT_EQ(r.result, e.result) << "one byte a chunk";
		EXPECT_EQ(r.events, e.events) << "one byte a chunk";
		EXPECT_EQ(r.endedAt, e.endedAt) << "one byte a chunk";
	}
}

TEST(NsAnswerReader, RecordCutInTwoIsReportedWhenItsRestArrives)
{
	CRecorder rec;
	CNsAnswerReader reader(&rec);
	// Cut inside the second record.
	EXPECT_EQ(reader.Feed((const char *)kExample.data(), 10), CNsAnswerReader::NS_ANSWER_MORE);
	EXPECT_EQ(rec.m_events, (std::vector<std::string>{"start", "tcp://10.0.0.1:17009"}));
	EXPECT_EQ(reader.GetPending(), 2);
	EXPECT_EQ(reader.GetRecordsLeft(), 1);
	EXPECT_EQ(reader.Feed((const char *)kExample.data() + 10, (int)kExample.size() - 10), CNsAnswerReader::NS_ANSWER_COMPLETE);
	EXPECT_EQ(rec.m_events.back(), "tcp://10.0.0.2:17010");
}

// A chunk that ends exactly where a group's records end, or 1 or 2 bytes
// behind, cannot be told from the end of the answer (the answer carries no
// length): the answer ends there.
TEST(NsAnswerReader, ChunkEndingAtTheEndOfAGroupEndsTheAnswer)
{
	Bytes answer = Cat({Header(1, 1), V4(1, 2, 3, 4, 5), Header(1, 1), V4(6, 7, 8, 9, 10)});
	for (int behind = 0; behind <= 2; behind++)
	{
		CRecorder rec;
		CNsAnswerReader reader(&rec);
		EXPECT_EQ(reader.Feed((const char *)answer.data(), 8 + behind), CNsAnswerReader::NS_ANSWER_COMPLETE) << behind;
		// What follows is ignored until the reader is reset.
		EXPECT_EQ(reader.Feed((const char *)answer.data() + 8 + behind, 8 - behind), CNsAnswerReader::NS_ANSWER_COMPLETE)
			<< behind;
		EXPECT_EQ(rec.m_events, (std::vector<std::string>{"start", "tcp://1.2.3.4:5"})) << behind;

		reader.Reset();
		EXPECT_FALSE(reader.HeaderArrived());
		EXPECT_EQ(reader.Feed((const char *)answer.data() + 8, 8), CNsAnswerReader::NS_ANSWER_COMPLETE);
		EXPECT_EQ(rec.m_events.back(), "tcp://6.7.8.9:10");
	}
}

// Chunks longer than the buffer, alone and behind a pending rest: every
// record is read, none is dropped or read from bytes not stored.
TEST(NsAnswerReader, ChunksLongerThanTheBufferAreReadWhole)
{
	Bytes answer;
	std::vector<std::string> expected{"start"};
	for (int g = 0; g < 4; g++)
	{
		Bytes h = Header(3, 127);
		answer.insert(answer.end(), h.begin(), h.end());
		for (int i = 0; i < 127; i++)
		{
			Bytes r = V6Loopback(1000 * g + i);
			answer.insert(answer.end(), r.begin(), r.end());
			expected.push_back("tcp6://::1:" + std::to_string(1000 * g + i));
		}
	}
	ASSERT_GT(answer.size(), (size_t)2 * NS_ANSWER_BUFFER_SIZE);
	for (size_t firstCut : {(size_t)0, (size_t)1, (size_t)7, (size_t)19})
	{
		CRecorder rec;
		CNsAnswerReader reader(&rec);
		std::vector<size_t> cuts;
		if (firstCut > 0)
			cuts.push_back(firstCut);
		EXPECT_EQ(FeedCut(reader, answer, cuts), CNsAnswerReader::NS_ANSWER_COMPLETE) << firstCut;
		EXPECT_EQ(rec.m_events, expected) << firstCut;
	}
}

// A chunk longer than the buffer is read in pieces; a piece that ends at the
// end of a group, or 2 bytes behind it (a piece always holds whole groups
// and records, of even sizes, up to the next header), does not end the
// answer when the chunk goes on.
TEST(NsAnswerReader, GroupEndingAtTheBufferEdgeInsideAChunkDoesNotEndIt)
{
	for (size_t behind : {(size_t)0, (size_t)2})
	{
		CAnswer answer;
		for (int g = 0; g < 5; g++)
		{
			answer.Append(Header(1, 127));
			for (int i = 0; i < 127; i++)
				answer.Append(V4(1, 2, 3, 4, 5));
		}
		while (answer.bytes.size() + behind < (size_t)NS_ANSWER_BUFFER_SIZE)
			answer.Append(Header(1, 0));
		answer.Append(Cat({Header(-1, 1), V4(6, 7, 8, 9, 10)}));
		CReading r = Read(answer.bytes, {});
		EXPECT_EQ(r.result, CNsAnswerReader::NS_ANSWER_COMPLETE) << behind;
		EXPECT_EQ(r.events.size(), (size_t)(1 + 5 * 127 + 1)) << behind;
		EXPECT_EQ(r.events.back(), "tcp://6.7.8.9:10") << behind;
	}
}

// Random answers, mostly groups of types 0 to 4 with stray bytes, short
// groups and headers of any type and count among them, cut once at every
// place: when the first chunk leaves the answer open, the reading ends exactly
// as the whole answer in one chunk; when it ends the answer (a cut at the end
// of a group or 1 or 2 bytes behind it), its fronts are the first of the
// whole answer's. Every address fits its buffer.
TEST(NsAnswerReader, AnyCutReadsAPrefixOfTheWholeAnswer)
{
	unsigned int seed = 12345;
	auto next = [&seed]() {
		seed = seed * 1103515245u + 12345u;
		return (seed >> 16) & 0x7FFF;
	};
	for (int round = 0; round < 150; round++)
	{
		Bytes answer;
		int groups = 1 + next() % 4;
		for (int g = 0; g < groups; g++)
		{
			int type = next() % 7 == 0 ? (int)(next() % 256) - 128 : (int)(next() % 5);
			int count = next() % 9 == 0 ? (int)(next() % 256) - 128 : (int)(next() % 4);
			Bytes h = Header(type, count);
			answer.insert(answer.end(), h.begin(), h.end());
			int records = count > 0 ? count - (next() % 5 == 0 ? 1 : 0) : 0;
			for (int r = 0; r < records * CNsAnswerReader::RecordSize(type); r++)
				answer.push_back((unsigned char)next());
			if (next() % 6 == 0)
				answer.push_back((unsigned char)next());
		}
		CRecorder whole;
		CNsAnswerReader wholeReader(&whole);
		CNsAnswerReader::EResult wholeResult = wholeReader.Feed((const char *)answer.data(), (int)answer.size());
		for (const std::string &e : whole.m_events)
			ASSERT_LT(e.size(), (size_t)NS_FRONT_ADDRESS_SIZE);
		for (size_t cut = 0; cut <= answer.size(); cut++)
		{
			CRecorder rec;
			CNsAnswerReader reader(&rec);
			CNsAnswerReader::EResult r = reader.Feed((const char *)answer.data(), (int)cut);
			if (r == CNsAnswerReader::NS_ANSWER_MORE)
			{
				r = reader.Feed((const char *)answer.data() + cut, (int)(answer.size() - cut));
				ASSERT_EQ(rec.m_events, whole.m_events) << "round " << round << " cut " << cut;
				ASSERT_EQ(r, wholeResult) << "round " << round << " cut " << cut;
			}
			else
			{
				ASSERT_LE(rec.m_events.size(), whole.m_events.size()) << "round " << round << " cut " << cut;
				ASSERT_TRUE(std::equal(rec.m_events.begin(), rec.m_events.end(), whole.m_events.begin()))
					<< "round " << round << " cut " << cut;
			}
		}
	}
}

TEST(NsAnswerReader, ProxiedNameServerGivesProxiedFronts)
{
	CRecorder rec;
	CNsAnswerReader reader(&rec);
	rec.m_pProxyReader = &reader;
	Bytes answer = Cat({Header(1, 1), V4(10, 0, 0, 1, 17009), Header(4, 1), V6Loopback(17001)});
	EXPECT_EQ(reader.Feed((const char *)answer.data(), (int)answer.size()), CNsAnswerReader::NS_ANSWER_COMPLETE);
	ASSERT_EQ(rec.m_events.size(), 3u);
	EXPECT_EQ(rec.m_events[1], "socks5://10.0.0.1:17009/user:secret@10.0.0.9:1080");
	EXPECT_EQ(rec.m_events[2], "socks5://::1:17001/user:secret@10.0.0.9:1080");

	// The diagnostic form names the front only.
	EXPECT_EQ(CNsAnswerReader::PrintableFront(rec.m_events[1].c_str()), "socks5://10.0.0.1:17009");
	EXPECT_EQ(CNsAnswerReader::PrintableFront("tcp://10.0.0.1:17009"), "tcp://10.0.0.1:17009");
	EXPECT_EQ(CNsAnswerReader::PrintableFront("tcp6://::1:17001"), "tcp6://::1:17001");
	EXPECT_EQ(CNsAnswerReader::PrintableFront("u:p@host:1"), "host:1");

	// Reset forgets the proxy.
	reader.Reset();
	rec.m_pProxyReader = nullptr;
	rec.m_events.clear();
	reader.Feed((const char *)answer.data(), 8);
	EXPECT_EQ(rec.m_events.back(), "tcp://10.0.0.1:17009");
}

TEST(NsAnswerReader, LongProxiedAddressIsCutTo255Characters)
{
	CRecorder rec;
	CNsAnswerReader reader(&rec);
	std::string user(300, 'u');
	reader.SetProxy("socks5", user.c_str(), "pw", "10.0.0.9", 1080);
	Bytes answer = Cat({Header(1, 1), V4(10, 0, 0, 1, 17009)});
	reader.Feed((const char *)answer.data(), (int)answer.size());
	ASSERT_EQ(rec.m_events.size(), 2u);
	EXPECT_EQ(rec.m_events[1].size(), 255u);
	EXPECT_EQ(rec.m_events[1].compare(0, 30, "socks5://10.0.0.1:17009/uuuuuu"), 0);
}

// An answer that names more fronts than the bound reports exactly the bound
// and ends at the first record past it, with one line; what follows is
// ignored. An answer of exactly the bound ends as usual, without a line.
TEST(NsAnswerReader, AnswerBeyondTheFrontBoundEndsAtTheBound)
{
	struct Case
	{
		const char *name;
		int nRecords;
		const char *line;
	};
	const Case cases[] = {
		{"exactly the bound", NS_ANSWER_MAX_FRONTS, ""},
		{"one more", NS_ANSWER_MAX_FRONTS + 1, "Name server answer: more than 1024 fronts, the rest is ignored\n"},
		{"a stream of groups", 20 * 127, "Name server answer: more than 1024 fronts, the rest is ignored\n"},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		Bytes answer;
		for (int done = 0; done < c.nRecords;)
		{
			int count = std::min(127, c.nRecords - done);
			answer = Cat({answer, Header(1, count)});
			for (int i = 0; i < count; i++, done++)
				answer = Cat({answer, V4(127, 0, done / 250, done % 250 + 1, 7000)});
		}
		CRecorder rec;
		CNsAnswerReader reader(&rec);
		CStdoutCapture capture;
		CNsAnswerReader::EResult r = CNsAnswerReader::NS_ANSWER_MORE;
		// Chunks of 1000 bytes, which end inside records and groups.
		for (size_t at = 0; at < answer.size(); at += 1000)
			r = reader.Feed((const char *)answer.data() + at, (int)std::min<size_t>(1000, answer.size() - at));
		EXPECT_EQ(capture.Finish(), c.line);
		EXPECT_EQ(r, CNsAnswerReader::NS_ANSWER_COMPLETE);
		EXPECT_EQ(reader.GetFrontCount(), NS_ANSWER_MAX_FRONTS);
		ASSERT_EQ(rec.m_events.size(), (size_t)NS_ANSWER_MAX_FRONTS + 1);
		EXPECT_EQ(rec.m_events.back(), "tcp://127.0.4.24:7000");
	}
}

} // namespace
