// The security handler base: per-object keys, RC4 and AES on single strings and
// streams, crypt filters, the objects that are never encrypted, and the choice of a new
// encryption's parameters. Known answers were made with openssl (MD5, AES-CBC) and an
// independent RC4 checked against the published vectors; encryption output, whose IV
// is random, is decrypted by openssl at test time.

#include "pdf/security/security_handler.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/base/errors.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/dict_helpers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/references.h"
#include "pdf/syntax/stream.h"
#include "pdf/syntax/test_objects.h"
#include "platform/crypto.h"
#include "platform/io_stream.h"
#include "tests/support/test_errors.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

using namespace std::string_literals;
using testing::FromHex;
using testing::Parse;
using testing::ToHex;

// Five bytes, the 40-bit file key. Before /V 5 an object key is MD5 over the file key and five
// bytes of object and generation number, cut to the file key's length plus five but no more than
// 16. This key therefore gives 5 + 5 = 10 bytes.
constexpr const char* kKey5 = "0102030405";
// The 128-bit file key. It would give 16 + 5 = 21 bytes of object key, more than an MD5 digest
// holds, so the object key is the whole digest of 16 bytes.
constexpr const char* kKey16 = "000102030405060708090a0b0c0d0e0f";
constexpr const char* kKey32 = "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f";
// Object 0x123456 generation 0x0102: the key input gets 56 34 12 02 01.
constexpr int32_t kObjN = 0x123456;
// The five bytes taken from the two numbers all differ, so a swapped byte order or a dropped high
// byte would change the derived key and fail the known answers.
constexpr int32_t kGenN = 0x0102;
// MD5(kKey16 56 34 12 02 01 73 41 6C 54): the AES-128 key of that object.
constexpr const char* kAESObjectKey = "0ff36ce8a8a7cf9d8b1c5c8706b808ff";
// AES data begin with their IV, so the decryption tests put these 16 bytes in front of the cipher
// blocks instead of handing the IV over separately.
constexpr const char* kIV = "101112131415161718191a1b1c1d1e1f";

// There is no /CF here or in kV2, so the crypt method has to follow from /V alone. The
// dictionaries of /V 4 and 5 below name it in a crypt filter, which is read by the separate call
// LoadBaseCipherInfo.
constexpr const char* kV1 = "<</Filter/HandlerTest/V 1/Length 40>>";
constexpr const char* kV2 = "<</Filter/HandlerTest/V 2/Length 128>>";
constexpr const char* kV4RC4 =
    "<</Filter/HandlerTest/V 4/Length 128/CF<</StdCF<</CFM/V2/Length 16>>>>/StmF/StdCF/StrF/StdCF>>";
constexpr const char* kV4AES =
    "<</Filter/HandlerTest/V 4/Length 128/CF<</StdCF<</CFM/AESV2/Length 16>>>>/StmF/StdCF/StrF/StdCF>>";
constexpr const char* kV5 =
    "<</Filter/HandlerTest/V 5/Length 256/CF<</StdCF<</CFM/AESV3/Length 32>>>>/StmF/StdCF/StrF/StdCF>>";

// What a handler sees of its document.
class TFakeDocument final : public TPDFSecuredDocument {
 public:
  // Holds the file by reference and does not own it, so the file must outlive this object. The
  // fixture declares its file before its document for that reason.
  explicit TFakeDocument(TElPDFFile& file) : FFile(file) {}
  TElPDFFile* PDFFile() const override { return &FFile; }
  // There is no catalog to be had here. Tests that need one build it in the file with Catalog and
  // hand the file itself to the handler.
  TElPDFDictionary* GetDocumentCatalog() const override { return nullptr; }
  // Null until a test sets it, which stands for a document without an /ID.
  // NewEncryptionLeavesTheDocumentIDAlone points it at arrays of two and of three strings.
  TElPDFArray* GetDocumentID() override { return id; }
  TElPDFIndirect* CreateIndirectObject(TElPDFObject*, int32_t&, int32_t&) override { return nullptr; }
  TElPDFRef* CreateReference(int32_t, int32_t) override { return nullptr; }
  bool Compress() const override { return compress; }
  // The vector is copied but the pointers are not, so the handler can recognise a signature string
  // by comparing addresses.
  std::vector<TElPDFString*> GetSignatureContentsObj() override { return signatureContents; }

  TElPDFArray* id = nullptr;
  bool compress = false;
  std::vector<TElPDFString*> signatureContents;

 private:
  TElPDFFile& FFile;
};

// A handler with a fixed file key whose block operations (crypt methods the base does
// not know) XOR every byte with 0x5A.
class TTestHandler : public TElPDFSecurityHandler {
 public:
  static std::string GetName() { return "HandlerTest"; }
  static bool IsEncryptionHandler() { return true; }
  const TElPDFSecurityHandlerClass& HandlerClass() const override {
    // One class object serves all instances of the handler. It is built at the first call and
    // lives until the program ends, so the returned reference stays valid after the handler is
    // gone.
    static const TSecurityHandlerClassOf<TTestHandler> handlerClass;
    return handlerClass;
  }
  // Returns whatever the test stored, without deriving anything from the dictionary. A test that
  // checks encrypted bytes must set fileKey itself, with a length that suits its /V.
  std::string GenerateEncryptionKey() override { return fileKey; }
  // Records the object and does nothing else. Both directions append to the same list, so an empty
  // list after a call shows that the base did the work without the block operations.
  void BeginEncryption(TElPDFObject* obj) override { begun.push_back(obj); }
  bool EncryptBlock(std::string_view in, std::string& out) override { return Xor(in, out); }
  // XOR keeps no state and holds no bytes back, so nothing is appended at the end. With blockOps
  // false this step fails too, not just the block itself.
  bool EndEncryption(std::string&) override { return blockOps; }
  void BeginDecryption(TElPDFObject* obj) override { begun.push_back(obj); }
  bool DecryptBlock(std::string_view in, std::string& out) override { return Xor(in, out); }
  bool EndDecryption(std::string&) override { return blockOps; }
  using TElPDFSecurityHandler::GenerateStreamEncryptionKey;

  std::string fileKey;
  // Set to false, it makes the block and end operations report failure, which is how the tests
  // reach the internal errors of EncryptObject and DecryptObject.
  bool blockOps = true;
  std::vector<TElPDFObject*> begun;

 private:
  // Appends to out without clearing it, so output of several blocks adds up. The operation is its
  // own inverse: 'a' is 0x61, 0x61 ^ 0x5A is 0x3B, and 0x3B ^ 0x5A is 0x61 again. That lets one
  // function serve both encryption and decryption.
  bool Xor(std::string_view in, std::string& out) const {
    if (!blockOps) return false;
    for (char c : in) out += static_cast<char>(c ^ 0x5A);
    return true;
  }
};

using ::tessolde::testing::ErrorOf;
using ::tessolde::testing::TError;

// The exception's class name is part of the value, so a comparison with ErrorOf fails if the right
// code and message arrive in an exception of another type.
TError SecurityError(int32_t code, const std::string& message) {
  return {code, message, "EElPDFSecurityHandlerError"};
}

// The expected result of the handler's block operations, computed apart from the handler so that a
// test does not compare its output with itself.
std::string Xor5A(std::string_view in) {
  std::string out;
  for (char c : in) out += static_cast<char>(c ^ 0x5A);
  return out;
}

// /Filter or /DecodeParms as text: "/Crypt", "[/Crypt /FlateDecode]", "<</Name /StdCF>>",
// "-" when absent.
std::string Describe(TElPDFObject* o) {
  if (!o) return "-";
  if (auto* n = PDFCast<TElPDFName>(o)) return "/" + n->NameBytes();
  if (PDFCast<TElPDFNull>(o)) return "null";
  // Numbers are printed through IntValue, so /ExtensionLevel 3 reads "3" with no decimals. A
  // fraction would not be visible in the text.
  if (auto* r = PDFCast<TElPDFReal>(o)) return std::to_string(r->IntValue());
  if (auto* d = PDFCast<TElPDFDictionary>(o)) {
    std::string s = "<<";
    // Entries come out in the order the dictionary stores them, so a comparison also checks that
    // order. An entry changed in place keeps its position and a new one goes to the end, as in
    // "<</ExtensionLevel 3 /BaseVersion /1.7>>".
    for (int64_t i = 0; i < d->Count(); ++i) s += (i ? " /" : "/") + d->Names(i) + " " + Describe(d->Items(i));
    return s + ">>";
  }
  if (auto* a = PDFCast<TElPDFArray>(o)) {
    std::string s = "[";
    for (int64_t i = 0; i < a->Count(); ++i) s += (i ? " " : "") + Describe(a->Items(i));
    return s + "]";
  }
  // Types without a branch above, strings among them, end here. References are not followed
  // either, so the text describes the object itself and not what it points to.
  return "?";
}

