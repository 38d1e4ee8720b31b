#include "platform/Defaults.hpp"
#include "platform/DocumentController.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A document whose content is one text file inside a folder.
class TextDocument : public Document {
public:
    std::string text;
    int writes = 0;

    std::optional<DocumentError> readFromFileWrapper(const std::shared_ptr<FileWrapper>& wrapper,
                                                    const std::string&) override {
        auto file = wrapper->isDirectory() ? wrapper->child("document.json") : nullptr;
        if (!file) return DocumentError{"test", 259, "not a text package", ""};
        text = *file->contents();
        return std::nullopt;
    }
    WrapperResult fileWrapperOfType(const std::string&) override {
        ++writes;
        auto root = FileWrapper::directory();
        root->addChild("document.json", FileWrapper::regularFile(text));
        return root;
    }
    void edit(std::string next) {
        auto previous = text;
        text = std::move(next);
        undoManager().registerUndo([this, previous] { edit(previous); });
        undoManager().setActionName("Edit");
        if (!undoManager().isUndoing() && !undoManager().isRedoing()) updateChangeCount(ChangeType::done);
    }
};

class DocumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        Defaults::setStandardForTesting(Defaults::inMemory());
        DocumentController::setSharedForTesting(nullptr);
        DocumentController::shared().setDocumentFactory([] { return std::make_shared<TextDocument>(); });
        Document::setAutosaveDelay(2000ms);
    }
    void TearDown() override {
        DocumentController::setSharedForTesting(nullptr);
        Defaults::setStandardForTesting(nullptr);
    }
    fs::path makePackage(const std::string& name, const std::string& text) {
        const auto path = tmp.path() / name;
        auto root = FileWrapper::directory();
        root->addChild("document.json", FileWrapper::regularFile(text));
        root->write(path);
        return path;
    }
    test::TemporaryFolder tmp;
    VirtualClock clock;
    ScopedClock scoped{clock};
};

std::shared_ptr<TextDocument> open(const fs::path& path, bool* alreadyOpen = nullptr,
                                   std::optional<DocumentError>* failure = nullptr) {
    std::shared_ptr<TextDocument> result;
    DocumentController::shared().openDocument(path, false,
                                              [&](std::shared_ptr<Document> doc, bool already, std::optional<DocumentError> error) {
                                                  result = std::dynamic_pointer_cast<TextDocument>(doc);
                                                  if (alreadyOpen) *alreadyOpen = already;
                                                  if (failure) *failure = error;
                                              });
    return result;
}

} // namespace

TEST_F(DocumentTest, OpeningFindsAnOpenDocumentAndRefusesOtherKinds) {
    const auto path = makePackage("A.vantora", "hello");
    bool already = true;
    auto doc = open(path, &already);
    ASSERT_TRUE(doc);
    EXPECT_FALSE(already);
    EXPECT_EQ(doc->text, "hello");
    EXPECT_EQ(doc->fileType(), "app.morvaine.vantora.document");
    EXPECT_EQ(open(tmp.path() / "." / "A.vantora", &already), doc);
    EXPECT_TRUE(already);
    EXPECT_EQ(DocumentController::shared().documents().size(), 1u);

    const auto upper = makePackage("B.VANTORA", "upper case works");
    EXPECT_TRUE(open(upper));
    std::optional<DocumentError> failure;
    EXPECT_FALSE(open(makePackage("C.txt", "x"), nullptr, &failure));
    ASSERT_TRUE(failure);
    fs::create_directories(tmp.path() / "Empty.vantora");
    EXPECT_FALSE(open(tmp.path() / "Empty.vantora", nullptr, &failure));
    EXPECT_EQ(failure->description, "not a text package");
    EXPECT_FALSE(open(tmp.path() / "Missing.vantora", nullptr, &failure));
    EXPECT_EQ(failure->code, 259);
}

