// PelkoUserFlow.cpp: the count-only flow and its ".con" file.
#include "PelkoUserFlow.h"

#include "DesignError.h"
#include "FilePath.h"

#include <cstring>

namespace {

// Room for the name as the flow forms it; what mfopen accepts is smaller.
const int FLOW_FILE_NAME_ROOM = 512;

} // namespace

CPelkoUserFlow::CPelkoUserFlow() : m_fp(nullptr), m_nCount(0), m_nCommPhaseNo(0)
{
}

CPelkoUserFlow::CPelkoUserFlow(int topicId, const char *flowPath, bool reload) : CPelkoUserFlow()
{
	char name[16];
	snprintf(name, sizeof(name), "%08x", static_cast<unsigned int>(topicId));
	OpenFile(name, flowPath, reload);
}

CPelkoUserFlow::~CPelkoUserFlow()
{
	CloseFile();
}

int CPelkoUserFlow::GetCount()
{
	return __atomic_load_n(&m_nCount, __ATOMIC_ACQUIRE);
}

unsigned short CPelkoUserFlow::GetCommPhaseNo()
{
	return __atomic_load_n(&m_nCommPhaseNo, __ATOMIC_ACQUIRE);
}

int CPelkoUserFlow::Get(int, void *, int)
{
	RUNTIME_ERROR("Can't use this function - CPelkoUserFlow::Get\n");
}

int *CPelkoUserFlow::GetCountPtr()
{
	return &m_nCount;
}

bool CPelkoUserFlow::WriteHeader()
{
	if (m_fp == nullptr)
		return false;
	unsigned short phase = GetCommPhaseNo();
	unsigned int count = static_cast<unsigned int>(GetCount());
	unsigned char header[6] = {
		static_cast<unsigned char>(phase >> 8), static_cast<unsigned char>(phase),
		static_cast<unsigned char>(count >> 24), static_cast<unsigned char>(count >> 16),
		static_cast<unsigned char>(count >> 8), static_cast<unsigned char>(count)};
	if (fseek(m_fp, 0, SEEK_SET) != 0)
		return false;
	if (fwrite(header, 1, 2, m_fp) != 2 || fwrite(header + 2, 1, 4, m_fp) != 4)
		return false;
	return fflush(m_fp) == 0;
}

void CPelkoUserFlow::SetCommPhaseNo(unsigned short nCommPhaseNo)
{
	if (nCommPhaseNo == GetCommPhaseNo())
		return;
	__atomic_store_n(&m_nCommPhaseNo, nCommPhaseNo, __ATOMIC_RELEASE);
	__atomic_store_n(&m_nCount, 0, __ATOMIC_RELEASE);
	WriteHeader();
}

bool CPelkoUserFlow::Truncate(int nCount)
{
	__atomic_store_n(&m_nCount, nCount, __ATOMIC_RELEASE);
	return WriteHeader();
}

int CPelkoUserFlow::Append(void *, int)
{
	int id = __atomic_fetch_add(&m_nCount, 1, __ATOMIC_ACQ_REL);
	WriteHeader();
	return id;
}

bool CPelkoUserFlow::OpenFile(const char *name, const char *flowPath, bool reload)
{
	__atomic_store_n(&m_nCount, 0, __ATOMIC_RELEASE);
	CloseFile();

	char path[FLOW_FILE_NAME_ROOM];
	int n = snprintf(path, sizeof(path), "%s%s.con", flowPath != nullptr ? flowPath : "",
			 name != nullptr ? name : "");
	if (n < 0 || n >= static_cast<int>(sizeof(path)) || n > MAX_PATH_LENGTH) {
		printf("can not open CFlow file\n");
		printf("flow file path of %d characters is longer than %d\n", n, MAX_PATH_LENGTH);
		fflush(stdout);
		return false;
	}
	// The file is opened at its name only: never through a symbolic link
	// there (in a folder that others may write, one could point anywhere the
	// process may write), nor anything but a regular file.
	m_fp = mfopenRegular(path);
	if (m_fp == nullptr) {
		printf("can not open CFlow file\n");
		fflush(stdout);
		return false;
	}

	if (reload && fseek(m_fp, 0, SEEK_SET) == 0) {
		unsigned char header[6];
		size_t got = fread(header, 1, sizeof(header), m_fp);
		if (got == sizeof(header)) {
			__atomic_store_n(&m_nCommPhaseNo,
					 static_cast<unsigned short>((header[0] << 8) | header[1]),
					 __ATOMIC_RELEASE);
			int count = static_cast<int>((static_cast<unsigned int>(header[2]) << 24) |
						     (static_cast<unsigned int>(header[3]) << 16) |
						     (static_cast<unsigned int>(header[4]) << 8) |
						     static_cast<unsigned int>(header[5]));
			if (count >= 0) {
				__atomic_store_n(&m_nCount, count, __ATOMIC_RELEASE);
				return true;
			}
			// A flow counts up from 0. A negative count is no position: the
			// login would announce it as a control value (-1 quick, -2 none)
			// at every start. The file is damaged; the flow starts anew.
			printf("CFlow file %s holds the count %d, starts as a new flow\n", path, count);
			fflush(stdout);
		}
		// A cut or damaged header counts as a new flow.
		if (got >= 2)
			__atomic_store_n(&m_nCommPhaseNo, static_cast<unsigned short>(0), __ATOMIC_RELEASE);
	}
	if (!WriteHeader()) {
		printf("can not init CFlow file\n");
		fflush(stdout);
		CloseFile();
		return false;
	}
	return true;
}

void CPelkoUserFlow::CloseFile()
{
	if (m_fp != nullptr) {
		fclose(m_fp);
		m_fp = nullptr;
	}
}