// openssl's decryption (CBC; the padding checked and removed unless nopad), or nothing
// when openssl fails.
std::optional<std::string> OpensslDecrypt(const std::string& cipher, std::string_view key, std::string_view data,
                                          bool nopad) {
  // The first 16 bytes are the IV, which openssl takes as an argument, so the file holds just the
  // cipher blocks. With fewer than 16 bytes substr throws, which is why callers assert the size of
  // the data before calling.
  const testing::TempFile in(".bin", std::string(data.substr(16)));
  std::vector<std::string> argv{
      "openssl", "enc", "-d", "-" + cipher, "-K", ToHex(key), "-iv", ToHex(data.substr(0, 16)), "-in", in.Path()};
  // Without padding removal the padding bytes stay in the output, which lets a test look at them.
  // Otherwise openssl checks and strips them.
  if (nopad) argv.push_back("-nopad");
  const testing::RunResult r = testing::RunProgram(argv, 60);
  // Wrong padding makes openssl exit with an error. The empty optional then equals no plain text,
  // not even an empty one, so the caller's comparison fails instead of passing by accident.
  if (r.exitCode != 0) return std::nullopt;
  return r.out;
}

// The framework builds a new fixture for each test, so excluded objects, recorded calls and
// settings do not carry over between tests. Within a test they do, which is why many loops create
// a TTestHandler of their own for each case.
class SecurityHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    handler.SetDocument(&document);
    // The default suits /V 2 and /V 4. A test that loads kV5 replaces it with the 32-byte key,
    // because AES-256 uses the file key directly.
    handler.fileKey = FromHex(kKey16);
  }

  // Reads an /Encrypt dictionary as the document does: the common entries, then the
  // crypt filters of /V 4 and 5 (Identity when /CF is missing).
  void Load(std::string_view encrypt) {
    auto* dict = Parse<TElPDFDictionary>(file, encrypt);
    // A failed assertion leaves Load but not the calling test, which would then go on with a
    // handler that has read nothing.
    ASSERT_NE(dict, nullptr) << encrypt;
    handler.LoadBaseEncryptionProps(dict);
    TElPDFDictionary* cf = DictionaryEntry(dict, "CF");
    const auto name = [&](std::string_view key) {
      // Falls back to Identity when the entry is absent, so a /V 4 dictionary with neither /StmF
      // nor /StrF passes data through. The narrowing to bytes on the next line holds for ASCII
      // names, which is all these tests use.
      const std::u16string n = GetNameObjectFromDictionary(dict, key, u"Identity", false);
      return std::string(n.begin(), n.end());
    };
    // For /V 1 and 2 neither condition holds and the methods implied by /V stay in force. For /V 4
    // without /CF the call is still made, with a null dictionary, because from that version on the
    // crypt filters decide.
    if (cf || handler.FilterV() >= 4) handler.LoadBaseCipherInfo(cf, name("StmF"), name("StrF"));
  }

  TElPDFDictionary* Dict(std::string_view text) {
    // A function that returns a value cannot use the ASSERT macros, so a text that does not parse
    // is reported here and null goes back to the caller.
    auto* d = Parse<TElPDFDictionary>(file, text);
    EXPECT_NE(d, nullptr) << text;
    return d;
  }
  TElPDFString* String(std::string_view bytes) {
    auto* s = file.New<TElPDFString>();
    s->SetBinaryValue(bytes);
    return s;
  }
  // Wraps value in an indirect object so that the handler, walking up from the value, finds these
  // numbers for its key. Callers that need nothing but the key can ignore the result.
  TElPDFIndirect* Indirect(int32_t objN, int32_t genN, TElPDFObject* value) {
    auto* ind = file.New<TElPDFIndirect>();
    ind->SetObjNumber(objN);
    ind->SetGenNumber(genN);
    ind->SetObjLoaded(value);
    return ind;
  }
  TElPDFString* StringIn(int32_t objN, int32_t genN, std::string_view bytes) {
    TElPDFString* s = String(bytes);
    Indirect(objN, genN, s);
    return s;
  }
  // A stream as the parser leaves it: CR LF after "stream", LF before "endstream".
  TElPDFStream* Stream(std::string_view bytes, std::string_view dict = "<<>>") {
    auto* s = file.New<TElPDFStream>();
    s->SetDict(Dict(dict));
    // RC4KnownAnswersForStringsAndStreams overwrites this with a lone LF to show that encryption
    // puts the CR LF back.
    s->SetBefore("\r\n");
    s->SetCR2("\n");
    s->SetStream(bytes);
    return s;
  }
  TElPDFStream* StreamIn(int32_t objN, int32_t genN, std::string_view bytes, std::string_view dict = "<<>>") {
    TElPDFStream* s = Stream(bytes, dict);
    Indirect(objN, genN, s);
    return s;
  }
  // The trailer, with the catalog as object 1 and the catalog's /Metadata as object 2
  // when metadataDict is given.
  TElPDFDictionary* Catalog(std::string_view catalogText, const char* metadataDict = nullptr) {
    TElPDFDictionary* catalog = Dict(catalogText);
    // The numbers must match the trailer below: /Root refers to object 1, and /Size 3 is one more
    // than the highest number in use, 2.
    testing::AddLoadedIndirect(file, 1, catalog);
    if (metadataDict) {
      // The member is set just in this branch. After a call without metadataDict it still holds
      // the stream of an earlier call, so tests read it only when they asked for metadata.
      metadata = Stream("<x:xmpmeta/>", metadataDict);
      catalog->Add(std::string_view("Metadata"), testing::AddLoadedIndirect(file, 2, metadata));
    }
    file.SetTrailer(Dict("<</Size 3/Root 1 0 R>>"));
    return catalog;
  }

  // The order of these members matters. The file reads from source, the document refers to the
  // file and the handler points to the document, and members are destroyed in reverse order, so
  // each goes before the one it depends on.
  TMemoryStream source;
  TElPDFFile file{&source};
  TFakeDocument document{file};
  TTestHandler handler;
  TElPDFStream* metadata = nullptr;
};

// ---- per-object keys --------------------------------------------------------------------

