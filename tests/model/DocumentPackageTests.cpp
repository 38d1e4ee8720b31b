/*
 * Checks how project payloads become packages on disk and come back. Small helpers build payloads
 * around made-up picture bytes; DocumentPackage then moves large inline pictures into files under
 * images/, leaves references in the JSON, and resolves them again on reading. The tests follow
 * that path from the rule for a single string, through saving over an existing FileWrapper tree,
 * to the single-file form and to pictures written ahead of the package. Tests that write use their
 * own temporary folder, and the one that counts writes through FileWrapper's global hook has to
 * clear that hook again.
 */
#include "model/DocumentPackage.hpp"
#include "model/StrictBase64.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <glib.h>

#include <sys/stat.h>

#include <cmath>
#include <map>

using namespace vantora;
namespace fs = std::filesystem;

namespace {

// Repeatable filler, not a real picture: nothing tested here decodes it. Byte i is seed + (i * 7)
// % 23, so 'a' gives a, h, o, v, f and so on, repeating every 23 bytes. Another seed gives other
// bytes, and so another digest and another file.
std::string bytesOfLength(std::size_t n, char seed = 'a') {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(seed + (i * 7) % 23);
    return out;
}

// The MIME type goes in exactly as given, which lets tests pass odd spellings such as image/PNG.
std::string dataURL(const std::string& mime, const std::string& bytes) {
    return "data:" + mime + ";base64," + StrictBase64::encode(bytes);
}

JSONValue frame(const std::string& id, JSONValue image) {
    return JSONValue::object({{"id", id}, {"imgUrl", std::move(image)}});
}

// Leaves the version at the payload's default; tests that need an old one set it afterwards.
DocumentPayload payloadWith(JSONArray frames, JSONArray annotations = {}) {
    DocumentPayload payload;
    payload.name = "Checkout";
    payload.frames = std::move(frames);
    payload.annotations = std::move(annotations);
    return payload;
}

// Dereferences without checking, so frame i must exist and its imgUrl must be a string. Returns a
// copy that does not depend on the payload.
std::string imgOf(const DocumentPayload& p, std::size_t i) { return *p.frames[i].find("imgUrl")->asString(); }

} // namespace

TEST(DocumentPackage, WhichDataURLsAreExternalised) {
    // Encodes to 2668 characters, far above the size limit, so the rows that use it are decided by
    // the form of the URL and not by its length.
    const std::string big = bytesOfLength(2000);
    struct Case {
        std::string text;
        bool externalised;
    };
    // The limit applies to the whole URL and not to the decoded bytes. 750 bytes make 1000 base64
    // characters, and the 22 of "data:image/png;base64," bring that to 1022; 753 bytes make 1004 +
    // 22 = 1026. The jpeg prefix is one character longer.
    const Case cases[] = {
        {dataURL("image/png", bytesOfLength(750)), false},   // 1022 bytes: inline
        {dataURL("image/jpeg", bytesOfLength(750)), false},  // 1023 bytes: inline
        {dataURL("image/png", bytesOfLength(753)), true},    // 1026 bytes
        {dataURL("image/PNG", big), true},
        {dataURL("image/bmp", big), false},                          // not in the table
        {"data:image/png;charset=x;base64," + StrictBase64::encode(big), false},  // extra parameter
        {"data:image/png," + StrictBase64::encode(big), false},     // no ;base64
        {"data:image/png;base64," + StrictBase64::encode(big) + "\n", false},  // not strict base64
        {"DATA:image/png;base64," + StrictBase64::encode(big), false},         // case-sensitive prefix
        {"data:image/png;base64" + StrictBase64::encode(big), false},          // no comma
    };
    for (const auto& c : cases) {
        PackageImageMap images;
        const JSONValue out = DocumentPackage::externalize(JSONValue(c.text), images);
        // rfind with position 0 can only match at the start, so this is a "begins with" test.
        EXPECT_EQ(out.asString()->rfind("vt-image:images/", 0) == 0, c.externalised) << c.text.substr(0, 40);
        EXPECT_EQ(images.size(), c.externalised ? 1u : 0u);
    }
}

