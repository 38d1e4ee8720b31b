#pragma once
// The plain text of comments that users paste into a coding agent or save as a markdown file:
// one comment's block (`line`) and the text of every open comment of a project grouped by frame
// (`fullText`). Pure functions of store records; no GTK. The byte form is fixed: line feeds
// only, no trailing line feed, texts from the records written unchanged.

#include "model/AnnotationModel.hpp"
#include "model/FrameModel.hpp"
#include "model/SectionModel.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantora::AnnotationCopyFormatter {

// The block of one comment with the given text and edits (the pin editor passes its unsaved
// ones). `index` is the comment's 0-based place in its frame group; nothing numbers the block
// with the comment's own number.
std::string line(const AnnotationModel& annotation, const std::string& comment,
                 const std::map<std::string, std::string>& edits, std::optional<std::size_t> index);

// Every open comment, grouped by frame in order of first appearance, each group with its header;
// "No comments." when none is open.
std::string fullText(const std::vector<AnnotationModel>& annotations, const std::vector<FrameModel>& frames,
                     const std::vector<SectionModel>& sections);

// The first `count` user-perceived characters (grapheme clusters) of a UTF-8 text.
std::string prefixCharacters(const std::string& text, std::size_t count);

} // namespace vantora::AnnotationCopyFormatter