TEST_F(DocumentTest, ChangesAutosaveAfterTheDelayAndUndoCountsDown) {
    auto doc = open(makePackage("A.vantora", "v1"));
    doc->edit("v2");
    EXPECT_TRUE(doc->isDocumentEdited());
    clock.advance(1999ms);
    EXPECT_EQ(doc->writes, 0);
    clock.advance(1ms);
    EXPECT_EQ(doc->writes, 1);
    EXPECT_EQ(test::readFile(tmp.path() / "A.vantora" / "document.json"), "v2");
    EXPECT_FALSE(doc->isDocumentEdited());
    doc->undoManager().undo();
    EXPECT_EQ(doc->text, "v1");
    EXPECT_EQ(doc->changeCount(), -1);
    EXPECT_TRUE(doc->hasUnautosavedChanges());
    clock.advance(2000ms);
    EXPECT_EQ(test::readFile(tmp.path() / "A.vantora" / "document.json"), "v1");
    doc->undoManager().redo();
    EXPECT_EQ(doc->changeCount(), 1);
}

TEST_F(DocumentTest, ClosingWritesPendingChangesAndForgetsTheDocument) {
    auto doc = open(makePackage("A.vantora", "v1"));
    doc->edit("unsaved");
    doc->close();
    EXPECT_EQ(test::readFile(tmp.path() / "A.vantora" / "document.json"), "unsaved");
    EXPECT_TRUE(DocumentController::shared().documents().empty());
    EXPECT_TRUE(doc->isClosed());
    clock.advance(5000ms);
    EXPECT_EQ(doc->writes, 1) << "no autosave after closing";
}

TEST_F(DocumentTest, SaveCompletionsRunLaterAndOnlyForLiveDocuments) {
    auto doc = std::make_shared<TextDocument>();
    doc->text = "x";
    bool called = false;
    doc->saveToURL(tmp.path() / "New.vantora", "app.morvaine.vantora.document", Document::SaveOperation::save,
                   [&](std::optional<DocumentError> error) {
                       called = true;
                       EXPECT_FALSE(error);
                   });
    EXPECT_TRUE(doc->isSaving());
    EXPECT_FALSE(called);
    clock.runDue();
    EXPECT_TRUE(called);
    EXPECT_EQ(doc->fileURL(), tmp.path() / "New.vantora");

    bool calledAfterDeath = false;
    doc->saveToURL(tmp.path() / "New.vantora", "t", Document::SaveOperation::save,
                   [&](std::optional<DocumentError>) { calledAfterDeath = true; });
    doc.reset();
    clock.runDue();
    EXPECT_FALSE(calledAfterDeath);
}

TEST_F(DocumentTest, AFailedWriteReportsAnErrorAndKeepsTheChangeCount) {
    auto doc = std::make_shared<TextDocument>();
    doc->text = "x";
    doc->updateChangeCount(Document::ChangeType::done);
    test::writeFile(tmp.path() / "blocker", "a file where a folder should go");
    std::optional<DocumentError> failure;
    doc->saveToURL(tmp.path() / "blocker" / "Blocked.vantora", "t", Document::SaveOperation::save,
                   [&](std::optional<DocumentError> error) { failure = error; });
    clock.runDue();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, 512);
    EXPECT_TRUE(doc->isDocumentEdited());
    EXPECT_EQ(test::readFile(tmp.path() / "blocker"), "a file where a folder should go");
}

TEST_F(DocumentTest, RecentDocumentsAreNewestFirstWithoutDuplicates) {
    auto& controller = DocumentController::shared();
    for (int i = 0; i < 12; ++i) controller.noteNewRecentDocumentURL(tmp.path() / ("P" + std::to_string(i) + ".vantora"));
    controller.noteNewRecentDocumentURL(tmp.path() / "P5.vantora");
    const auto recent = controller.recentDocumentURLs();
    ASSERT_EQ(recent.size(), 10u);
    EXPECT_EQ(recent[0].filename(), "P5.vantora");
    EXPECT_EQ(recent[1].filename(), "P11.vantora");
    controller.clearRecentDocuments();
    EXPECT_TRUE(controller.recentDocumentURLs().empty());
}