// The same picture sits in six places. The four in frames and annotations, one of them nested in
// an object and an array, end up as one reference to one file; the copies in links and canvas stay
// inline.
TEST(DocumentPackage, ImagesAreSharedByDigestAndOnlyFramesAndCommentsAreTouched) {
    const std::string png = dataURL("image/png", bytesOfLength(3000));
    DocumentPayload payload = payloadWith(
        {frame("a", png), frame("b", png),
         JSONValue::object({{"id", "c"}, {"extras", JSONValue::object({{"deep", JSONValue::array({png})}})}})},
        {JSONValue::object({{"screenshot", png}})});
    payload.links = {JSONValue::object({{"thumb", png}})};
    payload.canvas = JSONValue::object({{"bg", png}});
    payload.version = 1;
    auto [out, images] = DocumentPackage::externalized(payload);
    ASSERT_EQ(images.size(), 1u);
    // A reference is the prefix plus the key in the image map, which is also the file's path
    // inside the package.
    const std::string ref = "vt-image:" + images.begin()->first;
    EXPECT_EQ(imgOf(out, 0), ref);
    EXPECT_EQ(imgOf(out, 1), ref);
    EXPECT_EQ(*out.frames[2].find("extras")->find("deep")->asArray()->at(0).asString(), ref);
    EXPECT_EQ(*out.annotations[0].find("screenshot")->asString(), ref);
    EXPECT_EQ(*out.links[0].find("thumb")->asString(), png);
    EXPECT_EQ(*out.canvas.find("bg")->asString(), png);
    // The payload went in as version 1; moving its pictures out raises it to 2.
    EXPECT_EQ(out.version, 2);
    // The name is "images/", 64 hex digits of the digest, and ".png".
    EXPECT_EQ(images.begin()->first.size(), std::string("images/").size() + 64 + 4);
}

// A picture returns under the usual name of its type, not the spelling it was saved with:
// image/jpg becomes image/jpeg and image/WEBP becomes image/webp. The bytes are unchanged.
TEST(DocumentPackage, ASaveAndReadNormalisesTypesAndKeepsEverythingElse) {
    test::TemporaryFolder tmp;
    const std::string bytes = bytesOfLength(4000);
    const std::string pretend = "vt-image:images/not-a-digest.png";  // the user's own text
    DocumentPayload payload = payloadWith({frame("jpg", dataURL("image/jpg", bytes)), frame("upper", dataURL("image/WEBP", bytes)),
                                           frame("text", pretend)});
    auto wrapper = DocumentPackage::wrapper(payload, nullptr);
    ASSERT_TRUE(wrapper.ok());
    ASSERT_TRUE((*wrapper)->write(tmp.path() / "P.vantora"));

    const std::string json = test::readFile(tmp.path() / "P.vantora" / "document.json");
    EXPECT_NE(json.find("\n  \"name\" : \"Checkout\""), std::string::npos);
    EXPECT_NE(json.find("vt-image:images\\/"), std::string::npos) << "slashes escaped in the file";

    auto read = DocumentPackage::read(FileWrapper::read(tmp.path() / "P.vantora"));
    ASSERT_TRUE(std::holds_alternative<DocumentPackage::ReadResult>(read));
    const auto& back = std::get<DocumentPackage::ReadResult>(read).payload;
    EXPECT_EQ(imgOf(back, 0), dataURL("image/jpeg", bytes));
    EXPECT_EQ(imgOf(back, 1), dataURL("image/webp", bytes));
    EXPECT_EQ(imgOf(back, 2), pretend) << "text that merely begins with the prefix survives";
    EXPECT_EQ(back.name, "Checkout");
}

TEST(DocumentPackage, AMissingImageFileKeepsItsReferenceAndLosesNothing) {
    test::TemporaryFolder tmp;
    auto wrapper = DocumentPackage::wrapper(payloadWith({frame("a", dataURL("image/png", bytesOfLength(3000)))}), nullptr);
    ASSERT_TRUE((*wrapper)->write(tmp.path() / "P.vantora"));
    // Only the picture files go; the images folder and document.json stay, so the read still
    // succeeds and has a reference it cannot resolve.
    for (const auto& entry : fs::directory_iterator(tmp.path() / "P.vantora" / "images")) fs::remove(entry.path());
    auto read = DocumentPackage::read(FileWrapper::read(tmp.path() / "P.vantora"));
    const auto& back = std::get<DocumentPackage::ReadResult>(read).payload;
    EXPECT_EQ(imgOf(back, 0).rfind("vt-image:images/", 0), 0u);
}

