// The two phases of a distributed signature at the document, through a handler whose
// pre-signature and final value are fixed bytes: what the first phase writes and keeps,
// what the second checks before it writes, and what each failure leaves.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "pdf/base/bytes.h"
#include "pdf/base/errors.h"
#include "pdf/document/document.h"
#include "pdf/document/signature.h"
#include "pdf/security/security_handler.h"
#include "platform/crypto.h"
#include "platform/io_stream.h"
#include "tests/support/test_errors.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

using testing::ErrorOf;
using testing::TError;

// What the test handler keeps between the phases: the document's list as it came, and
// the digest the first phase signed.
struct TTestState : TElDCAsyncState {
  std::string additionalData, digest;
};

// Hashing here is plain collection: blocks are appended to a string and digested at the end. That
// digest travels in the state, so the completing phase can compare it with one taken over the
// finished file around the window.
class TAsyncSigner : public TElPDFSecurityHandler {
 public:
  static std::string GetName() { return "Test.AsyncSigner"; }
  static bool IsSignatureHandler() { return true; }
  const TElPDFSecurityHandlerClass& HandlerClass() const override {
    static const TSecurityHandlerClassOf<TAsyncSigner> kClass;
    return kClass;
  }
  // The answer sizes the window: 16 bytes take 32 hex digits, and the two angle brackets make the
  // token 34 characters long. The zero counts 26, 22 and 13 and the 17-byte value in the tests all
  // follow from this number.
  int64_t GetEstimatedSignatureSize(bool asynchronous) override {
    askedAsynchronous = asynchronous;
    return 16;
  }
  // Without the clearing, bytes of an earlier calculation would enter the next digest.
  void BeginHashCalculation() override { hashed.clear(); }
  bool HashBlock(std::string_view data) override {
    hashed.append(data);
    return true;
  }
  // The algorithm has to be the one CompleteAsyncSign asks windowDigest for, or the two digests
  // could not match.
  std::string EndHashCalculation() override { return Digest(algorithm::SHA256, hashed); }
  // The pre-signature is the return value and the state leaves through the reference, which then
  // owns it. "PRE" is shorter than the 16 bytes announced, so the window also shows its padding.
  std::string InitiateAsyncSign(std::string_view digest, TSBDCAsyncSignMethod method, const TElDCParameters*,
                                std::string_view additionalData, std::unique_ptr<TElDCAsyncState>& state) override {
    EXPECT_EQ(method, asmPKCS1);
    auto made = std::make_unique<TTestState>();
    made->additionalData.assign(additionalData);
    made->digest.assign(digest);
    state = std::move(made);
    return "PRE";
  }
  // windowDigest reads the stream at the time of the call. The document writes only after this
  // method returns, so throwing here leaves the file as it was. A state of another type ends in
  // std::bad_cast.
  std::string CompleteAsyncSign(std::string_view preSignature, const TElDCAsyncState& state,
                                const TSBDCWindowDigest& windowDigest) override {
    const auto& ours = dynamic_cast<const TTestState&>(state);
    if (windowDigest(algorithm::SHA256) != ours.digest) throw EElException("another document");
    seenPreSignature.assign(preSignature);
    return finalValue;
  }
  // The list goes back as unparsed text; the document parses it. That lets a test put any string
  // in its place.
  std::string ExtractAsyncData(const TElDCAsyncState& state) override {
    return dynamic_cast<const TTestState&>(state).additionalData;
  }

  bool askedAsynchronous = false;
  std::string hashed, seenPreSignature;
  std::string finalValue = "FINAL";
};

struct TFirstPhase {
  std::string bytes;
  std::unique_ptr<TElDCAsyncState> state;
};

