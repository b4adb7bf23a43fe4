#pragma once
// Writing a file that a reader may pick up at any moment: the reader sees the old content or the whole
// new one, never a part.

#include <string>
#include <string_view>

namespace cgictl {

// `folder` + "/" (unless it already ends with one) + `name`.
std::string pathInFolder(const std::string& folder, const std::string& name);

// Makes `folder` + "/" + `name` hold exactly `content`, mode 0600. The text is written into a new file of
// its own in the folder (created exclusively, never through a symbolic link), checked, then renamed onto
// the name, which replaces whatever entry had it (a symbolic link itself, not its target). `folder` must
// be an existing directory; `name` a bare file name. Raises std::system_error naming the failing step,
// and then leaves no new file behind and the named file as it was.
void replaceFileInFolder(const std::string& folder, const std::string& name, std::string_view content);

}  // namespace cgictl
