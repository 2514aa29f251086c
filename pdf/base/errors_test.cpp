#include "pdf/base/errors.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tessolde
