#pragma once
// Folder suggestions for the source of a comment fix: the direct subfolders of a folder (the
// "Develop" folder in the home folder) whose names resemble the project's name.

#include <filesystem>
#include <string>
#include <vector>

namespace vantora::FixProjectDiscovery {

// Latin letters (any script transliterated), case and diacritics folded, only letters, marks
// and numbers kept.
std::string normalized(const std::string& text);
// 100 equal, 70 contained (project name of at least 4 characters), 50 one edit apart, else 0;
// names shorter than 3 characters and the generic names score 0.
int score(const std::string& projectName, const std::string& folderName);
// At most five folders, best first, equal scores by path; nothing when the folder cannot be listed.
std::vector<std::filesystem::path> suggestions(const std::string& projectName, const std::filesystem::path& directory);

} // namespace vantora::FixProjectDiscovery
