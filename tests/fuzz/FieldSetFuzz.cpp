// FieldSetFuzz.cpp: arbitrary bytes as the window of a received package. The
// window is walked with every field iterator, and each field met is decoded
// with each descriptor of its id; every decode is held against the
// member-table walk, byte for byte, and re-encoded: a whole body gives itself
// back but for the NUL that ends each text member.
//
// The table of descriptors by id exists here only: the library has none.
#include "FieldSet.h"
#include "FtdCatalogueList.h"
#include "FtdData.h"
#include "ReferenceCodec.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Fail(const char *what, const CFieldDescribe *d)
{
	fprintf(stderr, "fuzz check failed: %s (%s)\n", what, d != nullptr ? d->m_FieldName : "-");
	abort();
}

// The descriptors of each field id (two types share 0x4022).
const std::vector<CFieldDescribe *> &DescribesOf(unsigned short id)
{
	static std::vector<std::vector<CFieldDescribe *>> table = [] {
		std::vector<std::vector<CFieldDescribe *>> t(65536);
#define PELKO_FUZZ_ENTRY(T) t[T::m_Describe.m_FieldID].push_back(&T::m_Describe);
		PELKO_FTD_FOR_EACH_FIELD(PELKO_FUZZ_ENTRY)
#undef PELKO_FUZZ_ENTRY
		return t;
	}();
	return table[id];
}

// One field body decoded with one descriptor, into a structure of exactly
// its size that holds other bytes already.
class CFieldCheck
{
public:
	explicit CFieldCheck(CFieldDescribe *d)
		: m_pDescribe(d), m_Got(new char[d->m_StructSize]), m_Ref(new char[d->m_StructSize])
	{
		for (int i = 0; i < d->m_StructSize; i++)
			m_Got[i] = m_Ref[i] = (char)(0xA5 ^ i);
	}
	~CFieldCheck()
	{
		delete[] m_Got;
		delete[] m_Ref;
	}

	char *Struct() { return m_Got; }

	// The decode the library made against the reference's, then the
	// encoding of the decoded structure against the reference's.
	void Compare(const char *body, int length)
	{
		CFieldDescribe *d = m_pDescribe;
		ReferenceStreamToStruct(*d, m_Ref, body, length);
		if (memcmp(m_Got, m_Ref, d->m_StructSize) != 0)
			Fail("decode differs from the member-table walk", d);
		std::vector<char> encoded(d->m_StreamSize), want(d->m_StreamSize);
		d->StructToStream(m_Got, encoded.data());
		ReferenceStructToStream(*d, m_Got, want.data());
		if (encoded != want)
			Fail("encoding differs from the member-table walk", d);
		if (length >= d->m_StreamSize) {
			std::vector<char> received(body, body + d->m_StreamSize);
			ReferenceAsReceived(*d, received.data(), d->m_StreamSize);
			if (encoded != received)
				Fail("a whole body does not encode back to itself, its text ended", d);
		}
	}

private:
	CFieldDescribe *m_pDescribe;
	char *m_Got;
	char *m_Ref;
};

struct CSeen {
	unsigned short id;
	char *body;
	unsigned short length;
};

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > 65536 * 4)
		return 0;
	// The window is a buffer of exactly the input's length: a read past its
	// end shows under the address sanitizer.
	char *window = new char[size > 0 ? size : 1];
	memcpy(window, data, size);
	char *end = window + size;

	// Every field, whatever its id, each decoded with each descriptor of
	// its id.
	std::vector<CSeen> seen;
	for (CFieldTypeIterator it(window, end); it.m_pCurrData != nullptr; it.Next()) {
		if (it.m_pCurrData < window + 4 || it.m_pCurrData + it.m_CurrLength > end)
			Fail("current field outside the window", nullptr);
		seen.push_back({it.m_CurrFieldID, it.m_pCurrData, it.m_CurrLength});
		for (CFieldDescribe *d : DescribesOf(it.m_CurrFieldID)) {
			CFieldCheck check(d);
			if (it.Retrieve(d, check.Struct()) != d->m_StreamSize)
				Fail("Retrieve does not answer the body size", d);
			check.Compare(it.m_pCurrData, it.m_CurrLength);
		}
	}

	// The same fields, by type: the named walk of each id met visits exactly
	// the fields of that id, in order; GetSingleField takes the first.
	std::vector<bool> walked(65536, false);
	for (const CSeen &s : seen) {
		if (walked[s.id])
			continue;
		walked[s.id] = true;
		for (CFieldDescribe *d : DescribesOf(s.id)) {
			size_t next = 0;
			for (CNamedFieldIterator it(window, end, d); it.m_pCurrData != nullptr; it.Next()) {
				while (next < seen.size() && seen[next].id != d->m_FieldID)
					next++;
				if (next == seen.size() || seen[next].body != it.m_pCurrData ||
					seen[next].length != it.m_CurrLength)
					Fail("named walk differs from the walk over every field", d);
				CFieldCheck check(d);
				if (it.Retrieve(check.Struct()) != d->m_StreamSize)
					Fail("Retrieve does not answer the body size", d);
				check.Compare(it.m_pCurrData, it.m_CurrLength);
				next++;
			}
			while (next < seen.size() && seen[next].id != d->m_FieldID)
				next++;
			if (next != seen.size())
				Fail("named walk stopped early", d);

			CFieldSet set;
			set.SetData(window, (int)size);
			CFieldCheck check(d);
			if (set.GetSingleField(d, check.Struct()) != d->m_StreamSize)
				Fail("GetSingleField missed a field the walk found", d);
			check.Compare(s.body, s.length);
		}
	}
	delete[] window;
	return 0;
}