TEST_F(SecurityHandler, ObjectKeyFromFileKeyAndObjectNumbers) {
  // The object's content, "data", plays no part in the key. String and stream of the same object
  // therefore share one key, and the rows differ just in file key, algorithm and object numbers.
  // The first row is MD5(01 02 03 04 05 56 34 12 02 01) cut to 10 bytes, 20 hex digits.
  const struct {
    const char* what;
    const char* encrypt;
    const char* fileKey;
    int32_t algorithm;
    bool stream;
    bool inObject;  // in object kObjN kGenN, else outside any indirect object
    std::string expected;
  } cases[] = {
      {"40-bit key gives 10 bytes", kV1, kKey5, algorithm::RC4, false, true, "034e182d7c5b7dff1a30"},
      {"128-bit key gives 16 of 21", kV2, kKey16, algorithm::RC4, false, true, "2ddb006d8986029ac1e50173082b64fa"},
      {"a stream of the same object", kV2, kKey16, algorithm::RC4, true, true, "2ddb006d8986029ac1e50173082b64fa"},
      {"AES-128 adds the salt", kV4AES, kKey16, algorithm::AES128, false, true, kAESObjectKey},
      {"AES-128 stream", kV4AES, kKey16, algorithm::AES128, true, true, kAESObjectKey},
      {"/V 5 uses the file key", kV5, kKey32, algorithm::AES256, false, true, kKey32},
      {"outside any object: 0 0", kV2, kKey16, algorithm::RC4, false, false, "009e396716eb08cc9c4a176a3269477f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TTestHandler h;
    h.fileKey = FromHex(c.fileKey);
    TElPDFObject* obj = c.stream ? static_cast<TElPDFObject*>(Stream("data")) : String("data");
    if (c.inObject) Indirect(kObjN, kGenN, obj);
    auto* encrypt = Dict(c.encrypt);
    // The crypt filters are not loaded, since the algorithm is passed to the call below by the
    // case. A document is not needed for deriving a key either.
    h.LoadBaseEncryptionProps(encrypt);
    EXPECT_EQ(ToHex(h.GenerateStreamEncryptionKey(obj, c.algorithm)), c.expected);
  }
}

TEST_F(SecurityHandler, ObjectKeyComesFromTheNearestIndirectObjectAndSurvivesParentCycles) {
  Load(kV2);
  // Nested in an array in a dictionary of object 7: MD5(kKey16 07 00 00 00 00).
  auto* dict = Dict("<</Kids[[(deep)]]>>");
  Indirect(7, 0, dict);
  // The first Items(0) gives the inner array and the second the string. The handler has to climb
  // from the string through two arrays and the dictionary before it meets object 7.
  auto* deep = PDFCast<TElPDFString>(AsArray(AsArray(dict->GetItemByName("Kids"))->Items(0))->Items(0));
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(ToHex(handler.GenerateStreamEncryptionKey(deep, algorithm::RC4)), "8d0ca33b06a706a98dd4116373447883");

  // A crafted parent chain that comes back on itself ends, keyed as outside any object.
  auto* a = file.New<TElPDFArray>();
  auto* b = file.New<TElPDFArray>();
  TElPDFString* s = String("x");
  a->Add(s);
  // Add made a the parent of s, so the chain now runs s, a, b, a, b without end. The string is not
  // on the cycle itself, so a walk that stopped only on meeting its starting point would never
  // finish.
  a->SetParent(b);
  b->SetParent(a);
  EXPECT_EQ(ToHex(handler.GenerateStreamEncryptionKey(s, algorithm::RC4)), "009e396716eb08cc9c4a176a3269477f");
  auto* self = file.New<TElPDFArray>();
  TElPDFString* t = String("y");
  self->Add(t);
  // The shortest cycle, an array that is its own parent. The expected key is the one for object 0
  // generation 0 from the table of the test above.
  self->SetParent(self);
  EXPECT_EQ(ToHex(handler.GenerateStreamEncryptionKey(t, algorithm::RC4)), "009e396716eb08cc9c4a176a3269477f");

  // A name is neither a string nor a stream. The call raises instead of returning a key that no
  // data could have been encrypted with.
  EXPECT_EQ(ErrorOf([&] { handler.GenerateStreamEncryptionKey(file.New<TElPDFName>(), algorithm::RC4); }),
            SecurityError(0xB0129, "Object is not encrypted"));
}

// ---- RC4 ----------------------------------------------------------------------------------

TEST_F(SecurityHandler, RC4KnownAnswersForStringsAndStreams) {
  // RC4 of "Attack at dawn" under each object key above.
  const struct {
    const char* what;
    const char* encrypt;
    const char* fileKey;
    bool inTrailer;
    const char* cipher;
  } cases[] = {
      {"/V 1, 40 bits", kV1, kKey5, false, "44247d533f7d302f3997482a6ae7"},
      {"/V 2, 128 bits", kV2, kKey16, false, "90559d6e7482777320a8a168e0cd"},
      {"/V 4 with the V2 method", kV4RC4, kKey16, false, "90559d6e7482777320a8a168e0cd"},
      {"a string of the trailer", kV2, kKey16, true, "629af2b298fc4eebd39bf8fd4ef6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TTestHandler h;
    h.SetDocument(&document);
    h.fileKey = FromHex(c.fileKey);
    h.LoadBaseEncryptionProps(Dict(c.encrypt));
    // Just the /V 4 row has a /CF. The others skip the call and keep the method that /V implies.
    if (auto* cf = DictionaryEntry(Dict(c.encrypt), "CF")) h.LoadBaseCipherInfo(cf, "StdCF", "StdCF");

    TElPDFString* s = String("Attack at dawn");
    if (c.inTrailer) {
      // Nothing above this dictionary is an indirect object, so the string is keyed with 0 0. It
      // stands under /Extra and not under /ID, so it is encrypted like an ordinary string.
      Dict("<</Size 3/Root 1 0 R>>")->Add(std::string_view("Extra"), s);
    } else {
      Indirect(kObjN, kGenN, s);
    }
    h.EncryptObject(s);
    EXPECT_EQ(ToHex(s->BinaryValue()), c.cipher);
    // Encryption replaces the binary value but leaves the original one, so the plain text can
    // still be read from the string afterwards.
    EXPECT_EQ(s->OrigBinaryValue(), "Attack at dawn");
    h.DecryptObject(s);
    EXPECT_EQ(s->BinaryValue(), "Attack at dawn");
    // A stream is always an indirect object in a PDF file, so there is no stream counterpart for
    // the trailer row.
    if (c.inTrailer) continue;

    TElPDFStream* st = StreamIn(kObjN, kGenN, "Attack at dawn");
    // A lone LF is what EncryptObject must correct. If it stayed, a reader could not tell the line
    // end after the keyword from a first data byte once that byte is arbitrary cipher text.
    st->SetBefore("\n");
    h.EncryptObject(st);
    EXPECT_EQ(ToHex(st->Stream()), c.cipher);
    EXPECT_EQ(st->Before(), "\r\n");
    h.DecryptObject(st);
    EXPECT_EQ(st->Stream(), "Attack at dawn");
    EXPECT_TRUE(h.begun.empty()) << "RC4 is the base's own work";
  }
}

// ---- AES ----------------------------------------------------------------------------------

TEST_F(SecurityHandler, AESDecryptionChecksLengthAndPadding) {
  // Blocks made with openssl enc -aes-128-cbc -nopad, key kAESObjectKey, IV kIV, over
  // the plain text and padding given.
  const std::string iv = FromHex(kIV);
  // Valid data are the 16-byte IV plus whole blocks, so 16 and 32 bytes pass the length check
  // while 0, 15, 17 and 31 fail. The last plain byte gives the padding length: 2 turns 16 bytes
  // into 14, 0 keeps all 16, and 0x11 exceeds a block. In the last row it says 3, but the bytes
  // before it are not all 3. An engaged empty string means success with no data, unlike nullopt.
  const struct {
    const char* what;
    std::string data;
    std::optional<std::string> plain;  // nothing: the error
    int32_t code;
  } cases[] = {
      {"the IV alone is empty data", iv, ""s, 0},
      {"empty", "", std::nullopt, 0xB0124},
      {"15 bytes", iv.substr(0, 15), std::nullopt, 0xB0124},
      {"17 bytes", iv + "x", std::nullopt, 0xB0124},
      {"31 bytes", iv + FromHex("a958d235f399b91338adbaeb8bd38c"), std::nullopt, 0xB0124},
      {"padding 02 02", iv + FromHex("a958d235f399b91338adbaeb8bd38c31"), "Attack at dawn"s, 0},
      {"padding 0x10 removes the whole block",
       iv + FromHex("2d9fde3c8715b6d8e30fa73aef8483578ddc17305709532d6a5a860649dde1e8"), "0123456789abcdef"s, 0},
      {"padding 0 removes nothing", iv + FromHex("4af0a8422467878bbf3d469dbc3e6bff"), "Attack at dawn!\0"s, 0},
      {"two blocks", iv + FromHex("2d9fde3c8715b6d8e30fa73aef8483577c1efe71a5746cd3475eed86bc1b8de4"),
       "0123456789abcdefAttack at dawn"s, 0},
      {"padding 0x11", iv + FromHex("2aa8bccbfca8e99c6194ca0bd68aff05"), std::nullopt, 0xB0125},
      {"padding 01 03", iv + FromHex("b9da70ccfd575084824234594eb5fe4f"), std::nullopt, 0xB0125},
  };
  Load(kV4AES);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TError expected =
        c.plain ? TError{}
                : SecurityError(c.code, c.code == 0xB0124 ? "Invalid encrypted data" : "Invalid block cipher padding");

    TElPDFString* s = StringIn(kObjN, kGenN, c.data);
    EXPECT_EQ(ErrorOf([&] { handler.DecryptObject(s); }), expected) << "string";
    // On an error the object must keep its encrypted bytes, so value_or falls back to the input. A
    // partly decrypted or emptied value would fail here.
    EXPECT_EQ(s->BinaryValue(), c.plain.value_or(c.data)) << "string";

    TElPDFStream* st = StreamIn(kObjN, kGenN, c.data);
    EXPECT_EQ(ErrorOf([&] { handler.DecryptObject(st); }), expected) << "stream";
    EXPECT_EQ(st->Stream(), c.plain.value_or(c.data)) << "stream";
  }
}

TEST_F(SecurityHandler, AES256DecryptsWithTheFileKey) {
  // openssl enc -aes-256-cbc -K kKey32 -iv kIV over "Attack at dawn".
  handler.fileKey = FromHex(kKey32);
  Load(kV5);
  TElPDFString* s = StringIn(3, 0, FromHex(kIV) + FromHex("c50d51fa0c4d1e4df78867c65295b060"));
  handler.DecryptObject(s);
  EXPECT_EQ(s->BinaryValue(), "Attack at dawn");
}

TEST_F(SecurityHandler, AESEncryptionIsReadByOpenssl) {
  TESSOLDE_REQUIRE_PROGRAM("openssl");
  const struct {
    const char* what;
    const char* encrypt;
    const char* fileKey;
    const char* cipher;
    std::string objectKey;
  } cases[] = {
      {"AES-128", kV4AES, kKey16, "aes-128-cbc", FromHex(kAESObjectKey)},
      {"AES-256", kV5, kKey32, "aes-256-cbc", FromHex(kKey32)},
  };
  // The lengths 0, 14, 16 and 101 cover no data, a partial block, an exact block and several
  // blocks. The line ends in the last one check that nothing treats the data as text.
  const std::string plains[] = {"", "Attack at dawn", "0123456789abcdef", std::string(100, '\n') + "\r"};
  for (const auto& c : cases) {
    TTestHandler h;
    h.SetDocument(&document);
    h.fileKey = FromHex(c.fileKey);
    h.LoadBaseEncryptionProps(Dict(c.encrypt));
    h.LoadBaseCipherInfo(DictionaryEntry(Dict(c.encrypt), "CF"), "StdCF", "StdCF");
    for (const std::string& plain : plains) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(plain.size()) + " bytes");
      // The IV takes 16 bytes and the padding always adds at least one byte, so an exact block
      // grows by a whole one. The four plain texts give 32, 32, 48 and 128 bytes; for 101 it is 16
      // + (6 + 1) * 16 = 128.
      const size_t expectedSize = 16 + (plain.size() / 16 + 1) * 16;

      TElPDFString* s = StringIn(kObjN, kGenN, plain);
      h.EncryptObject(s);
      const std::string encrypted = s->BinaryValue();
      // An assertion and not an expectation, because OpensslDecrypt cuts the IV off and would
      // throw on data shorter than 16 bytes.
      ASSERT_EQ(encrypted.size(), expectedSize);
      EXPECT_EQ(OpensslDecrypt(c.cipher, c.objectKey, encrypted, false), plain);
      h.DecryptObject(s);
      EXPECT_EQ(s->BinaryValue(), plain);

      TElPDFStream* st = StreamIn(kObjN, kGenN, plain);
      h.EncryptObject(st);
      const std::string streamed = st->Stream();
      ASSERT_EQ(streamed.size(), expectedSize);
      // String and stream have the same plain text and the same key here, so a repeated IV would
      // give identical cipher text and reveal that the contents are equal.
      EXPECT_NE(streamed.substr(0, 16), encrypted.substr(0, 16)) << "each object gets its own IV";
      EXPECT_EQ(OpensslDecrypt(c.cipher, c.objectKey, streamed, false), plain);
      if (plain.empty()) {
        // The IV and one block of sixteen 0x10 bytes.
        EXPECT_EQ(OpensslDecrypt(c.cipher, c.objectKey, streamed, true), std::string(16, '\x10'));
      }
      h.DecryptObject(st);
      EXPECT_EQ(st->Stream(), plain);
    }
  }
}

