// The name server's answer read chunk by chunk: groups, records, addresses,
// cut chunks and answers that cannot be trusted. Nothing here opens a socket:
// the reader only turns records into address texts, so the addresses off this
// machine below are parsed and compared, never connected to.
#include "NsAnswerReader.h"

#include <gtest/gtest.h>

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

// Whole answers, each read in one chunk, and what they give.
TEST(NsAnswerReader, GroupsInOneChunk)
{
	struct Case
	{
		const char *name;
		Bytes answer;
		CNsAnswerReader::EResult result;
		std::vector<std::string> events;
	};
	const std::vector<Case> cases = {
		{"empty group", Header(1, 0), CNsAnswerReader::NS_ANSWER_COMPLETE, {"start"}},
		{"udp group", Cat({Header(0, 1), V4(127, 0, 0, 1, 1)}), CNsAnswerReader::NS_ANSWER_COMPLETE,
			{"start", "udp://127.0.0.1:1"}},
		{"ssl group", Cat({Header(2, 1), V4(192, 168, 1, 5, 65535)}), CNsAnswerReader::NS_ANSWER_COMPLETE,
			{"start", "ssl://192.168.1.5:65535"}},
		{"tcp6 group", Cat({Header(3, 1), V6Loopback(17001)}), CNsAnswerReader::NS_ANSWER_COMPLETE,
			{"start", "tcp6://::1:17001"}},
		{"ssl6 group", Cat({Header(4, 1), V6Loopback(17001)}), CNsAnswerReader::NS_ANSWER_COMPLETE,
			{"start", "ssl6://::1:17001"}},
		{"ipv4 then ipv6 then empty", Cat({Header(1, 1), V4(127, 0, 0, 2, 17009), Header(3, 1), V6Loopback(80), Header(1, 0)}),
			CNsAnswerReader::NS_ANSWER_COMPLETE, {"start", "tcp://127.0.0.2:17009", "tcp6://::1:80"}},
		{"empty groups around one", Cat({Header(1, 0), Header(1, 1), V4(1, 2, 3, 4, 5), Header(0, 0)}),
			CNsAnswerReader::NS_ANSWER_COMPLETE, {"start", "tcp://1.2.3.4:5"}},
		// A header of a further group whose records are still to come.
		{"next header only", Cat({Header(1, 1), V4(1, 2, 3, 4, 5), Header(1, 1)}), CNsAnswerReader::NS_ANSWER_MORE,
			{"start", "tcp://1.2.3.4:5"}},
		// One byte of a further header: its rest is awaited.
		{"one byte of a next header", Cat({Header(1, 1), V4(1, 2, 3, 4, 5), Bytes{1}}), CNsAnswerReader::NS_ANSWER_MORE,
			{"start", "tcp://1.2.3.4:5"}},
		// A group that claims more records than have arrived.
		{"group runs past the bytes", Cat({Header(1, 3), V4(1, 1, 1, 1, 1), V4(2, 2, 2, 2, 2), Bytes{9, 9, 9}}),
			CNsAnswerReader::NS_ANSWER_MORE, {"start", "tcp://1.1.1.1:1", "tcp://2.2.2.2:2"}},
		{"one header byte", Bytes{1}, CNsAnswerReader::NS_ANSWER_MORE, {}},
		{"nothing", Bytes{}, CNsAnswerReader::NS_ANSWER_MORE, {}},
		// Headers that cannot be trusted end the answer with what came before.
		{"unknown type first", Cat({Header(5, 1), V6Loopback(1)}), CNsAnswerReader::NS_ANSWER_BROKEN, {}},
		{"negative type first", Cat({Header(-1, 1), V4(1, 2, 3, 4, 5)}), CNsAnswerReader::NS_ANSWER_BROKEN, {}},
		{"type 127 first", Header(127, 0), CNsAnswerReader::NS_ANSWER_BROKEN, {}},
		{"negative count first", Header(1, -1), CNsAnswerReader::NS_ANSWER_BROKEN, {}},
		{"count -128 first", Cat({Header(1, -128), V4(1, 2, 3, 4, 5)}), CNsAnswerReader::NS_ANSWER_BROKEN, {}},
		{"unknown type after a group", Cat({Header(1, 1), V4(1, 2, 3, 4, 5), Header(-128, 2), V4(6, 6, 6, 6, 6)}),
			CNsAnswerReader::NS_ANSWER_BROKEN, {"start", "tcp://1.2.3.4:5"}},
		{"negative count after a group", Cat({Header(1, 1), V4(1, 2, 3, 4, 5), Header(3, -5), V6Loopback(1)}),
			CNsAnswerReader::NS_ANSWER_BROKEN, {"start", "tcp://1.2.3.4:5"}},
	};
	for (const Case &c : cases)
	{
		CRecorder rec;
		CNsAnswerReader reader(&rec);
		EXPECT_EQ(reader.Feed((const char *)c.answer.data(), (int)c.answer.size()), c.result) << c.name;
		EXPECT_EQ(rec.m_events, c.events) << c.name;
		EXPECT_EQ(reader.HeaderArrived(), !c.events.empty()) << c.name;
	}
}

