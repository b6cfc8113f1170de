#include "CompressUtil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <unistd.h>
#include <random>
#include <string>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;

Bytes Hex(std::initializer_list<int> bytes)
{
	Bytes b;
	for (int v : bytes)
		b.push_back((unsigned char)v);
	return b;
}

// Output buffers carry a guard area filled with a marker behind the
// capacity: a write past the capacity shows there.
const unsigned char kGuard = 0x5A;
const size_t kGuardBytes = 32;

struct Result {
	int rc;
	Bytes out;
	bool guardIntact;
};

Result Run(int (*fn)(const unsigned char *, unsigned long, unsigned char *, unsigned long &), const Bytes &in,
	unsigned long capacity)
{
	Bytes buffer(capacity + kGuardBytes, kGuard);
	unsigned long n = capacity;
	Result r;
	r.rc = fn(in.data(), in.size(), buffer.data(), n);
	r.out.assign(buffer.begin(), buffer.begin() + (n <= capacity ? n : capacity));
	r.guardIntact = n <= capacity;
	for (size_t i = capacity; i < buffer.size(); i++)
		r.guardIntact = r.guardIntact && buffer[i] == kGuard;
	return r;
}

Result Compress(const Bytes &in, unsigned long capacity = 8192)
{
	return Run(CompressUtil::Zerocompress, in, capacity);
}

Result Expand(const Bytes &in, unsigned long capacity = 8192)
{
	return Run(CompressUtil::Zerodecompress, in, capacity);
}

// The rules, one byte at a time, for checking the word-at-a-time routines.
int ReferenceCompress(const Bytes &in, unsigned long capacity, Bytes &out)
{
	out.clear();
	size_t i = 0;
	while (i < in.size()) {
		unsigned char c = in[i];
		if (c == 0) {
			size_t n = 1;
			while (n < 15 && i + n < in.size() && in[i + n] == 0)
				n++;
			if (out.size() + 1 > capacity)
				return -1;
			out.push_back((unsigned char)(0xE0 + n));
			i += n;
		} else if (c >= 0xE0 && c <= 0xEF) {
			if (out.size() + 2 > capacity)
				return -1;
			out.push_back(0xE0);
			out.push_back(c);
			i++;
		} else {
			if (out.size() + 1 > capacity)
				return -1;
			out.push_back(c);
			i++;
		}
	}
	return 0;
}

int ReferenceExpand(const Bytes &in, unsigned long capacity, Bytes &out)
{
	out.clear();
	size_t i = 0;
	while (i < in.size() && out.size() < capacity) {
		unsigned char c = in[i];
		if (c == 0xE0) {
			if (i + 1 == in.size())
				return 0;
			out.push_back(in[i + 1]);
			i += 2;
		} else if (c > 0xE0 && c <= 0xEF) {
			size_t n = c - 0xE0;
			if (capacity - out.size() < n)
				return -1;
			out.insert(out.end(), n, 0);
			i++;
		} else {
			out.push_back(c);
			i++;
		}
	}
	return i == in.size() ? 0 : -1;
}

// The expansion of the input at the capacity agrees with the plain loop:
// result, bytes, and nothing written past the capacity.
::testing::AssertionResult ExpandsAsThePlainLoop(const Bytes &in, unsigned long capacity)
{
	Bytes want;
	int wantRc = ReferenceExpand(in, capacity, want);
	Result got = Expand(in, capacity);
	if (got.rc != wantRc || got.out != want || !got.guardIntact)
		return ::testing::AssertionFailure() << "capacity " << capacity << ": result " << got.rc << " (plain loop "
						     << wantRc << "), " << got.out.size() << " bytes (plain loop "
						     << want.size() << ")" << (got.guardIntact ? "" : ", written past the capacity");
	return ::testing::AssertionSuccess();
}