// The handler belongs to the caller, who needs it again for the second phase. The stream is
// declared before the document and so outlives it.
TFirstPhase FirstPhase(TAsyncSigner& handler, const std::string& userData) {
  TMemoryStream stream;
  stream.WriteBytes(testing::MinimalPdf(testing::OnePageBodies()));
  stream.SetPosition(0);
  TElPDFDocument doc;
  doc.Open(stream);
  TElPDFSignature* sig = doc.Signatures(doc.AddSignature());
  sig->SetHandler(&handler);
  sig->Invisible = true;
  TFirstPhase out;
  out.state = doc.InitiateAsyncOperation(nullptr, userData);
  EXPECT_FALSE(doc.Opened());
  // Taken after the initiating call, because the signature is written by the Close inside it.
  out.bytes = stream.Bytes();
  return out;
}

// The window of the newest /ByteRange: offset and length of the /Contents token.
std::pair<int64_t, int64_t> Window(const std::string& bytes) {
  const size_t at = bytes.rfind("/ByteRange [0 ");
  int64_t c1 = 0, c2 = 0;
  std::sscanf(bytes.c_str() + at, "/ByteRange [0 %ld %ld", &c1, &c2);
  // The first part starts at 0, so its length is also the window's offset, and the second part
  // starts where the window ends. For "[0 1000 1034 500" the result is offset 1000 and length 34.
  return {c1, c2 - c1};
}

TEST(DocumentAsyncTest, PhaseOneWritesThePreSignatureAndPhaseTwoTheValue) {
  for (const std::string userData : {"order 42", ""}) {
    SCOPED_TRACE(userData);
    TAsyncSigner handler;
    const TFirstPhase first = FirstPhase(handler, userData);
    ASSERT_NE(first.state, nullptr);
    EXPECT_TRUE(handler.askedAsynchronous);
    const auto [offset, length] = Window(first.bytes);
    // Three bytes give 6 hex digits, and 26 zeros fill the 32 between the brackets.
    EXPECT_EQ(first.bytes.substr(static_cast<size_t>(offset), static_cast<size_t>(length)),
              "<" + UpperHex("PRE") + std::string(26, '0') + ">");
    // With empty user data the list has no entry for it, and the lookup then gives an empty
    // string.
    EXPECT_EQ(TElPDFDocument::ExtractAdditionalDataFromAsyncState(&handler, *first.state), userData);
    const TDCAttributeList list = LoadDCAttributes(dynamic_cast<TTestState&>(*first.state).additionalData);
    // An assertion that stops the test, since the next lines index the first two entries.
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list[0], std::make_pair(std::string(SB_OID_DC_PDF_SIGNATURE_OFFSET), std::to_string(offset)));
    EXPECT_EQ(list[1], std::make_pair(std::string(SB_OID_DC_PDF_SIGNATURE_LENGTH), std::to_string(length)));
    EXPECT_EQ(list.size(), userData.empty() ? 2u : 3u);

    // The second phase needs no open document; it writes the value over the front of
    // the window and zeros after it, nothing else.
    TMemoryStream stream(first.bytes);
    TElPDFDocument::CompleteAsyncOperation(stream, *first.state, &handler);
    // The document decodes the whole window, so the handler gets the padding too: 3 bytes of its
    // own and 13 zero bytes.
    EXPECT_EQ(handler.seenPreSignature, std::string("PRE") + std::string(13, '\0'));
    std::string expected = first.bytes;
    expected.replace(static_cast<size_t>(offset), static_cast<size_t>(length),
                     "<" + UpperHex("FINAL") + std::string(22, '0') + ">");
    EXPECT_EQ(stream.Bytes(), expected);
  }
}

