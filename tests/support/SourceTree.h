// SourceTree.h: paths of files in the project's source tree, for tests that
// read committed data (keys, tools).
#ifndef PELKO_TEST_SOURCETREE_H
#define PELKO_TEST_SOURCETREE_H

#include <cstdlib>
#include <string>

// The project's root directory: PELKO_SOURCE_DIR (CTest sets it), or else
// derived from this header's own location (tests/support/SourceTree.h). That
// location may be relative to the folder the compiler ran in (Ninja with the
// build tree inside the source tree, ccache's base_dir), which is not always
// the folder the test runs in.
inline std::string SourceTreeRoot()
{
	const char *dir = std::getenv("PELKO_SOURCE_DIR");
	if (dir != nullptr && *dir != '\0')
		return dir;
	std::string self = __FILE__;
	std::string::size_type cut = self.rfind("/tests/support/");
	return cut == std::string::npos ? std::string(".") : self.substr(0, cut);
}

inline std::string SourceTreePath(const std::string &relative)
{
	return SourceTreeRoot() + "/" + relative;
}

#endif