TEST(CompressUtilTest, KnownForms)
{
	struct Case {
		const char *name;
		Bytes plain;
		Bytes packed;
	} cases[] = {
		{"mixed", Hex({0x41, 0, 0, 0, 0x42, 0xE5}), Hex({0x41, 0xE3, 0x42, 0xE0, 0xE5})},
		{"twenty zeros", Bytes(20, 0), Hex({0xEF, 0xE5})},
		{"fifteen zeros", Bytes(15, 0), Hex({0xEF})},
		{"sixteen zeros", Bytes(16, 0), Hex({0xEF, 0xE1})},
		{"one zero", Hex({0}), Hex({0xE1})},
		{"empty", Bytes(), Bytes()},
		{"plain", Hex({1, 2, 3}), Hex({1, 2, 3})},
		{"code bytes", Hex({0xE0, 0xEF, 0xDF, 0xF0}), Hex({0xE0, 0xE0, 0xE0, 0xEF, 0xDF, 0xF0})},
	};
	for (const Case &c : cases) {
		Result packed = Compress(c.plain);
		EXPECT_EQ(packed.rc, 0) << c.name;
		EXPECT_EQ(packed.out, c.packed) << c.name;
		Result plain = Expand(c.packed);
		EXPECT_EQ(plain.rc, 0) << c.name;
		EXPECT_EQ(plain.out, c.plain) << c.name;
	}
}

TEST(CompressUtilTest, ExpansionEdges)
{
	struct Case {
		const char *name;
		Bytes packed;
		unsigned long capacity;
		int rc;
		Bytes plain;
	} cases[] = {
		{"escaped byte", Hex({0xE0, 0x41}), 16, 0, Hex({0x41})},
		{"escape at the end yields nothing", Hex({0x41, 0xE0}), 16, 0, Hex({0x41})},
		{"run that does not fit stops", Hex({0xE5}), 3, -1, Bytes()},
		{"run after bytes that does not fit", Hex({0x41, 0xE3, 0x42}), 3, -1, Hex({0x41})},
		{"run that fits exactly", Hex({0x41, 0xE3}), 4, 0, Hex({0x41, 0, 0, 0})},
		{"plain bytes cut at capacity", Hex({1, 2, 3, 4}), 2, -1, Hex({1, 2})},
		{"zero capacity", Hex({1}), 0, -1, Bytes()},
		{"other bytes stand for themselves", Hex({0x00, 0xF0, 0xDF}), 16, 0, Hex({0x00, 0xF0, 0xDF})},
	};
	for (const Case &c : cases) {
		Result r = Expand(c.packed, c.capacity);
		EXPECT_EQ(r.rc, c.rc) << c.name;
		EXPECT_EQ(r.out, c.plain) << c.name;
		EXPECT_TRUE(r.guardIntact) << c.name;
	}
}

TEST(CompressUtilTest, CompressionStopsBeforeTheCapacity)
{
	struct Case {
		const char *name;
		Bytes plain;
		unsigned long capacity;
		int rc;
		Bytes packed;
	} cases[] = {
		{"escape needs two bytes", Hex({0x41, 0xE5}), 2, -1, Hex({0x41})},
		{"escape fits exactly", Hex({0x41, 0xE5}), 3, 0, Hex({0x41, 0xE0, 0xE5})},
		{"run needs one byte", Hex({0x41, 0, 0}), 1, -1, Hex({0x41})},
		{"zero capacity", Hex({0}), 0, -1, Bytes()},
		{"empty input", Bytes(), 0, 0, Bytes()},
	};
	for (const Case &c : cases) {
		Result r = Compress(c.plain, c.capacity);
		EXPECT_EQ(r.rc, c.rc) << c.name;
		EXPECT_EQ(r.out, c.packed) << c.name;
		EXPECT_TRUE(r.guardIntact) << c.name;
	}
}