// Saving over a tree read from disk edits that tree: nodes no longer referenced are dropped and
// the others are kept as the same objects.
TEST(DocumentPackage, UnusedImagesDisappearAtTheNextSaveAndKeptOnesAreNotRewritten) {
    test::TemporaryFolder tmp;
    const fs::path path = tmp.path() / "P.vantora";
    ImageDigestCache cache;
    const std::string a = dataURL("image/png", bytesOfLength(3000, 'a'));
    const std::string b = dataURL("image/png", bytesOfLength(3000, 'b'));
    DocumentPayload payload = payloadWith({frame("a", a), frame("b", b)});
    auto first = DocumentPackage::wrapper(payload, nullptr, &cache);
    ASSERT_TRUE((*first)->write(path));
    // Put there behind the package's back. It counts as the third child below and is dropped by
    // the next save along with frame b's picture, because no frame refers to it.
    test::writeFile(path / "images" / "stray.png", "not ours");
    auto reread = FileWrapper::read(path);
    // This pointer is held across the later saves. The checks on it work only because the images
    // node, like its parent, is updated in place and not replaced.
    auto images = reread->child("images");
    ASSERT_EQ(images->children().size(), 3u);

    payload.frames.pop_back();  // frame b goes
    auto second = DocumentPackage::wrapper(payload, reread, &cache);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.value(), reread) << "the folder node is updated in place";
    ASSERT_EQ(images->children().size(), 1u);
    const auto kept = images->children().begin()->second;
    ASSERT_TRUE((*second)->write(path));
    EXPECT_EQ(std::distance(fs::directory_iterator(path / "images"), fs::directory_iterator()), 1);
    auto third = DocumentPackage::wrapper(payload, reread, &cache);
    // Compares node pointers, not contents: a new node with equal bytes would fail.
    EXPECT_EQ(images->children().begin()->second, kept) << "an existing image keeps its node";
}

TEST(DocumentPackage, SingleFilesAndBrokenItemsRead) {
    // A well-formed reference with no file behind it. A single file has no images folder to look
    // in, so the text must come back as it was.
    DocumentPayload payload = payloadWith({frame("a", "vt-image:images/" + std::string(64, 'a') + ".png")});
    payload.version = 1;
    auto single = DocumentPackage::read(FileWrapper::regularFile(DocumentPackage::encode(payload).value()));
    ASSERT_TRUE(std::holds_alternative<DocumentPackage::ReadResult>(single));
    EXPECT_EQ(std::get<DocumentPackage::ReadResult>(single).folder, nullptr);
    EXPECT_EQ(imgOf(std::get<DocumentPackage::ReadResult>(single).payload, 0), "vt-image:images/" + std::string(64, 'a') + ".png");

    // The two failures differ in kind: a folder without document.json is reported as corrupt,
    // while JSON that breaks off is not and carries a description instead.
    auto noDocument = DocumentPackage::read(FileWrapper::directory());
    ASSERT_TRUE(std::holds_alternative<DocumentPackage::ReadError>(noDocument));
    EXPECT_TRUE(std::get<DocumentPackage::ReadError>(noDocument).corrupt);
    auto broken = DocumentPackage::read(FileWrapper::regularFile(std::string("{\"version\": 2, \"name\":")));
    ASSERT_TRUE(std::holds_alternative<DocumentPackage::ReadError>(broken));
    EXPECT_FALSE(std::get<DocumentPackage::ReadError>(broken).corrupt);
    EXPECT_FALSE(std::get<DocumentPackage::ReadError>(broken).description.empty());
}

// The lookup ignores case, and both JPEG spellings share one type.
TEST(DocumentPackage, MimeTypesOfExtensions) {
    EXPECT_EQ(DocumentPackage::mimeType("JPG"), "image/jpeg");
    EXPECT_EQ(DocumentPackage::mimeType("jpeg"), "image/jpeg");
    EXPECT_EQ(DocumentPackage::mimeType("svg"), "image/svg+xml");
    EXPECT_EQ(DocumentPackage::mimeType("HEIC"), "image/heic");
}

