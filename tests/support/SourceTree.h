// SourceTree.h: paths of files in the project's source tree, for tests that
// read committed data (keys, tools).
#ifndef PELKO_TEST_SOURCETREE_H
#define PELKO_TEST_SOURCETREE_H

#include <string>

// The project's root directory, derived from this header's own location
// (tests/support/SourceTree.h).
inline std::string SourceTreePath(const std::string &relative)
{
	std::string self = __FILE__;
	std::string::size_type cut = self.rfind("/tests/support/");
	std::string root = cut == std::string::npos ? std::string(".") : self.substr(0, cut);
	return root + "/" + relative;
}

#endif