// Random inputs rich in zeros and code bytes, at every capacity around the
// needed size: the routines agree with the byte-at-a-time rules, never pass
// the capacity, and a whole compression expands back to its input.
TEST(CompressUtilTest, AgreesWithTheRulesAtEveryCapacity)
{
	std::mt19937 rng(12345);
	const unsigned char alphabet[] = {0, 0, 0, 0, 0xE0, 0xE3, 0xEF, 0xDF, 0xF0, 0x41, 0x7F, 0xFF};
	for (int round = 0; round < 300; round++) {
		Bytes plain(rng() % 90);
		for (unsigned char &b : plain)
			b = (rng() % 3 == 0) ? (unsigned char)rng() : alphabet[rng() % sizeof(alphabet)];
		if (round % 5 == 0 && !plain.empty())
			plain.insert(plain.begin() + rng() % plain.size(), 40, 0);

		Bytes full;
		ASSERT_EQ(ReferenceCompress(plain, 1 << 20, full), 0);
		for (unsigned long cap = 0; cap <= full.size() + 17; cap++) {
			Bytes want;
			int wantRc = ReferenceCompress(plain, cap, want);
			Result got = Compress(plain, cap);
			ASSERT_EQ(got.rc, wantRc) << "round " << round << " capacity " << cap;
			ASSERT_EQ(got.out, want) << "round " << round << " capacity " << cap;
			ASSERT_TRUE(got.guardIntact);
		}
		for (unsigned long cap = 0; cap <= plain.size() + 17; cap++)
			ASSERT_TRUE(ExpandsAsThePlainLoop(full, cap)) << "round " << round;
		EXPECT_EQ(Expand(full).out, plain) << "round " << round;
		// Arbitrary bytes as compressed input, too.
		Bytes noise(rng() % 60);
		for (unsigned char &b : noise)
			b = alphabet[rng() % sizeof(alphabet)];
		for (unsigned long cap = 0; cap < 120; cap += 7)
			ASSERT_TRUE(ExpandsAsThePlainLoop(noise, cap)) << "noise of " << noise.size() << " bytes";
	}
}

// Long inputs, where the routines take their block-wise paths, against the
// rules at capacities around the needed size and at the layer's 8192 bytes.
TEST(CompressUtilTest, LongInputsAgreeWithTheRules)
{
	std::mt19937 rng(777);
	const unsigned char alphabet[] = {0, 0, 0, 0, 0, 0xE0, 0xE0, 0xE1, 0xEF, 0xDF, 0xF0, 0x41, 0x7F, 0xFF};
	for (int round = 0; round < 60; round++) {
		Bytes plain(200 + rng() % 3000);
		int zeroBias = round % 4;
		for (unsigned char &b : plain)
			b = (int)(rng() % 4) < zeroBias ? 0 : alphabet[rng() % sizeof(alphabet)];
		Bytes full;
		ASSERT_EQ(ReferenceCompress(plain, 1 << 20, full), 0);
		std::vector<unsigned long> caps = {8192, full.size(), full.size() - 1, full.size() / 2, plain.size(),
			plain.size() - 1, plain.size() / 3, plain.size() + 5};
		for (unsigned long cap : caps) {
			Bytes want;
			int wantRc = ReferenceCompress(plain, cap, want);
			Result got = Compress(plain, cap);
			ASSERT_EQ(got.rc, wantRc) << "round " << round << " capacity " << cap;
			ASSERT_EQ(got.out, want) << "round " << round << " capacity " << cap;
			ASSERT_TRUE(got.guardIntact);
			ASSERT_TRUE(ExpandsAsThePlainLoop(full, cap)) << "round " << round;
			// The plain bytes read as compressed ones.
			ASSERT_TRUE(ExpandsAsThePlainLoop(plain, cap)) << "round " << round;
		}
	}
}