TEST(DocumentPackage, ASingleFileWrittenStraightToDiskHoldsTheEncodedBytes) {
    test::TemporaryFolder tmp;
    const fs::path path = tmp.path() / "P.vantora";
    // Several megabytes of inline pictures: the text reaches the disk in several pieces.
    DocumentPayload payload = payloadWith({frame("a", dataURL("image/png", bytesOfLength(2'000'000, 'a'))),
                                           frame("b", dataURL("image/jpeg", bytesOfLength(1'500'000, 'b')))});
    // The result is an optional error, so having no value means success.
    ASSERT_FALSE(DocumentPackage::writeSingleFile(payload, path).has_value());
    // The text written in pieces must match, byte for byte, what encode() builds in memory. Here
    // that is over 4.6 million characters, since base64 turns 2'000'000 bytes into 2'666'668
    // characters and 1'500'000 into 2'000'000.
    EXPECT_EQ(test::readFile(path), DocumentPackage::encode(payload).value());
    auto read = DocumentPackage::read(FileWrapper::read(path));
    ASSERT_TRUE(std::holds_alternative<DocumentPackage::ReadResult>(read));
    EXPECT_EQ(imgOf(std::get<DocumentPackage::ReadResult>(read).payload, 1), imgOf(payload, 1));
}

TEST(DocumentPackage, AFailedSingleFileWriteLeavesTheFileThatWasThere) {
    test::TemporaryFolder tmp;
    const fs::path path = tmp.path() / "P.vantora";
    test::writeFile(path, "the previous project");
    // Megabytes are already on their way to the disk when the number that has no JSON form
    // comes up.
    JSONValue poisoned = frame("b", "x");
    poisoned.set("x", std::nan(""));
    // The order matters: the large frame comes first, so about 4 million characters are produced
    // before the encoder meets the NaN.
    DocumentPayload payload = payloadWith({frame("a", dataURL("image/png", bytesOfLength(3'000'000))), poisoned});
    const auto error = DocumentPackage::writeSingleFile(payload, path);
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->description.find("not finite"), std::string::npos);
    EXPECT_EQ(test::readFile(path), "the previous project");
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1) << "no temporary file stays";

    // A missing parent folder is reported as an error.
    const auto nowhere = DocumentPackage::writeSingleFile(payloadWith({}), tmp.path() / "missing" / "P.vantora");
    ASSERT_TRUE(nowhere.has_value());
    EXPECT_FALSE(nowhere->description.empty());
}

namespace {
// Every file below `folder` by its path inside it, with its bytes.
std::map<std::string, std::string> filesBelow(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Keys are relative to `folder`, so two packages at different places compare equal when
        // their files match. Directories are left out, so an empty one would not show as a
        // difference.
        if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = test::readFile(entry.path());
    }
    return files;
}
// Tells whether a file was replaced: a new file renamed over the old one has another inode number.
// Writing into the old file would keep the number, which is why the test counts writes as well.
ino_t inodeOf(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_ino;
}
} // namespace

