// StderrCapture.h: collects what the process writes to standard error
// (descriptor 2) between construction and Finish, in a temporary file.
#ifndef PELKO_TEST_STDERRCAPTURE_H
#define PELKO_TEST_STDERRCAPTURE_H

#include <cstdio>
#include <string>
#include <unistd.h>

class CStderrCapture
{
public:
	CStderrCapture()
	{
		fflush(stderr);
		m_file = tmpfile();
		m_saved = dup(2);
		dup2(fileno(m_file), 2);
	}
	~CStderrCapture() { Finish(); }

	// Restores standard error and returns what was written meanwhile.
	std::string Finish()
	{
		if (m_file == nullptr)
			return m_text;
		fflush(stderr);
		dup2(m_saved, 2);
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