// All cases share one first phase. Each changes one input and expects a certain code and message,
// with the file left byte for byte as it was.
TEST(DocumentAsyncTest, PhaseTwoChecksBeforeItWrites) {
  TAsyncSigner handler;
  const TFirstPhase first = FirstPhase(handler, "");
  const auto [offset, length] = Window(first.bytes);
  // Takes text, not numbers, so that malformed values such as "-1" or a number followed by "x" can
  // be put in the list.
  const auto list = [](std::string offsetText, std::string lengthText) {
    return SaveDCAttributes({{std::string(SB_OID_DC_PDF_SIGNATURE_OFFSET), std::move(offsetText)},
                             {std::string(SB_OID_DC_PDF_SIGNATURE_LENGTH), std::move(lengthText)}});
  };
  // Used as a length: with an offset above zero, a window as long as the file must run past its
  // end.
  const std::string size = std::to_string(first.bytes.size());
  const std::string bad = pdfmsg::BadAsyncState;
  const std::string notContents = pdfmsg::AsyncWindowNotContents;
  // The moved window keeps its length, so it starts one byte before the '<' and ends on a hex
  // digit, which fails the bracket check. The two bytes appended to the file leave the brackets
  // right, but the byte range then stops 2 short of the end. The 17-byte value passes every check
  // and fails only at the write, needing 34 hex digits where 32 fit.
  const struct {
    const char* name;
    std::string additionalData;  // in place of the first phase's list
    std::string file;            // in place of the first phase's output
    std::string finalValue;
    bool noHandler;
    int32_t code;
    std::string message;
  } cases[] = {
      {"no handler", "", "", "FINAL", true, SB_PDF_ERROR_SECURITY_HANDLER_NOT_FOUND, pdfmsg::SecurityHandlerNotFound},
      {"past the end", list(std::to_string(offset), size), "", "FINAL", false, SB_PDF_ERROR_BAD_ASYNC_STATE, bad},
      {"no offset", SaveDCAttributes({{std::string(SB_OID_DC_PDF_SIGNATURE_LENGTH), "10"}}), "", "FINAL", false,
       SB_PDF_ERROR_BAD_ASYNC_STATE, bad},
      {"not a number", list(std::to_string(offset) + "x", std::to_string(length)), "", "FINAL", false,
       SB_PDF_ERROR_BAD_ASYNC_STATE, bad},
      {"negative", list("-1", std::to_string(length)), "", "FINAL", false, SB_PDF_ERROR_BAD_ASYNC_STATE, bad},
      {"not a list", "garbage", "", "FINAL", false, SB_PDF_ERROR_BAD_ASYNC_STATE, bad},
      {"a moved window", list(std::to_string(offset - 1), std::to_string(length)), "", "FINAL", false,
       SB_PDF_ERROR_BAD_ASYNC_STATE, notContents},
      {"bytes after the newest signature", "", first.bytes + "%\n", "FINAL", false, SB_PDF_ERROR_BAD_ASYNC_STATE,
       notContents},
      {"a value one byte too long", "", "", std::string(17, 'v'), false, SB_PDF_ERROR_NO_ENOUGH_SPACE_FOR_SIGNATURE,
       pdfmsg::NoEnoughSpaceForSignature},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, so that a replaced list stays within its case; the first phase's state is used again
    // after the loop.
    TTestState state = dynamic_cast<TTestState&>(*first.state);
    if (!c.additionalData.empty()) state.additionalData = c.additionalData;
    handler.finalValue = c.finalValue;
    const std::string file = c.file.empty() ? first.bytes : c.file;
    TMemoryStream stream(file);
    const TError e =
        ErrorOf([&] { TElPDFDocument::CompleteAsyncOperation(stream, state, c.noHandler ? nullptr : &handler); });
    EXPECT_EQ(e.code, c.code) << e;
    EXPECT_EQ(e.message, c.message) << e;
    EXPECT_EQ(stream.Bytes(), file);
  }
  // A value of exactly the window's size fills it.
  handler.finalValue = std::string(16, '\x7F');
  // A fresh stream on the untouched output: 16 bytes make 32 hex digits, leaving no zeros before
  // the closing bracket.
  TMemoryStream stream(first.bytes);
  TElPDFDocument::CompleteAsyncOperation(stream, *first.state, &handler);
  EXPECT_EQ(stream.Bytes().substr(static_cast<size_t>(offset), static_cast<size_t>(length)),
            "<" + UpperHex(handler.finalValue) + ">");
}

}  // namespace
}  // namespace tessolde