// Pictures written through a write-ahead while the package is made are exactly the files a
// plain write of the package makes; the write then writes only document.json, and a picture
// the package already holds is written by neither.
TEST(DocumentPackage, PicturesWrittenAheadAreTheFilesAPlainWriteMakes) {
    // What is at the destination before the save: nothing, a package that already holds picture k,
    // or a single file that the package has to replace.
    enum class There { nothing, package, singleFile };
    for (There there : {There::nothing, There::package, There::singleFile}) {
        SCOPED_TRACE(static_cast<int>(there));
        test::TemporaryFolder tmp;
        const fs::path path = tmp.path() / "P.vantora", reference = tmp.path() / "Reference.vantora";
        const std::string kept = dataURL("image/png", bytesOfLength(3000, 'k'));
        DocumentPayload payload = payloadWith({frame("k", kept), frame("a", dataURL("image/png", bytesOfLength(5000, 'a'))),
                                               frame("b", dataURL("image/jpeg", bytesOfLength(7000, 'b')))});
        std::shared_ptr<FileWrapper> updating;
        if (there == There::package) {
            ASSERT_TRUE((*DocumentPackage::wrapper(payloadWith({frame("k", kept)}), nullptr))->write(path));
            updating = FileWrapper::read(path);
        } else if (there == There::singleFile) {
            test::writeFile(path, DocumentPackage::encode(payload).value());
        }
        // The package holds just one picture at this point, so the first entry is the one to
        // watch.
        const std::string keptName = there == There::package ? filesBelow(path / "images").begin()->first : "";
        const auto keptInode = there == There::package ? inodeOf(path / "images" / keptName) : 0;
        // Written before the counting hook is set, so the reference package does not add to
        // `writes`.
        ASSERT_TRUE((*DocumentPackage::wrapper(payload, nullptr))->write(reference));

        int writes = 0;
        FileWrapper::setBeforeFileWriteForTesting([&] { ++writes; });
        FileWriteAhead ahead(path);
        ImageDigestCache cache;
        // Passing the write-ahead makes this call write the new pictures under way, before the
        // tree itself is written.
        auto tree = DocumentPackage::wrapper(payload, updating, &cache, &ahead);
        ASSERT_TRUE(tree.ok());
        // All of k, a and b are new unless the package already holds k, which leaves two.
        EXPECT_EQ(writes, there == There::package ? 2 : 3) << "the new pictures, as soon as they were hashed";
        writes = 0;
        std::string error;
        // The same write-ahead is handed over, so the write can take the pictures already made and
        // has one file left to do.
        EXPECT_TRUE((*tree)->write(path, &error, {}, &ahead)) << error;
        FileWrapper::setBeforeFileWriteForTesting(nullptr);
        EXPECT_EQ(writes, 1) << "only document.json is left to the write";
        EXPECT_EQ(filesBelow(path), filesBelow(reference));
        // The two entries are P.vantora and Reference.vantora. The write-ahead is still alive
        // here, so leftovers must be gone before its destructor runs.
        EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 2)
            << "nothing is left beside the package";
        if (there == There::package) {
            EXPECT_EQ(inodeOf(path / "images" / keptName), keptInode) << "the picture already there stays";
        }
        // The nodes know where their bytes are: the next write writes document.json alone.
        writes = 0;
        FileWrapper::setBeforeFileWriteForTesting([&] { ++writes; });
        (*tree)->removeChild("document.json");
        (*tree)->addChild("document.json", FileWrapper::regularFile(std::string("{}")));
        // No write-ahead this time: the picture nodes must know by themselves that their files are
        // in place, leaving the replaced document.json as the one write.
        EXPECT_TRUE((*tree)->write(path));
        FileWrapper::setBeforeFileWriteForTesting(nullptr);
        EXPECT_EQ(writes, 1);
    }
}

// A picture's file is named by the SHA-256 digest of its bytes, at every length around the
// hash's 64-byte blocks.
TEST(DocumentPackage, PictureFilesAreNamedByTheSHA256OfTheirBytes) {
    // All sizes are large enough to be moved out of the JSON. 1023, 1024 and 1025 surround 16 full
    // blocks. 1079 is 16 * 64 + 55, and 55 bytes are the most that still leave room in the last
    // block for SHA-256's end marker and 8-byte length. 4109 leaves 13 bytes over, and 1 << 20 is
    // 16384 whole blocks.
    for (std::size_t size : {1000u, 1023u, 1024u, 1025u, 1079u, 4109u, 1u << 20}) {
        SCOPED_TRACE(size);
        const std::string bytes = bytesOfLength(size, static_cast<char>('a' + size % 5));
        PackageImageMap images;
        DocumentPackage::externalize(frame("f", dataURL("image/png", bytes)), images);
        ASSERT_EQ(images.size(), 1u);
        // GLib computes the digest independently, as lowercase hex. The string belongs to the
        // caller, hence the g_free below.
        gchar* expected = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()),
                                                      bytes.size());
        EXPECT_EQ(images.begin()->first, "images/" + std::string(expected) + ".png");
        g_free(expected);
    }
}
