#include "platform/DocumentController.hpp"

#include "platform/Defaults.hpp"
#include "platform/Log.hpp"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

namespace vantora {
namespace fs = std::filesystem;

namespace {
std::unique_ptr<DocumentController>& sharedSlot() {
    static std::unique_ptr<DocumentController> slot;
    return slot;
}

std::string canonicalPathText(const fs::path& p) {
    char buffer[PATH_MAX];
    if (::realpath(p.c_str(), buffer)) return buffer;
    return fs::absolute(p).lexically_normal().string();
}

std::string lowercase(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}
} // namespace

DocumentController& DocumentController::shared() {
    auto& slot = sharedSlot();
    if (!slot) slot = std::make_unique<DocumentController>();
    return *slot;
}

void DocumentController::setSharedForTesting(std::unique_ptr<DocumentController> controller) {
    sharedSlot() = std::move(controller);
}

std::shared_ptr<Document> DocumentController::documentForURL(const fs::path& url) const {
    const std::string wanted = canonicalPathText(url);
    for (const auto& doc : documents_) {
        if (doc->fileURL() && canonicalPathText(*doc->fileURL()) == wanted) return doc;
    }
    return nullptr;
}

void DocumentController::addDocument(std::shared_ptr<Document> document) {
    if (!document) return;
    if (std::find(documents_.begin(), documents_.end(), document) != documents_.end()) return;
    documents_.push_back(std::move(document));
    if (onDocumentsChanged) onDocumentsChanged();
}

void DocumentController::removeDocument(Document* document) {
    const auto before = documents_.size();
    std::erase_if(documents_, [document](const auto& d) { return d.get() == document; });
    if (documents_.size() != before && onDocumentsChanged) onDocumentsChanged();
}

std::variant<std::string, DocumentError> DocumentController::typeForContentsOfURL(const fs::path& url) const {
    std::string ext = url.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    if (lowercase(ext) == documentExtension) return std::string(documentType);
    return DocumentError{DocumentErrorCode::domain, DocumentErrorCode::fileReadCorruptFile,
                         "The file “" + url.filename().string() + "” couldn’t be opened because Vantora Studio can’t open files of this type.",
                         ""};
}

void DocumentController::openDocument(const fs::path& url, bool display, OpenCompletion completion) {
    if (auto existing = documentForURL(url)) {
        if (display) existing->showWindows();
        if (completion) completion(existing, true, std::nullopt);
        return;
    }
    auto type = typeForContentsOfURL(url);
    if (auto* error = std::get_if<DocumentError>(&type)) {
        if (completion) completion(nullptr, false, *error);
        return;
    }
    if (!factory_) {
        if (completion)
            completion(nullptr, false, DocumentError{DocumentErrorCode::domain, DocumentErrorCode::fileReadUnknown,
                                                     "No document kind is registered.", ""});
        return;
    }
    auto document = factory_();
    if (auto error = document->readFromURL(url, std::get<std::string>(type))) {
        if (completion) completion(nullptr, false, *error);
        return;
    }
    document->setFileURL(url);
    document->setFileType(std::get<std::string>(type));
    addDocument(document);
    noteNewRecentDocumentURL(url);
    if (display) {
        document->makeWindowControllers();
        document->showWindows();
    }
    if (completion) completion(document, false, std::nullopt);
}

std::shared_ptr<Document> DocumentController::openUntitledDocument(bool display) {
    if (!factory_) return nullptr;
    auto document = factory_();
    addDocument(document);
    if (display) {
        document->makeWindowControllers();
        document->showWindows();
    }
    return document;
}

std::vector<fs::path> DocumentController::recentDocumentURLs() const {
    std::vector<fs::path> out;
    if (auto list = Defaults::standard().stringArray(recentDocumentsKey)) {
        for (const auto& s : *list) out.emplace_back(s);
    }
    return out;
}

void DocumentController::noteNewRecentDocumentURL(const fs::path& url) {
    const std::string path = canonicalPathText(url);
    std::vector<std::string> list;
    list.push_back(path);
    for (const auto& existing : recentDocumentURLs()) {
        if (existing.string() != path && list.size() < maximumRecentDocumentCount) list.push_back(existing.string());
    }
    Defaults::standard().set(recentDocumentsKey, list);
}

void DocumentController::clearRecentDocuments() { Defaults::standard().remove(recentDocumentsKey); }

} // namespace vantora