TEST_F(SecurityHandler, RoundTripsUnderEveryScheme) {
  const struct {
    const char* what;
    const char* encrypt;
    const char* fileKey;
    bool aes;
  } cases[] = {
      {"/V 1", kV1, kKey5, false},          {"/V 2", kV2, kKey16, false},      {"/V 4 V2", kV4RC4, kKey16, false},
      {"/V 4 AESV2", kV4AES, kKey16, true}, {"/V 5 AESV3", kV5, kKey32, true},
  };
  // The s suffix keeps the zero byte, at which a plain literal would end. Together with 0xFF and
  // the trailing CR it shows that the data are handled as bytes and not as text.
  const std::string plain = "BT /F1 12 Tf (Hello) Tj ET\n\x00\xff\r"s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TTestHandler h;
    h.SetDocument(&document);
    h.fileKey = FromHex(c.fileKey);
    h.LoadBaseEncryptionProps(Dict(c.encrypt));
    if (auto* cf = DictionaryEntry(Dict(c.encrypt), "CF")) h.LoadBaseCipherInfo(cf, "StdCF", "StdCF");
    // RC4 keeps the length, so the 30 bytes stay 30. AES adds the IV and padding: 16 + (30 / 16 +
    // 1) * 16 = 48.
    const size_t size = c.aes ? 16 + (plain.size() / 16 + 1) * 16 : plain.size();

    TElPDFString* s = StringIn(12, 0, plain);
    h.EncryptObject(s);
    EXPECT_EQ(s->BinaryValue().size(), size);
    EXPECT_NE(s->BinaryValue(), plain);
    h.DecryptObject(s);
    EXPECT_EQ(s->BinaryValue(), plain);

    TElPDFStream* st = StreamIn(12, 0, plain);
    h.EncryptObject(st);
    EXPECT_EQ(st->Stream().size(), size);
    h.DecryptObject(st);
    EXPECT_EQ(st->Stream(), plain);
    EXPECT_TRUE(st->Decrypted());
  }

  // With Compress on, a stream is Flate-compressed before it is encrypted.
  document.compress = true;
  Load(kV2);
  TElPDFStream* st = StreamIn(12, 0, std::string(1000, 'a'));
  handler.EncryptObject(st);
  EXPECT_EQ(Describe(st->Dict()->GetItemByName("Filter")), "/FlateDecode");
  // RC4 does not change the length, so this is the size of the compressed data. Compressing after
  // encryption would gain nothing, since cipher text has no repetitions to use.
  EXPECT_LT(st->Stream().size(), 100u);
  handler.DecryptObject(st);
  // Decryption gives back the Flate data and not the plain text. The filter is undone in a second
  // step, the reverse of the order used when encrypting.
  EXPECT_EQ(st->DecompressedStream(), std::string(1000, 'a'));
}

TEST_F(SecurityHandler, UnsupportedVersionRaisesOnTheFirstObject) {
  // The first two rows have a /V that is not handled. The other two have a good /V 5 with a crypt
  // method of an older version, and the message then names the version, not the method.
  const struct {
    const char* encrypt;
    const char* message;
  } cases[] = {
      {"<</Filter/HandlerTest/V 3/Length 128>>", "Unsupported encryption algorithm: 3"},
      {"<</Filter/HandlerTest/V 0>>", "Unsupported encryption algorithm: 0"},
      {"<</Filter/HandlerTest/V 5/CF<</StdCF<</CFM/AESV2>>>>/StmF/StdCF/StrF/StdCF>>",
       "Unsupported encryption algorithm: 5"},
      {"<</Filter/HandlerTest/V 5/CF<</StdCF<</CFM/V2>>>>/StmF/StdCF/StrF/StdCF>>",
       "Unsupported encryption algorithm: 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encrypt);
    TTestHandler h;
    h.fileKey = FromHex(kKey16);
    // Loading must succeed here: the dictionary can be read although nothing can be encrypted with
    // it. The error is due at the first object, in both directions.
    h.LoadBaseEncryptionProps(Dict(c.encrypt));
    if (auto* cf = DictionaryEntry(Dict(c.encrypt), "CF")) h.LoadBaseCipherInfo(cf, "StdCF", "StdCF");
    const TError expected = SecurityError(0xB0107, c.message);
    TElPDFString* s = StringIn(4, 0, "plain");
    EXPECT_EQ(ErrorOf([&] { h.EncryptObject(s); }), expected);
    EXPECT_EQ(ErrorOf([&] { h.DecryptObject(s); }), expected);
    // The check comes before the data are touched, so after two failed calls the string still
    // holds what it started with.
    EXPECT_EQ(s->BinaryValue(), "plain");
    TElPDFStream* st = StreamIn(4, 0, "plain");
    EXPECT_EQ(ErrorOf([&] { h.EncryptObject(st); }), expected);
    EXPECT_EQ(ErrorOf([&] { h.DecryptObject(st); }), expected);
    EXPECT_EQ(st->Stream(), "plain");
  }
}

// ---- crypt filters ------------------------------------------------------------------------

TEST_F(SecurityHandler, CryptFilterOfAStream) {
  const std::string encrypted = FromHex(kIV) + FromHex("a958d235f399b91338adbaeb8bd38c31");  // "Attack at dawn"
  // A leading Crypt filter overrides /StmF for this one stream. With Identity, named or by
  // default, the filter and its parameters are taken out and the data stay; with StdCF both
  // entries stay and the data are decrypted. Parameters whose /Type is something else are neither
  // used nor removed, so that row counts as Identity. A Crypt filter in a later position is not
  // looked at, and the stream follows /StmF.
  const struct {
    const char* what;
    const char* dict;
    const char* filter;  // afterwards
    const char* parms;
    bool decrypted;
  } cases[] = {
      {"/Crypt without parameters", "<</Filter/Crypt>>", "-", "-", false},
      {"[/Crypt] without parameters", "<</Filter[/Crypt]>>", "-", "-", false},
      {"[/Crypt /FlateDecode] without parameters", "<</Filter[/Crypt/FlateDecode]>>", "[/FlateDecode]", "-", false},
      {"Identity by name", "<</Filter/Crypt/DecodeParms<</Type/CryptFilterDecodeParms/Name/Identity>>>>", "-", "-",
       false},
      {"Identity by default", "<</Filter/Crypt/DP<<>>>>", "-", "-", false},
      {"Identity first of two", "<</Filter[/Crypt/FlateDecode]/DecodeParms[<</Name/Identity>>null]>>", "[/FlateDecode]",
       "[null]", false},
      {"parameters of another type", "<</Filter/Crypt/DecodeParms<</Type/Other/Name/StdCF>>>>", "-",
       "<</Type /Other /Name /StdCF>>", false},
      {"a named crypt filter decrypts", "<</Filter/Crypt/DecodeParms<</Name/StdCF>>>>", "/Crypt", "<</Name /StdCF>>",
       true},
      {"no Crypt filter", "<</Filter/FlateDecode>>", "/FlateDecode", "-", true},
      {"Crypt not first", "<</Filter[/FlateDecode/Crypt]>>", "[/FlateDecode /Crypt]", "-", true},
  };
  Load(kV4AES);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TElPDFStream* st = StreamIn(kObjN, kGenN, encrypted, c.dict);
    handler.DecryptObject(st);
    EXPECT_EQ(Describe(st->Dict()->GetItemByName("Filter")), c.filter);
    // The parameters may stand under either key. When the handler has removed /DP, the lookup
    // falls to /DecodeParms, which is absent as well and prints as "-".
    const char* parmsKey = st->Dict()->GetItemByName("DP") ? "DP" : "DecodeParms";
    EXPECT_EQ(Describe(st->Dict()->GetItemByName(parmsKey)), c.parms);
    EXPECT_EQ(st->Stream(), c.decrypted ? "Attack at dawn"s : encrypted);
  }
}