// Expansion against the plain byte loop on inputs made to reach every path
// of the block-wise routine: runs of every length and escapes at every
// offset of a 16- and of a 64-byte block, rows of 0xE0 (escapes and escaped
// 0xE0) of every length across block ends, an escape as the last byte, all
// codes, and random inputs of many lengths; each at every output capacity
// from 0 to past the whole expansion, so that the capacity is hit at every
// position.
TEST(CompressUtilTest, ExpansionAgreesWithThePlainLoop)
{
	// Each input with whether it is checked at every capacity (else at the
	// capacities around its whole expansion).
	std::vector<std::pair<Bytes, bool>> inputs;
	const unsigned char plainByte = 0x41;
	for (unsigned n = 0; n < 16; n++) {
		for (unsigned offset = 0; offset < 140; offset++) {
			Bytes in(offset, plainByte);
			in.push_back((unsigned char)(0xE0 + n));
			if (n == 0)
				in.push_back(offset % 2 ? 0xE7 : 0x42);  // the escaped byte
			in.resize(offset + 2 + (offset * 7) % 190, plainByte);
			inputs.emplace_back(in, offset % 9 == 0 || n == 15);
		}
	}
	for (unsigned row = 1; row <= 9; row++) {
		for (unsigned offset = 50; offset < 140; offset++) {
			Bytes in(offset, plainByte);
			in.insert(in.end(), row, 0xE0);
			in.push_back(0xE3);
			in.resize(offset + row + 1 + (offset % 3) * 70, plainByte);
			inputs.emplace_back(in, offset % 5 == 0);
			Bytes ending(offset, plainByte);  // the row ends the input
			ending.insert(ending.end(), row, 0xE0);
			inputs.emplace_back(ending, false);
		}
	}
	Bytes allCodes, allEscapes, alternating;
	for (int i = 0; i < 300; i++) {
		allCodes.push_back((unsigned char)(0xE1 + i % 15));
		allEscapes.push_back(0xE0);
		alternating.push_back(i % 2 ? 0xE0 : plainByte);
	}
	for (const Bytes &in : {allCodes, allEscapes, alternating})
		inputs.emplace_back(in, true);
	std::mt19937 rng(4242);
	const unsigned char alphabet[] = {0, 0xE0, 0xE0, 0xE1, 0xE5, 0xEF, 0xDF, 0xF0, 0x41, 0x41, 0x41, 0xFF};
	for (int round = 0; round < 200; round++) {
		Bytes in(rng() % (round < 150 ? 300 : 3000));
		for (unsigned char &b : in)
			b = alphabet[rng() % sizeof(alphabet)];
		inputs.emplace_back(in, round % 4 == 0);
	}

	for (size_t i = 0; i < inputs.size(); i++) {
		const Bytes &in = inputs[i].first;
		Bytes full;
		ReferenceExpand(in, 1 << 20, full);
		std::vector<unsigned long> caps = {0, 1, 8192};
		for (unsigned long cap = full.size() > 16 ? full.size() - 16 : 0; cap <= full.size() + 16; cap++)
			caps.push_back(cap);
		for (unsigned long cap = 0; inputs[i].second && full.size() < 1500 && cap < full.size(); cap++)
			caps.push_back(cap);
		for (unsigned long cap : caps)
			ASSERT_TRUE(ExpandsAsThePlainLoop(in, cap)) << "input " << i;
	}
}

// The report goes to standard output; death tests read standard error.
void StdoutToStderr()
{
	fflush(stdout);
	dup2(2, 1);
}

TEST(CompressUtilDeathTest, OutputBufferIsRequired)
{
	unsigned char in[1] = {1};
	unsigned long n = 4;
	EXPECT_DEATH(
		{
			StdoutToStderr();
			CompressUtil::Zerocompress(in, 1, nullptr, n);
		},
		"NULL != outputBuffer");
	EXPECT_DEATH(
		{
			StdoutToStderr();
			CompressUtil::Zerodecompress(in, 1, nullptr, n);
		},
		"NULL != outputBuffer");
}

}
