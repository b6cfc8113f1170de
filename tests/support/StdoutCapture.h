// StdoutCapture.h: collects what the process writes to standard output
// (CStdoutCapture) or standard error (CStderrCapture) between construction
// and Finish, in a temporary file; Text shows what has come so far.
#ifndef PELKO_TEST_STDOUTCAPTURE_H
#define PELKO_TEST_STDOUTCAPTURE_H

#include <cstdio>
#include <string>
#include <unistd.h>

class CStreamCapture
{
public:
	CStreamCapture(FILE *stream, int fd) : m_stream(stream), m_fd(fd)
	{
		fflush(m_stream);
		m_file = tmpfile();
		m_saved = dup(m_fd);
		dup2(fileno(m_file), m_fd);
	}
	~CStreamCapture() { Finish(); }

	// What was written so far, while the capture goes on.
	std::string Text()
	{
		if (m_file == nullptr)
			return m_text;
		fflush(m_stream);
		std::string text;
		char chunk[4096];
		ssize_t n;
		for (off_t at = 0; (n = pread(fileno(m_file), chunk, sizeof(chunk), at)) > 0; at += n)
			text.append(chunk, static_cast<size_t>(n));
		return text;
	}

	// Restores the stream and returns what was written meanwhile.
	std::string Finish()
	{
		if (m_file == nullptr)
			return m_text;
		fflush(m_stream);
		dup2(m_saved, m_fd);
		close(m_saved);
		m_text = Text();
		fclose(m_file);
		m_file = nullptr;
		return m_text;
	}

private:
	FILE *m_stream;
	int m_fd;
	FILE *m_file;
	int m_saved;
	std::string m_text;
};

class CStdoutCapture : public CStreamCapture
{
public:
	CStdoutCapture() : CStreamCapture(stdout, 1) {}
};

class CStderrCapture : public CStreamCapture
{
public:
	CStderrCapture() : CStreamCapture(stderr, 2) {}
};

#endif