// Every way of cutting an answer that does not fall on the end of a group
// gives the same fronts as the whole answer in one chunk.
TEST(NsAnswerReader, CutChunksGiveTheSameFronts)
{
	const std::vector<Bytes> answers = {
		kExample,
		Cat({Header(4, 2), V6Loopback(17001), V6Loopback(17002)}),
		Cat({Header(1, 1), V4(127, 0, 0, 2, 17009), Header(3, 2), V6Loopback(80), V6Loopback(81)}),
	};
	for (size_t a = 0; a < answers.size(); a++)
	{
		const Bytes &answer = answers[a];
		CRecorder whole;
		CNsAnswerReader wholeReader(&whole);
		ASSERT_EQ(wholeReader.Feed((const char *)answer.data(), (int)answer.size()), CNsAnswerReader::NS_ANSWER_COMPLETE);

		// The offsets at which a group ends: a cut there ends the answer.
		std::vector<size_t> groupEnds;
		for (size_t pos = 0; pos < answer.size();)
		{
			pos += 2 + (size_t)(signed char)answer[pos + 1] * CNsAnswerReader::RecordSize((signed char)answer[pos]);
			groupEnds.push_back(pos);
		}

		for (size_t cut = 1; cut < answer.size(); cut++)
		{
			if (std::find(groupEnds.begin(), groupEnds.end(), cut) != groupEnds.end())
				continue;
			CRecorder rec;
			CNsAnswerReader reader(&rec);
			EXPECT_EQ(FeedCut(reader, answer, {cut}), CNsAnswerReader::NS_ANSWER_COMPLETE) << "answer " << a << " cut " << cut;
			EXPECT_EQ(rec.m_events, whole.m_events) << "answer " << a << " cut " << cut;
		}
		// One byte a chunk, for answers of one group (any other answer would
		// be cut at the end of a group).
		if (groupEnds.size() == 1)
		{
			std::vector<size_t> everyByte;
			for (size_t i = 1; i < answer.size(); i++)
				everyByte.push_back(i);
			CRecorder rec;
			CNsAnswerReader reader(&rec);
			EXPECT_EQ(FeedCut(reader, answer, everyByte), CNsAnswerReader::NS_ANSWER_COMPLETE) << "answer " << a;
			EXPECT_EQ(rec.m_events, whole.m_events) << "answer " << a << " one byte a chunk";
		}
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

// A cut exactly at the end of a group cannot be told from the end of the
// answer (the answer carries no length): the answer ends there.
TEST(NsAnswerReader, CutAtTheEndOfAGroupEndsTheAnswer)
{
	CRecorder rec;
	CNsAnswerReader reader(&rec);
	Bytes answer = Cat({Header(1, 1), V4(1, 2, 3, 4, 5), Header(1, 1), V4(6, 7, 8, 9, 10)});
	EXPECT_EQ(reader.Feed((const char *)answer.data(), 8), CNsAnswerReader::NS_ANSWER_COMPLETE);
	// What follows is ignored until the reader is reset.
	EXPECT_EQ(reader.Feed((const char *)answer.data() + 8, 8), CNsAnswerReader::NS_ANSWER_COMPLETE);
	EXPECT_EQ(rec.m_events, (std::vector<std::string>{"start", "tcp://1.2.3.4:5"}));

	reader.Reset();
	EXPECT_FALSE(reader.HeaderArrived());
	EXPECT_EQ(reader.Feed((const char *)answer.data() + 8, 8), CNsAnswerReader::NS_ANSWER_COMPLETE);
	EXPECT_EQ(rec.m_events.back(), "tcp://6.7.8.9:10");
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

// Random answers, mostly well-formed groups with stray bytes, short groups
// and bad headers among them, cut once at every place: when the first chunk
// leaves the answer open, the reading ends exactly as the whole answer in one
// chunk; when it ends the answer (a cut at the end of a group), its fronts are
// the first of the whole answer's. Every address fits its buffer.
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

} // namespace
