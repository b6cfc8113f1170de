// TestFields.h: a small field type described by hand for the tests of the
// encoding and of field sets, shaped like the flow-position field (id
// 0x1001, a short and an int: structure of 8 bytes, body of 6).
#ifndef TESTS_TESTFIELDS_H
#define TESTS_TESTFIELDS_H

#include "FieldDescribe.h"

#include <cstddef>

struct CTestDisseminationField
{
	short SequenceSeries;
	int SequenceNo;
	static void DescribeMembers()
	{
		m_Describe.AddMember(MT_SHORT, offsetof(CTestDisseminationField, SequenceSeries), 2, "SequenceSeries");
		m_Describe.AddMember(MT_INT, offsetof(CTestDisseminationField, SequenceNo), 4, "SequenceNo");
	}
	static CFieldDescribe m_Describe;
};

inline CFieldDescribe CTestDisseminationField::m_Describe(0x1001, sizeof(CTestDisseminationField),
	"CTestDisseminationField", "dissemination", CTestDisseminationField::DescribeMembers);

#endif
