// StdoutCapture.h: collects what the process writes to standard output
// (descriptor 1) between construction and Finish, in a temporary file.
#ifndef PELKO_TEST_STDOUTCAPTURE_H
#define PELKO_TEST_STDOUTCAPTURE_H

#include <cstdio>
#include <string>
#include <unistd.h>

class CStdoutCapture
{
public:
	CStdoutCapture()
	{
		fflush(stdout);
		m_file = tmpfile();
		m_saved = dup(1);
		dup2(fileno(m_file), 1);
	}
	~CStdoutCapture() { Finish(); }

	// Restores standard output and returns what was written meanwhile.
	std::string Finish()
	{
		if (m_file == nullptr)
			return m_text;
		fflush(stdout);
		dup2(m_saved, 1);
		close(m_saved);
		rewind(m_file);
		char chunk[4096];
		size_t n;
		while ((n = fread(chunk, 1, sizeof(chunk), m_file)) > 0)
			m_text.append(chunk, n);
		fclose(m_file);
		m_file = nullptr;
		return m_text;
	}

private:
	FILE *m_file;
	int m_saved;
	std::string m_text;
};

#endif