TEST_F(SecurityHandler, IdentityPassesDataUnchanged) {
  // /StmF or /StrF naming Identity, which /CF does not hold, leaves the data as they are
  // both ways; a /CFM /None entry that is present goes to the handler's block
  // operations.
  const struct {
    const char* what;
    const char* encrypt;
    bool streamIdentity;
    bool stringIdentity;
  } cases[] = {
      {"/StmF /Identity", "<</Filter/HandlerTest/V 4/CF<</StdCF<</CFM/AESV2>>>>/StmF/Identity/StrF/StdCF>>", true,
       false},
      {"/StrF /Identity", "<</Filter/HandlerTest/V 4/CF<</StdCF<</CFM/AESV2>>>>/StmF/StdCF/StrF/Identity>>", false,
       true},
      {"/V 4 without /CF", "<</Filter/HandlerTest/V 4>>", true, true},
      {"/V 5 with /StmF /Identity", "<</Filter/HandlerTest/V 5/CF<</StdCF<</CFM/AESV3>>>>/StmF/Identity/StrF/StdCF>>",
       true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TTestHandler h;
    h.SetDocument(&document);
    // The same key serves /V 4 and /V 5, because the test checks just whether data change and come
    // back, not the cipher text itself.
    h.fileKey = FromHex(kKey32);
    h.LoadBaseEncryptionProps(Dict(c.encrypt));
    const std::u16string stmF = GetNameObjectFromDictionary(Dict(c.encrypt), "StmF", u"Identity", false);
    const std::u16string strF = GetNameObjectFromDictionary(Dict(c.encrypt), "StrF", u"Identity", false);
    h.LoadBaseCipherInfo(DictionaryEntry(Dict(c.encrypt), "CF"), std::string(stmF.begin(), stmF.end()),
                         std::string(strF.begin(), strF.end()));

    TElPDFStream* st = StreamIn(5, 0, "stream data");
    h.EncryptObject(st);
    // Unchanged data are expected exactly when the row says Identity, so the comparison also
    // catches a stream that should have been encrypted but was not.
    EXPECT_EQ(st->Stream() == "stream data", c.streamIdentity);
    h.DecryptObject(st);
    EXPECT_EQ(st->Stream(), "stream data");

    TElPDFString* s = StringIn(5, 0, "string data 0123456789");
    h.EncryptObject(s);
    EXPECT_EQ(s->BinaryValue() == "string data 0123456789", c.stringIdentity);
    h.DecryptObject(s);
    EXPECT_EQ(s->BinaryValue(), "string data 0123456789");
    EXPECT_TRUE(h.begun.empty()) << "nothing reaches the block operations";
  }

  // Any other name /CF does not hold is an error when read: taking it for Identity
  // would hand out encrypted data as plain.
  for (const char* encrypt : {"<</Filter/HandlerTest/V 4/CF<</StdCF<</CFM/AESV2>>>>/StmF/StdCF/StrF/Other>>",
                              "<</Filter/HandlerTest/V 4/StmF/StdCF/StrF/StdCF>>"}) {
    SCOPED_TRACE(encrypt);
    TTestHandler h;
    TElPDFDictionary* dict = Dict(encrypt);
    h.LoadBaseEncryptionProps(dict);
    const std::u16string strF = GetNameObjectFromDictionary(dict, "StrF", u"Identity", false);
    // In the first dictionary /StmF resolves and /StrF names a filter /CF lacks; in the second
    // there is no /CF to look in at all. Either is enough for the error.
    EXPECT_EQ(ErrorOf([&] {
                h.LoadBaseCipherInfo(DictionaryEntry(dict, "CF"), "StdCF", std::string(strF.begin(), strF.end()));
              }),
              SecurityError(0xB0123, "Invalid security handler information"));
  }

  // /CFM /None, present in /CF: the handler's own crypt method.
  Load("<</Filter/HandlerTest/V 4/CF<</Own<</CFM/None>>>>/StmF/Own/StrF/Own>>");
  TElPDFStream* st = StreamIn(5, 0, "abc");
  TElPDFString* s = StringIn(5, 0, "xyz");
  handler.DecryptObject(st);
  handler.DecryptObject(s);
  EXPECT_EQ(st->Stream(), Xor5A("abc"));
  EXPECT_EQ(s->BinaryValue(), Xor5A("xyz"));
  // One entry per object, in the order of the calls. The list was empty before, since the cases
  // above used handlers of their own.
  EXPECT_EQ(handler.begun, (std::vector<TElPDFObject*>{st, s}));
  // The string holds the XORed bytes at this point, so applying the same operation once more
  // restores "xyz".
  handler.EncryptObject(s);
  EXPECT_EQ(s->BinaryValue(), "xyz");

  // Block operations that fail are internal errors, tagged by operation and kind.
  handler.blockOps = false;
  const auto internal = [](const char* tag) { return SecurityError(0xB0001, "Internal error "s + tag); };
  EXPECT_EQ(ErrorOf([&] { handler.DecryptObject(StreamIn(5, 0, "abc")); }),
            internal("ElPDFSecurityHandler.DecryptObject.2"));
  EXPECT_EQ(ErrorOf([&] { handler.DecryptObject(StringIn(5, 0, "abc")); }),
            internal("ElPDFSecurityHandler.DecryptObject.5"));
  EXPECT_EQ(ErrorOf([&] { handler.EncryptObject(StreamIn(5, 0, "abc")); }),
            internal("ElPDFSecurityHandler.EncryptObject.2"));
  EXPECT_EQ(ErrorOf([&] { handler.EncryptObject(StringIn(5, 0, "abc")); }),
            internal("ElPDFSecurityHandler.EncryptObject.5"));
}

TEST_F(SecurityHandler, AStreamDecryptedInMemoryIsNotDecryptedAgain) {
  Load(kV2);
  TElPDFStream* st = StreamIn(9, 0, "object stream members");
  handler.EncryptObject(st);
  const std::string encrypted = st->Stream();
  // Encryption must leave the flag off. If it were on, the following DecryptObject would skip the
  // stream and leave it unreadable.
  EXPECT_FALSE(st->Decrypted());
  handler.DecryptObject(st);
  EXPECT_TRUE(st->Decrypted());
  handler.DecryptObject(st);  // RC4 a second time would give back the encrypted bytes
  EXPECT_EQ(st->Stream(), "object stream members");
  // Confirms that encryption changed the bytes at all. Without that, the comparison above would
  // hold even if neither call did anything.
  EXPECT_NE(encrypted, "object stream members");
}

// ---- metadata ---------------------------------------------------------------------------

TEST_F(SecurityHandler, MetadataLeftInTheClearGetsTheCryptFilter) {
  const struct {
    const char* filter;  // the metadata dictionary
    const char* after;   // its /Filter after encryption, or the error
  } cases[] = {
      {"<<>>", "[/Crypt]"},
      {"<</Filter/FlateDecode>>", "[/FlateDecode /Crypt]"},
      {"<</Filter[/ASCIIHexDecode/FlateDecode]>>", "[/ASCIIHexDecode /FlateDecode /Crypt]"},
      {"<</Filter 5>>", "Invalid stream dictionary"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    // Catalog adds objects 1 and 2 in each round, so the ones of the previous round must go first.
    // The document stays usable because it refers to the file and not to its objects.
    file.Clear(true);
    TTestHandler h;
    h.SetDocument(&document);
    h.fileKey = FromHex(kKey16);
    Catalog("<</Type/Catalog>>", c.filter);
    // Must come before InitializeEncryption, which takes it into account when it chooses the
    // version. An exempt stream needs crypt filters, and those exist from /V 4 on.
    h.SetEncryptMetadata(false);
    h.InitializeEncryption(&file);
    ASSERT_EQ(h.Metadata(), metadata);
    EXPECT_EQ(h.FilterV(), 4);

    const TError error = ErrorOf([&] { h.EncryptObject(metadata); });
    if (std::string_view(c.after) == "Invalid stream dictionary") {
      // For the row with a number as /Filter the column after holds the error's message, so the
      // checks on the filter and the data do not apply and the loop moves on.
      EXPECT_EQ(error, SecurityError(0xB0003, c.after));
      continue;
    }
    EXPECT_EQ(error, TError{});
    EXPECT_EQ(Describe(metadata->Dict()->GetItemByName("Filter")), c.after);
    EXPECT_EQ(metadata->Stream(), "<x:xmpmeta/>");
    // Other streams are encrypted as usual.
    TElPDFStream* other = StreamIn(3, 0, "<x:xmpmeta/>");
    h.EncryptObject(other);
    EXPECT_NE(other->Stream(), "<x:xmpmeta/>");
  }
}

TEST_F(SecurityHandler, MetadataOnDecryption) {
  Catalog("<</Type/Catalog>>", "<<>>");
  Load(kV4AES);
  // Finds the metadata stream through the trailer, the catalog and its /Metadata entry. Without
  // this call the handler could not tell it from other streams, and the cases below would fail.
  handler.LoadBaseDocumentInfo(&file);
  ASSERT_EQ(handler.Metadata(), metadata);

  // Left in the clear: left alone.
  handler.SetEncryptMetadata(false);
  handler.DecryptObject(metadata);
  EXPECT_EQ(metadata->Stream(), "<x:xmpmeta/>");

  // Said to be encrypted but in the clear (12 bytes, no AES data): the bytes stay and no
  // error is raised; another stream with the same bytes is an error.
  handler.SetEncryptMetadata(true);
  EXPECT_EQ(ErrorOf([&] { handler.DecryptObject(metadata); }), TError{});
  EXPECT_EQ(metadata->Stream(), "<x:xmpmeta/>");
  // This stream has the number of the metadata, 2 0, but is another object. The leniency therefore
  // goes by the object itself and not by its number.
  EXPECT_EQ(ErrorOf([&] { handler.DecryptObject(StreamIn(2, 0, "<x:xmpmeta/>")); }),
            SecurityError(0xB0124, "Invalid encrypted data"));
}

// ---- objects never encrypted or decrypted ----------------------------------------------

// The object at path below root: numbers index arrays, other parts are keys.
TElPDFObject* At(TElPDFObject* root, const std::vector<std::string>& path) {
  // Walks down one part at a time and gives null when a part is left but the current object is no
  // container. References are not followed, so a path must stay within direct objects. A part that
  // indexes an array must be a number, or stoll throws.
  TElPDFObject* o = root;
  for (const std::string& part : path) {
    if (auto* d = PDFCast<TElPDFDictionary>(o)) {
      o = d->GetItemByName(part);
    } else if (auto* a = PDFCast<TElPDFArray>(o)) {
      o = a->Items(std::stoll(part));
    } else {
      return nullptr;
    }
  }
  return o;
}

TEST_F(SecurityHandler, StringsLeftAloneByWhereTheyStand) {
  // No object numbers or exclusions are at work here: the handler recognises these strings by the
  // shape of the dictionaries above them. The two directions differ, as an /ID in a
  // cross-reference stream and the strings of an encryption dictionary are skipped just when
  // decrypting. Each control changes one feature of a recognised shape, such as /Size 1 in place
  // of 3, and the string is then processed.
  const struct {
    const char* what;
    const char* container;
    std::vector<std::string> path;
    bool decryptLeavesIt;
    bool encryptLeavesIt;
  } cases[] = {
      {"trailer /ID, first", "<</Size 3/Root 1 0 R/ID[<0102><0304>]>>", {"ID", "0"}, true, true},
      {"trailer /ID, second", "<</Size 3/Root 1 0 R/ID[<0102><0304>]>>", {"ID", "1"}, true, true},
      {"cross-reference stream /ID", "<</Type/XRef/Size 3/ID[<0102><0304>]>>", {"ID", "0"}, true, false},
      {"string of an XRef dictionary", "<</Type/XRef/Size 3/Foo<0102>>>", {"Foo"}, true, true},
      {"encryption dictionary", "<</Filter/Standard/StmF/StdCF/StrF/StdCF/O<0102>>>", {"O"}, true, false},
      // Controls: near misses are decrypted.
      {"/ID without /Root", "<</Size 3/ID[<0102><0304>]>>", {"ID", "0"}, false, false},
      {"/ID with /Size 1", "<</Size 1/Root 1 0 R/ID[<0102><0304>]>>", {"ID", "0"}, false, false},
      {"/ID of three strings", "<</Size 3/Root 1 0 R/ID[<0102><0304><0506>]>>", {"ID", "0"}, false, false},
      {"/ID under another key", "<</Size 3/Root 1 0 R/IDs[<0102><0304>]>>", {"IDs", "0"}, false, false},
      {"/Filter without /StmF and /StrF", "<</Filter/Standard/O<0102>>>", {"O"}, false, false},
  };
  Load(kV2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool decrypt : {true, false}) {
      // The container is parsed anew for each direction, so encryption starts from the original
      // bytes and not from the result of the decryption before it.
      auto* s = PDFCast<TElPDFString>(At(Dict(c.container), c.path));
      ASSERT_NE(s, nullptr);
      const std::string before = s->BinaryValue();
      if (decrypt) {
        handler.DecryptObject(s);
        EXPECT_EQ(s->BinaryValue() == before, c.decryptLeavesIt) << "decryption";
      } else {
        handler.EncryptObject(s);
        EXPECT_EQ(s->BinaryValue() == before, c.encryptLeavesIt) << "encryption";
      }
    }
  }
}

TEST_F(SecurityHandler, ObjectsTheDocumentExcludes) {
  // The /Encrypt dictionary's own strings and streams, nested ones included.
  auto* encrypt = Dict(
      "<</Filter/HandlerTest/V 2/Length 128/O<0102>/U<0304>/Recipients[<0506>[<0708>]]"
      "/Nested<</Deep<090a>>>/Key 5 0 R>>");
  // Loading remembers this dictionary, and its strings are excluded at any depth. Object 5, to
  // which /Key refers, does not exist, so collecting them must also cope with a reference that
  // leads nowhere.
  handler.LoadBaseEncryptionProps(encrypt);
  EXPECT_EQ(handler.CustomName(), "HandlerTest");
  for (const std::vector<std::string>& path : std::vector<std::vector<std::string>>{
           {"O"}, {"U"}, {"Recipients", "0"}, {"Recipients", "1", "0"}, {"Nested", "Deep"}}) {
    auto* s = PDFCast<TElPDFString>(At(encrypt, path));
    ASSERT_NE(s, nullptr) << path[0];
    const std::string before = s->BinaryValue();
    handler.DecryptObject(s);
    handler.EncryptObject(s);
    EXPECT_EQ(s->BinaryValue(), before) << path[0];
  }

  // The trailer /ID by reference, and the signature strings the document names.
  TElPDFString* contents = StringIn(6, 0, "signature value");
  // The handler cannot recognise a signature value by its place, so it depends on this list from
  // the document. The string is in object 6 and would otherwise be decrypted like any other.
  document.signatureContents = {contents};
  testing::AddLoadedIndirect(file, 8, Parse<TElPDFArray>(file, "[<aa><bb>]"));
  // The array is object 8 and not part of the trailer, and /Root is missing, so the shape rule for
  // a trailer /ID does not apply. Just following the reference when the document information is
  // loaded can exclude its strings.
  file.SetTrailer(Dict("<</Size 9/ID 8 0 R>>"));
  handler.LoadBaseDocumentInfo(&file);
  handler.DecryptObject(contents);
  EXPECT_EQ(contents->BinaryValue(), "signature value");
  // The trailer entry is a reference, so one step is needed to get from it to the array itself.
  auto* id = AsArray(FollowOnce(file.Trailer()->GetItemByName("ID")));
  ASSERT_NE(id, nullptr);
  handler.DecryptObject(id->Items(0));
  EXPECT_EQ(PDFCast<TElPDFString>(id->Items(0))->BinaryValue(), "\xaa");

  // An XRef stream is neither encrypted nor decrypted.
  TElPDFStream* xref = StreamIn(10, 0, "\x01\x00\x10"s, "<</Type/XRef/Size 11>>");
  handler.EncryptObject(xref);
  handler.DecryptObject(xref);
  EXPECT_EQ(xref->Stream(), "\x01\x00\x10"s);

  // Reset forgets the excluded objects.
  handler.Reset();
  auto* o = PDFCast<TElPDFString>(encrypt->GetItemByName("O"));
  handler.DecryptObject(o);
  // The dictionary has /Filter but neither /StmF nor /StrF, so once the list is gone its shape
  // does not protect it either, and the string is processed like any other.
  EXPECT_NE(o->BinaryValue(), "\x01\x02");
}

TEST_F(SecurityHandler, OnlyStringsAndStreamsAreProcessed) {
  Load(kV2);
  // The message ends with the class name of the object, and the same text is used for both
  // directions.
  const struct {
    TElPDFObject* obj;
    const char* message;
  } cases[] = {
      {file.New<TElPDFName>(), "Cannot decrypt object TElPDFName"},
      {Dict("<</A 1>>"), "Cannot decrypt object TElPDFDictionary"},
      {file.New<TElPDFArray>(), "Cannot decrypt object TElPDFArray"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf([&] { handler.EncryptObject(c.obj); }), SecurityError(0xB0120, c.message));
    EXPECT_EQ(ErrorOf([&] { handler.DecryptObject(c.obj); }), SecurityError(0xB0120, c.message));
  }
}

// ---- a new encryption ---------------------------------------------------------------------

TEST_F(SecurityHandler, InitializeEncryptionChoosesVersionLengthAndMethods) {
  // /V 1 is chosen for 40 bits alone; other RC4 lengths give /V 2 with 128 bits. Metadata in the
  // clear forces /V 4 and raises even a 40-bit key to 128. The file version is raised to what the
  // method needs, 140, 160 or 170, and never lowered, so 170 and 200 stay. A request to leave
  // metadata in the clear is dropped when there is no metadata stream.
  const struct {
    const char* what;
    int32_t algorithm;
    int32_t keyBits;
    bool metadata;
    bool encryptMetadata;
    int32_t startVersion;
    int32_t v;
    int32_t length;
    TSBPDFSecurityHandlerEncryptionMethod method;
    int32_t version;
    bool encryptMetadataAfter;
  } cases[] = {
      {"RC4 128", algorithm::RC4, 128, false, true, 130, 2, 128, emV2, 140, true},
      {"RC4 40", algorithm::RC4, 40, false, true, 130, 1, 40, emV2, 140, true},
      {"RC4 64 stays /V 2", algorithm::RC4, 64, false, true, 130, 2, 128, emV2, 140, true},
      {"RC4, metadata in the clear", algorithm::RC4, 40, true, false, 130, 4, 128, emV2, 140, false},
      {"RC4, metadata to encrypt", algorithm::RC4, 40, true, true, 130, 1, 40, emV2, 140, true},
      {"RC4, no metadata stream", algorithm::RC4, 128, false, false, 130, 2, 128, emV2, 140, true},
      {"RC4 on a newer file", algorithm::RC4, 128, false, true, 170, 2, 128, emV2, 170, true},
      {"AES-128", algorithm::AES128, 128, false, true, 140, 4, 128, emAESV2, 160, true},
      {"AES-128 on 2.0", algorithm::AES128, 128, false, true, 200, 4, 128, emAESV2, 200, true},
      {"AES-256", algorithm::AES256, 256, true, false, 140, 5, 256, emAESV3, 170, false},
      {"no algorithm", algorithm::None, 0, false, true, 130, 4, 0, emNone, 130, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    file.Clear(true);
    Catalog("<</Type/Catalog>>", c.metadata ? "<<>>" : nullptr);
    // Set after Clear and before InitializeEncryption, which compares this version with the one
    // the chosen method needs.
    file.SetVersion(c.startVersion);
    TTestHandler h;
    h.SetStreamEncryptionAlgorithm(c.algorithm);
    h.SetStreamEncryptionKeyBits(c.keyBits);
    // Both methods follow the stream algorithm alone.
    h.SetStringEncryptionAlgorithm(algorithm::AES256);
    h.SetStringEncryptionKeyBits(40);
    h.SetEncryptMetadata(c.encryptMetadata);
    h.InitializeEncryption(&file);
    EXPECT_EQ(h.FilterV(), c.v);
    EXPECT_EQ(h.FilterLength(), c.length);
    EXPECT_EQ(h.StreamEncryptionMethod(), c.method);
    EXPECT_EQ(h.StringEncryptionMethod(), c.method);
    EXPECT_EQ(file.Version(), c.version);
    EXPECT_EQ(h.EncryptMetadata(), c.encryptMetadataAfter);
    // The member may still point to a stream that Clear has removed, so it is compared just for
    // the cases that created one.
    EXPECT_EQ(h.Metadata(), c.metadata ? metadata : nullptr);
    EXPECT_EQ(h.GetEncryptionAdobeExtensionLevel(), c.algorithm == algorithm::AES256 ? 3 : -1);
  }
}

TEST_F(SecurityHandler, RC4WithCrossReferenceStreamsNeedsVersion15) {
  // A 1.3 file whose cross-reference section is a stream (W [1 2 1]).
  std::string pdf = "%PDF-1.3\n";
  // The offset is taken before the object is appended, so it points to its first byte. The header
  // line has 9 bytes, so this is 9, and the second object starts at 9 + 33 = 42.
  const size_t catalog = pdf.size();
  pdf += "1 0 obj\n<</Type/Catalog>>\nendobj\n";
  const size_t xref = pdf.size();
  // Each row has 1 + 2 + 1 = 4 bytes: type, offset with the high byte first, and generation.
  // Object 0 is free and has type 0. The suffix is needed because the row starts with zero bytes,
  // which would end a plain literal at once.
  std::string rows = "\x00\x00\x00\xff"s;
  // An object in use has type 1. With the offset 9 the row is 01 00 09 00.
  rows += "\x01"s + static_cast<char>(catalog >> 8) + static_cast<char>(catalog & 0xFF) + "\x00"s;
  // The cross-reference stream lists itself as object 2. With the offset 42 its row is 01 00 2A
  // 00, and the three rows make a /Length of 12.
  rows += "\x01"s + static_cast<char>(xref >> 8) + static_cast<char>(xref & 0xFF) + "\x00"s;
  pdf += "2 0 obj\n<</Type/XRef/Size 3/W[1 2 1]/Root 1 0 R/Length " + std::to_string(rows.size()) + ">>\nstream\n" +
         rows + "\nendstream\nendobj\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  TMemoryStream bytes(pdf);
  TElPDFFile loaded(&bytes);
  loaded.Load();
  // These are the conditions the test rests on. If the section had been read in another way or the
  // version were already higher, the final check would prove nothing.
  ASSERT_TRUE(loaded.XRefStreamsUsed());
  ASSERT_EQ(loaded.Version(), 130);
  TTestHandler h;
  h.InitializeEncryption(&loaded);
  // Cross-reference streams came with PDF 1.5, so the version rises to 150, past the 140 that RC4
  // alone asks for in the table above.
  EXPECT_EQ(loaded.Version(), 150);
}

TEST_F(SecurityHandler, AES256AnnouncesTheAdobeExtension) {
  // A level below 3, or none, is set to 3, and a higher one stays as long as the base version is
  // 1.7. Without a base version the level 5 has no meaning, so it is replaced by 3 and the base
  // version is added behind it. An entry for a different base version is kept whole, and so are
  // entries under other prefixes.
  const struct {
    const char* what;
    int32_t algorithm;
    const char* catalog;
    const char* extensions;  // the catalog's /Extensions afterwards
  } cases[] = {
      {"none yet", algorithm::AES256, "<</Type/Catalog>>", "<</ADBE <</BaseVersion /1.7 /ExtensionLevel 3>>>>"},
      {"level 8 kept", algorithm::AES256, "<</Extensions<</ADBE<</BaseVersion/1.7/ExtensionLevel 8>>>>>>",
       "<</ADBE <</BaseVersion /1.7 /ExtensionLevel 8>>>>"},
      {"level 1 raised", algorithm::AES256, "<</Extensions<</ADBE<</BaseVersion/1.7/ExtensionLevel 1>>>>>>",
       "<</ADBE <</BaseVersion /1.7 /ExtensionLevel 3>>>>"},
      {"1.7 without a level", algorithm::AES256, "<</Extensions<</ADBE<</BaseVersion/1.7>>>>>>",
       "<</ADBE <</BaseVersion /1.7 /ExtensionLevel 3>>>>"},
      {"no base version", algorithm::AES256, "<</Extensions<</ADBE<</ExtensionLevel 5>>>>>>",
       "<</ADBE <</ExtensionLevel 3 /BaseVersion /1.7>>>>"},
      {"another base version left alone", algorithm::AES256,
       "<</Extensions<</ADBE<</BaseVersion/1.6/ExtensionLevel 1>>>>>>",
       "<</ADBE <</BaseVersion /1.6 /ExtensionLevel 1>>>>"},
      {"other extensions kept", algorithm::AES256, "<</Extensions<</GLGR<</BaseVersion/1.7>>>>>>",
       "<</GLGR <</BaseVersion /1.7>> /ADBE <</BaseVersion /1.7 /ExtensionLevel 3>>>>"},
      {"AES-128 adds none", algorithm::AES128, "<</Type/Catalog>>", "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    file.Clear(true);
    TElPDFDictionary* catalog = Catalog(c.catalog);
    TTestHandler h;
    h.SetStreamEncryptionAlgorithm(c.algorithm);
    h.InitializeEncryption(&file);
    EXPECT_EQ(Describe(catalog->GetItemByName("Extensions")), c.extensions);
    // The catalog is written in the next save.
    EXPECT_EQ(file.FindObj(1, 0)->Obj()->XrefAdded(), c.algorithm == algorithm::AES256);
  }
}

TEST_F(SecurityHandler, NewEncryptionLeavesTheDocumentIDAlone) {
  Catalog("<</Type/Catalog>>");
  // The /ID is given through the document and the trailer from Catalog has none, so the handler
  // must get it from GetDocumentID. These strings are in no trailer either, so their place cannot
  // exclude them.
  document.id = Parse<TElPDFArray>(file, "[<0102><0102>]");
  TElPDFArray* three = Parse<TElPDFArray>(file, "[<0102><0102><0102>]");
  handler.InitializeEncryption(&file);
  for (int i = 0; i < 2; ++i) {
    handler.EncryptObject(document.id->Items(i));
    EXPECT_EQ(PDFCast<TElPDFString>(document.id->Items(i))->BinaryValue(), "\x01\x02");
  }
  // An /ID of another shape is not excluded.
  document.id = three;
  // A new handler, because the first one has already taken in the earlier /ID. The document must
  // have the array of three before InitializeEncryption runs.
  TTestHandler h;
  h.fileKey = FromHex(kKey16);
  h.SetDocument(&document);
  h.InitializeEncryption(&file);
  h.EncryptObject(three->Items(0));
  EXPECT_NE(PDFCast<TElPDFString>(three->Items(0))->BinaryValue(), "\x01\x02");
}

// ---- reading dictionaries ---------------------------------------------------------------

TEST_F(SecurityHandler, CryptMethodsFromTheCryptFilters) {
  // The last row of the table names its crypt filter by reference, so object 9 must be in the file
  // before that dictionary is read.
  testing::AddLoadedIndirect(file, 9, Dict("<</CFM/AESV2>>"));
  // Method names are matched by case, so aesv2 is unknown rather than AES-128. A filter without
  // /CFM counts as /None, and so does Identity, although /CF does not hold it. Unknown and none
  // both give no algorithm, so just the method tells them apart.
  const struct {
    const char* cf;
    const char* stmF;
    const char* strF;
    TSBPDFSecurityHandlerEncryptionMethod stream, string;
    int32_t streamAlgorithm, stringAlgorithm;
  } cases[] = {
      {"<</A<</CFM/V2>>/B<</CFM/AESV2>>>>", "A", "B", emV2, emAESV2, algorithm::RC4, algorithm::AES128},
      {"<</A<</CFM/AESV3>>>>", "A", "A", emAESV3, emAESV3, algorithm::AES256, algorithm::AES256},
      {"<</A<</CFM/aesv2>>>>", "A", "A", emUnknown, emUnknown, algorithm::None, algorithm::None},
      {"<</A<</CFM/None>>/B<<>>>>", "A", "B", emNone, emNone, algorithm::None, algorithm::None},
      {"<</A<</CFM/V2>>>>", "Identity", "A", emNone, emV2, algorithm::None, algorithm::RC4},
      {"<</A 9 0 R>>", "A", "A", emAESV2, emAESV2, algorithm::AES128, algorithm::AES128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cf);
    TTestHandler h;
    h.LoadBaseCipherInfo(Dict(c.cf), c.stmF, c.strF);
    EXPECT_EQ(h.StreamEncryptionMethod(), c.stream);
    EXPECT_EQ(h.StringEncryptionMethod(), c.string);
    EXPECT_EQ(h.StreamEncryptionAlgorithm(), c.streamAlgorithm);
    EXPECT_EQ(h.StringEncryptionAlgorithm(), c.stringAlgorithm);
  }

  // The common entries, with their defaults.
  TTestHandler h;
  // With nothing but /Filter present, /V falls back to 0, which
  // UnsupportedVersionRaisesOnTheFirstObject shows to be rejected, and /Length to 40 bits.
  h.LoadBaseEncryptionProps(Dict("<</Filter/Custom>>"));
  EXPECT_EQ(h.FilterV(), 0);
  EXPECT_EQ(h.FilterLength(), 40);
  EXPECT_EQ(h.CustomName(), "Custom");
  EXPECT_EQ(ErrorOf([&] { h.LoadBaseEncryptionProps(nullptr); }),
            SecurityError(0xB0123, "Invalid security handler information"));
}

TEST_F(SecurityHandler, SignatureDictionaries) {
  // /Filter must be a name, so the same text as a string fails, while /Type may be missing.
  // /Contents is required, and /ByteRange too unless the signature grants usage rights. The
  // rsa_sha1 format also needs /Cert, as one string or an array of them.
  const struct {
    const char* dict;
    TSBPDFSignatureType type;
    bool valid;
  } cases[] = {
      {"<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/adbe.pkcs7.detached/Contents<00>/ByteRange[0 1 2 3]>>", stDocument,
       true},
      {"<</Filter/Adobe.PPKLite/Contents<00>/ByteRange[0 1 2 3]>>", stDocument, true},
      {"<</Type/Sig/Contents<00>/ByteRange[0 1 2 3]>>", stDocument, false},
      {"<</Filter(Adobe.PPKLite)/Contents<00>/ByteRange[0 1 2 3]>>", stDocument, false},
      {"<</Filter/Adobe.PPKLite/ByteRange[0 1 2 3]>>", stDocument, false},
      {"<</Filter/Adobe.PPKLite/Contents<00>>>", stDocument, false},
      {"<</Filter/Adobe.PPKLite/Contents<00>>>", stUsageRights, true},
      {"<</Filter/Adobe.PPKLite/SubFilter/adbe.x509.rsa_sha1/Contents<00>/ByteRange[0 1 2 3]>>", stDocument, false},
      {"<</Filter/Adobe.PPKLite/SubFilter/adbe.x509.rsa_sha1/Contents<00>/Cert<3082>/ByteRange[0 1 2 3]>>", stDocument,
       true},
      {"<</Filter/Adobe.PPKLite/SubFilter/adbe.x509.rsa_sha1/Contents<00>/Cert[<3082>]/ByteRange[0 1 2 3]>>",
       stDocument, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dict);
    const TError error = ErrorOf([&] { handler.LoadBaseSignatureProps(Dict(c.dict), c.type); });
    // Just the code is compared, since the rows fail for different reasons. The error is printed
    // along with a mismatch to show which one was raised.
    EXPECT_EQ(error.code, c.valid ? 0 : 0xB0006) << error;
  }

  // /Filter of a new signature: the custom name, else the class's name.
  TElPDFDictionary* sig = Dict("<<>>");
  // The loads above read dictionaries with other /Filter names, yet the class's name is written.
  // Loading a signature therefore does not set the custom name.
  handler.SaveBaseSignatureProps(sig);
  EXPECT_EQ(Describe(sig->GetItemByName("Filter")), "/HandlerTest");
  handler.SetCustomName("Other.Name");
  // An empty dictionary again, so that the /Filter written before cannot be mistaken for the
  // result of this call.
  sig = Dict("<<>>");
  handler.SaveBaseSignatureProps(sig);
  EXPECT_EQ(Describe(sig->GetItemByName("Filter")), "/Other.Name");
}

}  // namespace
}  // namespace tessolde
