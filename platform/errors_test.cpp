/*
 * Pins down the exact text and code of component errors, and which exceptions get through a
 * catch-all block that calls RethrowIfFatal. The message checks build on one another: the direct
 * error made first is wrapped again at the end to show that no second suffix appears.
 */
#include "platform/errors.h"

#include <gtest/gtest.h>

#include <new>

namespace tessolde {
namespace {

// Its ClassName differs from the C++ type name, which shows that the brackets hold what the
// virtual method returns.
class EInner : public EElException {
 public:
  using EElException::EElException;
  const char* ClassName() const override { return "EElPDFError"; }
};

TEST(CoreExceptionForms, DirectAndWrapped) {
  // 0x1900001 has seven digits, so the direct form pads it to eight.
  const CoreException direct = CoreException::Direct("Signing certificate not set", 0x1900001);
  EXPECT_STREQ(direct.what(), "Signing certificate not set (26214401/0x01900001)");
  EXPECT_EQ(direct.ErrorCode(), 0x1900001);

  const EInner inner("Bad object", 0xB000D);
  const CoreException wrapped = CoreException::Wrapped("Failed to load the file", inner);
  EXPECT_STREQ(wrapped.what(), "Failed to load the file\r\n[EElPDFError] Bad object (720909/0xB000D)");
  EXPECT_EQ(wrapped.ErrorCode(), 0xB000D);  // the inner code is kept

  const CoreException bare = CoreException::Wrapped("", std::runtime_error("boom"));
  EXPECT_STREQ(bare.what(), "[Exception] boom");
  EXPECT_EQ(bare.ErrorCode(), 0);

  // A component error inside reads with its own suffix only.
  const CoreException nested = CoreException::Wrapped("", direct);
  EXPECT_STREQ(nested.what(), "[CoreException] Signing certificate not set (26214401/0x01900001)");
  EXPECT_EQ(nested.ErrorCode(), 0x1900001);
}

TEST(FatalKinds, OnlyOutOfMemoryAndAssertionsPass) {
  // Taking e by value with auto keeps its concrete type, which make_exception_ptr then stores.
  auto fatal = [](auto e) { return IsFatalException(std::make_exception_ptr(e)); };
  EXPECT_TRUE(fatal(std::bad_alloc()));
  EXPECT_TRUE(fatal(EElAssertionError("x")));
  EXPECT_FALSE(fatal(EElException("parse")));
  EXPECT_FALSE(fatal(std::runtime_error("other")));

  bool rethrown = false;
  try {
    try {
      throw std::bad_alloc();
    } catch (...) {
      RethrowIfFatal();
    }
  } catch (const std::bad_alloc&) {
    rethrown = true;
  }
  EXPECT_TRUE(rethrown);
  EXPECT_NO_THROW({
    try {
      throw EElException("absorbed");
    } catch (...) {
      RethrowIfFatal();
    }
  });
}

}  // namespace
}  // namespace tessolde
