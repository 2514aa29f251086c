/*
 * Exercises how the PDF error classes carry a message, a code, a supplementary code, a list of
 * places and an inner exception. AddContext appends places from the innermost outwards, as
 * handlers do while an error climbs the stack, and DescribeError then joins message, places and
 * cause into one line. The text of what() is checked apart from the description because places
 * must stay out of it.
 */
#include "pdf/base/errors.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tessolde {
namespace {

TEST(PDFErrors, CodesMessagesAndClasses) {
  const EElPDFError internal = PDFInternalError("ElPDFSecurityHandler.EncryptObject.1");
  EXPECT_STREQ(internal.what(), "Internal error ElPDFSecurityHandler.EncryptObject.1");
  EXPECT_EQ(internal.ErrorCode(), 0xB0001);

  const EElPDFSilentError silent;
  EXPECT_STREQ(silent.what(), "");
  EXPECT_EQ(silent.ErrorCode(), 0xB0006);
  EXPECT_STREQ(silent.ClassName(), "EElPDFSilentError");

  const EElPDFParseError parse(SB_PDF_ERROR_UNEXPECTED_CHARACTER, pdfmsg::UnexpectedCharacter, 1234);
  EXPECT_EQ(parse.SupplErrorCode(), 1234);
  EXPECT_EQ(ExceptionClassName(parse), "EElPDFParseError");

  EXPECT_EQ(FormatMessage(pdfmsg::XrefTableErrorIndirectExpected, 3, 0, 4, 1),
            "Possible error in Xref table: indirect expected 3:0, got 4:1");
  EXPECT_EQ(SB_PDF_ERROR_UNSUPPORTED_PREDICTOR_ALGORITHM, 0xB001F);
}

TEST(PDFErrors, ContextNamesThePlaceWithoutChangingTheText) {
  // A negative number leaves its part out, while zero is printed: 12, 0, 3456 gives "12 0 at
  // offset 3456", but 5, 2, -1 gives "5 2" with no offset. The last field goes in brackets and can
  // stand alone.
  struct Case {
    TPDFErrorContext place;
    const char* text;
  } const cases[] = {
      {{"object", 12, 0, 3456, {}}, "object 12 0 at offset 3456"},
      {{"object", 5, 2, -1, {}}, "object 5 2"},
      {{"stream data", -1, -1, 99, "filter 1 of 2, /FlateDecode"},
       "stream data at offset 99 (filter 1 of 2, /FlateDecode)"},
      {{"", -1, -1, -1, "decryption"}, "(decryption)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.place.Text(), c.text);

  EElPDFParseError e(SB_PDF_ERROR_DECOMPRESSION_FAILED, "Decompression error: data error", 77);
  // The calls run from the inside out, and the description lists the places in that same order.
  e.AddContext({"stream data", -1, -1, 3500, "filter 1 of 1, /FlateDecode"});
  e.AddContext({"object stream", 12, 0, 3456, {}});
  e.AddContext({"object", 5, 0, -1, {}});
  EXPECT_STREQ(e.what(), "Decompression error: data error");
  EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_DECOMPRESSION_FAILED);
  EXPECT_EQ(e.SupplErrorCode(), 77);
  EXPECT_EQ(DescribeError(e),
            "Decompression error: data error (in stream data at offset 3500 (filter 1 of 1, /FlateDecode); in object "
            "stream 12 0 at offset 3456; in object 5 0)");
  // With no places and no cause the description is just the message, also for exceptions from
  // outside this class family.
  EXPECT_EQ(DescribeError(EElPDFError(1, "plain")), "plain");
  EXPECT_EQ(DescribeError(std::runtime_error("foreign")), "foreign");
}

// Context is added to the error in flight: its class survives the rethrow.
TEST(PDFErrors, ContextSurvivesARethrowAndIsBounded) {
  try {
    try {
      throw EElPDFParseError(SB_PDF_ERROR_BAD_OBJECT, pdfmsg::BadObject);
    } catch (EElPDFError& e) {
      for (int i = 0; i < 40; ++i) e.AddContext({"object", i, 0, -1, {}});
      // A bare throw passes on the same object, still an EElPDFParseError. Throwing e instead
      // would copy it as EElPDFError, and the outer handler would not match.
      throw;
    }
  } catch (const EElPDFParseError& e) {
    // Asserted, not just expected, because front() and back() below need a non-empty list.
    ASSERT_EQ(e.Context().size(), EElPDFError::kMaxContext);
    EXPECT_EQ(e.Context().front().objN, 0);  // the innermost place stays
    EXPECT_EQ(e.Context().back().objN, 39);  // and the outermost
  }
}

// An error reported in other terms keeps its cause; the description shows the cause
// unless the message already quotes it, and always the cause's places.
TEST(PDFErrors, InnerErrorsAreDescribed) {
  const auto wrap = [](EElPDFError cause, const std::string& message) {
    try {
      // The cause has to be really thrown, since std::current_exception() yields a pointer only
      // while an exception is being handled.
      throw cause;
    } catch (...) {
      return EElPDFError(SB_PDF_ERROR_INVALID_OBJECT_STREAM, message, 0, std::current_exception());
    }
  };
  EElPDFError parse(SB_PDF_ERROR_UNEXPECTED_CHARACTER, pdfmsg::UnexpectedCharacter, 40);
  parse.AddContext({"stream data", -1, -1, 10, {}});
  const EElPDFError other = wrap(parse, pdfmsg::InvalidObjectStream);
  EXPECT_STREQ(other.what(), "Invalid object stream");
  ASSERT_TRUE(other.InnerException());
  EXPECT_EQ(DescribeError(other),
            "Invalid object stream; caused by: Unexpected character (in stream data at offset 10)");

  // Here the outer message already ends in "Invalid index", so the description adds no "caused by"
  // part.
  const EElPDFError quoting = wrap(EElPDFError(SB_PDF_ERROR_BAD_OBJECT, "Invalid index"),
                                   FormatMessage(pdfmsg::InvalidCrossReferenceStream, "Invalid index"));
  EXPECT_EQ(DescribeError(quoting), "Invalid cross-reference stream: Invalid index");
}

}  // namespace
}  // namespace tessolde
