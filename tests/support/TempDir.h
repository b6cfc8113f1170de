// TempDir.h: a fresh directory under /tmp, removed with its files when the
// object goes.
#ifndef PELKO_TEST_TEMPDIR_H
#define PELKO_TEST_TEMPDIR_H

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

class CTempDir
{
public:
	CTempDir()
	{
		char name[] = "/tmp/pelko-test-XXXXXX";
		if (mkdtemp(name) != nullptr)
			m_path = name;
	}
	~CTempDir() { Remove(m_path); }

	CTempDir(const CTempDir &) = delete;
	CTempDir &operator=(const CTempDir &) = delete;

	// The directory with a trailing slash, ready to be a name prefix.
	std::string Prefix() const { return m_path + "/"; }
	const std::string &Path() const { return m_path; }

	// Contents of a file in the directory ("" when it cannot be read).
	std::string Read(const std::string &name) const
	{
		std::string text;
		FILE *f = fopen((Prefix() + name).c_str(), "rb");
		if (f == nullptr)
			return text;
		char chunk[4096];
		size_t n;
		while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
			text.append(chunk, n);
		fclose(f);
		return text;
	}

	void Write(const std::string &name, const std::string &bytes) const
	{
		FILE *f = fopen((Prefix() + name).c_str(), "wb");
		if (f == nullptr)
			return;
		fwrite(bytes.data(), 1, bytes.size(), f);
		fclose(f);
	}

	bool Exists(const std::string &name) const
	{
		struct stat st;
		return stat((Prefix() + name).c_str(), &st) == 0;
	}

private:
	static void Remove(const std::string &path)
	{
		if (path.empty())
			return;
		DIR *dir = opendir(path.c_str());
		if (dir != nullptr) {
			std::vector<std::string> names;
			while (dirent *e = readdir(dir)) {
				std::string n = e->d_name;
				if (n != "." && n != "..")
					names.push_back(n);
			}
			closedir(dir);
			for (const std::string &n : names) {
				std::string child = path + "/" + n;
				struct stat st;
				if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
					Remove(child);
				else
					unlink(child.c_str());
			}
		}
		rmdir(path.c_str());
	}

	std::string m_path;
};

#endif
