// The signature settings object: defaults, the conversions its accessors make, the
// background rules, copying, and how its settings land in a signature of a real
// document (pages, offsets, fonts).

#include "signing/signature_settings.h"

#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <string>
#include <vector>

#include "pdf/base/errors.h"
#include "pdf/document/document.h"
#include "pdf/document/fonts.h"
#include "pdf/document/image.h"
#include "pdf/document/signature.h"
#include "pdf/document/test_document.h"
#include "pdf/document/widget_props.h"
#include "pdf/document/widget_text.h"
#include "tests/support/test_errors.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

using testing::ErrorOf;
using testing::TError;

// ErrorOf's result is compared with this empty error wherever a call must succeed, so an
// unexpected throw shows up as a readable mismatch of code, message and class.
const TError kNoError{};

// Takes the message first, although TError itself lists the code first. Errors that carry a code
// also repeat it inside the message in decimal and hex, so both places have to change together:
// 1048580 is 0x00100004.
TError CoreError(const std::string& message, int32_t code) {
  return {code, message, "CoreException"};
}

// The marked pages of a signature's widget.
std::vector<int32_t> MarkedPages(const TElPDFSignature& sig) {
  std::vector<int32_t> pages;
  // The count is the number of page flags, not of marked pages, so each flag has to be tested.
  // With three pages and marks on the first and last, the loop runs three times and returns {0,
  // 2}. The indexes are zero-based and ascending, which lets callers compare with a plain vector.
  for (int32_t i = 0; i < sig.WidgetProps()->PagesToPlaceOnCount(); ++i)
    if (sig.WidgetProps()->PagesToPlaceOn(i)) pages.push_back(i);
  return pages;
}

// Runs body under the comma-decimal German locale and puts the old locale back; false
// when that locale is not installed.
bool UnderCommaLocale(const std::function<void()>& body) {
  // The name is copied into a string at once because setlocale may reuse the storage it returns on
  // its next call, and the next line is such a call.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  // A null result means the locale was left unchanged, so there is nothing to put back on this
  // path. On success the change holds for the whole process, not just for this thread.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) return false;
  body();
  std::setlocale(LC_ALL, saved.c_str());
  return true;
}

// ---- defaults and conversions ----

TEST(SignatureSettings, NewObjectReadsTheDefaults) {
  CPDFSignature s;
  // The accessors run while the table is being built, before any expectation. Font sizes and
  // stretch factors are compared as text because that is how this interface hands out real
  // numbers.
  const std::vector<std::pair<std::string, std::string>> texts = {
      {s.HashAlgorithm(), "SHA256"},
      {s.SignerCaption(), "Signer:"},
      {s.AlgorithmCaption(), "Public key:"},
      {s.TitleFontSize(), "8.77"},
      {s.TimestampFontSize(), "4.89"},
      {s.SectionTitleFontSize(), "7"},
      {s.SectionTextFontSize(), "5"},
      {s.StretchX(), "66"},
      {s.StretchY(), "66"},
      {s.ClaimedSigningTime(), ""},
      {s.ValidatedSigningTime(), ""},
      {s.PolicyID(), ""},
      {s.PolicyHash(), ""},
      {s.PagesToPlaceOn(), ""},
      {s.AuthorName(), ""},
      {s.FullSignatureName(), ""},
      {s.ValidationLog(), ""},
      {s.SignatureContents(), ""},
  };
  for (const auto& [actual, expected] : texts) EXPECT_EQ(actual, expected);
  // The 3 expected for the chain result is what kChainUnvalidated reads as in the chain results
  // test below, so a new object counts as not validated yet.
  const std::vector<std::pair<int32_t, int32_t>> numbers = {
      {s.Level(), 0},
      {s.Width(), 70},
      {s.Height(), 70},
      {s.OffsetX(), 0},
      {s.Rotate(), 0},
      {s.Page(), 0},
      {s.AllowedChanges(), 0},
      {s.BackgroundStyle(), 0},
      {s.BackgroundImageType(), 0},
      {s.ChainValidationResult(), 3},
      {s.ChainValidationDetails(), 0},
      {s.SignatureValidationResult(), 1},
      {s.Qualified(), 0},
      {s.CoverageEndsAt(), 0},
  };
  for (const auto& [actual, expected] : numbers) EXPECT_EQ(actual, expected);
  // The flags are joined with &&, so a failure tells that some default is off but not which one.
  EXPECT_TRUE(s.AutoText() && s.AutoFontSize() && s.AutoSize() && s.AutoPos() && s.AutoStretchBackground());
  EXPECT_TRUE(s.Print() && s.Locked() && s.ShowTimestamp());
  EXPECT_FALSE(s.Invisible() || s.Certification() || s.ShowOnAllPages() || s.InvertMask() || s.Timestamped());
  // A new settings object has a native signature that belongs to no document. Without a document
  // there are no pages, hence no page flags on the next line.
  EXPECT_FALSE(s.NativeSignature()->Document());
  EXPECT_EQ(s.NativeSignature()->WidgetProps()->PagesToPlaceOnCount(), 0);
}

TEST(SignatureSettings, SimpleConversions) {
  CPDFSignature s;
  s.SetHashAlgorithm("SHA512");
  EXPECT_EQ(s.HashAlgorithm(), "SHA512");
  // An empty name does not clear the algorithm but brings back the default, so a reader gets a
  // usable name either way.
  s.SetHashAlgorithm("");
  EXPECT_EQ(s.HashAlgorithm(), "SHA256");

  // Only the form-filling and commenting bits are kept.
  for (const auto& [set, read] : std::vector<std::pair<int32_t, int32_t>>{{7, 3}, {2, 2}, {4, 0}, {-1, 3}}) {
    // The value is cut down to its two lowest bits. 7 is 4+2+1 and reads 3, 4 alone reads 0, and
    // -1 has every bit set and also reads 3. Extra bits are dropped without an error.
    s.SetAllowedChanges(set);
    EXPECT_EQ(s.AllowedChanges(), read) << set;
  }

  s.SetLevel(17);  // the engine judges the level, not the settings
  EXPECT_EQ(s.Level(), 17);

  // Non-ASCII letters show the conversion in both directions: UTF-8 text at the accessors, UTF-16
  // in the native signature.
  s.SetAuthorName("Jörg Ünal");
  EXPECT_EQ(s.AuthorName(), "Jörg Ünal");
  EXPECT_EQ(s.NativeSignature()->AuthorName, u"Jörg Ünal");
}

TEST(SignatureSettings, PolicyHashIsHexOrNothing) {
  struct Case {
    const char* text;
    const char* reads;
    // A std::string rather than a C string, because a hash may contain zero bytes, as the one
    // ending in 00 does; that case gives its length explicitly.
    std::string bytes;
  };
  const Case cases[] = {
      {"0a1b", "0A1B", std::string("\x0a\x1b")},
      {"FFfe00", "FFFE00", std::string("\xff\xfe\x00", 3)},
      {"abc", "", ""},    // odd length
      {"0g", "", ""},     // not a hex digit
      {"0a 1b", "", ""},  // blanks are not digits either
      {"", "", ""},
  };
  for (const auto& c : cases) {
    CPDFSignature s;
    // Starts from a valid hash, so that an empty result proves the bad text cleared the old value.
    // This differs from the policy identifier, whose setter throws on bad text and keeps what it
    // had.
    s.SetPolicyHash("00");
    EXPECT_EQ(ErrorOf([&] { s.SetPolicyHash(c.text); }), kNoError) << c.text;
    // Digits read back in upper case whatever the input used, since the text is produced anew from
    // the bytes: "FFfe00" becomes "FFFE00".
    EXPECT_EQ(s.PolicyHash(), c.reads) << c.text;
    EXPECT_EQ(s.PolicyHashBytes(), c.bytes) << c.text;
  }
}

TEST(SignatureSettings, PolicyIdIsStoredAsDerContentOctets) {
  struct Case {
    const char* text;
    std::string der;
  };
  // The octets have no tag or length in front. The first two arcs share one number, 40 * first +
  // second, so 1.2 gives 42 or 0x2a. Larger arcs go out in groups of seven bits with the high bit
  // set on all but the last: 840 is 6 * 128 + 72, giving 86 48. For 2.39 the sum is 119, or 0x77.
  // Cases with a zero byte state their length, or the literal would end there.
  const Case cases[] = {
      {"1.2.3", "\x2a\x03"},
      {"1.2.840.113549.1.1.11", "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0b"},
      {"0.0", std::string("\x00", 1)},
      {"2.39.128", std::string("\x77\x81\x00", 3)},
      {"0.4.0.2023.1.1", std::string("\x04\x00\x8f\x67\x01\x01", 6)},
  };
  for (const auto& c : cases) {
    CPDFSignature s;
    s.SetPolicyID(c.text);
    EXPECT_EQ(s.PolicyIdentifierBytes(), c.der) << c.text;
    EXPECT_EQ(s.PolicyID(), c.text);
  }
  // An empty text is the way to remove an identifier. It is accepted although it is no identifier
  // itself, and both the text and the octets become empty.
  CPDFSignature s;
  s.SetPolicyID("1.2.3");
  s.SetPolicyID("");
  EXPECT_EQ(s.PolicyID(), "");
  EXPECT_EQ(s.PolicyIdentifierBytes(), "");
}

TEST(SignatureSettings, PolicyIdRefusesWhatIsNoIdentifier) {
  const TError invalid = CoreError("Invalid PolicyID value (1048580/0x00100004)", 0x100004);
  // The texts break one rule each: a non-digit, a single arc, a first arc above 2, a second arc
  // above 39 under arc 1, empty arcs in the middle, at the end and at the start, a sign, and a
  // trailing blank, which is not trimmed.
  for (const char* text : {"x", "1", "3.1", "1.40", "1..2", "1.2.", ".1.2", "1.-2", "1.2 "}) {
    CPDFSignature s;
    // A valid identifier is set first so that the last check can show a refused text leaves it in
    // place.
    s.SetPolicyID("1.2.3");
    EXPECT_EQ(ErrorOf([&] { s.SetPolicyID(text); }), invalid) << text;
    EXPECT_EQ(s.PolicyID(), "1.2.3") << text;
  }
}

TEST(SignatureSettings, PolicyIdTakesEveryIdentifier) {
  // Arc 2 has no limit on its second arc, and a UUID arc is 128 bits long.
  for (const char* text : {"2.999", "2.25.329800735698586629295641978511506172918", "1.2.99999999999999999999"}) {
    // Under arc 2 the shared first number may need several octets: 2.999 gives 80 + 999 = 1079.
    // The last arc of the third text is about 1e20, beyond 64 bits, so arcs cannot pass through a
    // built-in integer without changing the text that is read back.
    CPDFSignature s;
    s.SetPolicyID(text);
    EXPECT_EQ(s.PolicyID(), text);
  }
}

TEST(SignatureSettings, ClaimedSigningTimeForms) {
  struct Case {
    const char* text;
    const char* reads;
  };
  // Whatever form goes in, one form comes out, with milliseconds shown only when they are not
  // zero. An offset is subtracted to reach UTC: 10:20:30 at +0130 is 08:50:30, and 00:20:30 at
  // -0100 is 01:20:30. "2024013110" would also parse as a plain number, so the GeneralizedTime
  // reading has to come before the count of days. In 45322.5 the whole part is the day and the
  // half is noon.
  const Case cases[] = {
      {"2024-01-31 10:20:30", "2024-01-31 10:20:30"},
      {"2024-01-31 10:20:30.250", "2024-01-31 10:20:30.250"},
      {"2024-01-31 10:20:30.000", "2024-01-31 10:20:30"},
      {"2024-1-5 7:08:09", "2024-01-05 07:08:09"},
      {"2024-01-31", "2024-01-31 00:00:00"},
      {"", ""},
      // ASN.1 GeneralizedTime: "Z" and no zone as they stand, an offset back to UTC.
      {"20240131102030Z", "2024-01-31 10:20:30"},
      {"20240131102030.5Z", "2024-01-31 10:20:30.500"},
      {"20240131102030+0130", "2024-01-31 08:50:30"},
      {"20240131002030-0100", "2024-01-31 01:20:30"},
      {"2024013110", "2024-01-31 10:00:00"},
      // The C locale's "%c" and "%x %X".
      {"Wed Jan 31 10:20:30 2024", "2024-01-31 10:20:30"},
      {"01/31/24 10:20:30", "2024-01-31 10:20:30"},
      // Days since 1899-12-30.
      {"45322.5", "2024-01-31 12:00:00"},
      {"1", "1899-12-31 00:00:00"},
  };
  for (const auto& c : cases) {
    CPDFSignature s;
    EXPECT_EQ(ErrorOf([&] { s.SetClaimedSigningTime(c.text); }), kNoError) << c.text;
    EXPECT_EQ(s.ClaimedSigningTime(), c.reads) << c.text;
  }
}

TEST(SignatureSettings, ClaimedSigningTimeRefusesOtherTextAndKeepsTheOldValue) {
  // Some texts have the right shape but impossible values, such as 30 February, hour 25 or an
  // offset of 25 hours. Others miss a supported form by little: a "T" between date and time, or
  // four fraction digits. "1e9" and "nan" are texts that a general number parser would take, so
  // the day count has to be stricter than that.
  for (const char* text : {"yesterday", "2024-02-30 10:00:00", "2024-01-31 25:00:00", "2024-01-31T10:20:30",
                           "2024-01-31 10:20:30.1000", "20240131102030+2500", "1e9", "nan"}) {
    CPDFSignature s;
    s.SetClaimedSigningTime("2020-05-06 07:08:09");
    EXPECT_EQ(ErrorOf([&] { s.SetClaimedSigningTime(text); }),
              CoreError(std::string("Cannot convert \"") + text + "\" to date/time", 0))
        << text;
    EXPECT_EQ(s.ClaimedSigningTime(), "2020-05-06 07:08:09");
  }
}

TEST(SignatureSettings, RealsFollowTheLocale) {
  CPDFSignature s;
  s.SetTitleFontSize("12.5");
  // Blanks around a number are ignored, and a sign or an exponent is understood. The text is not
  // kept but produced again from the value, so "+1e1" reads back as "10".
  s.SetStretchX(" 40 ");
  s.SetStretchY("+1e1");
  EXPECT_EQ(s.TitleFontSize(), "12.5");
  EXPECT_EQ(s.StretchX(), "40");
  EXPECT_EQ(s.StretchY(), "10");
  // Exact comparison is fine here because 12.5 has an exact binary form; the same goes for 6.5
  // further down.
  EXPECT_EQ(s.NativeSignature()->WidgetProps()->TitleFontSize, 12.5);
  // "12,5" is refused because this part runs with a decimal point; the comma is accepted only
  // under a locale that uses it. An empty text is an error too, not a request for the default.
  for (const char* bad : {"abc", "", "12,5", "1.2.3", "inf", "+-1", "12pt"}) {
    EXPECT_EQ(ErrorOf([&] { s.SetSectionTextFontSize(bad); }),
              (TError{0, std::string("'") + bad + "' is not a valid floating point value", "EElException"}))
        << bad;
  }
  // The refused texts left the default of 5 in place.
  EXPECT_EQ(s.SectionTextFontSize(), "5");

  // The object is created inside the body because the locale in force at each call decides how the
  // text looks. Even the default size reads with a comma there, "8,77" instead of "8.77".
  const bool comma = UnderCommaLocale([] {
    CPDFSignature t;
    EXPECT_EQ(t.TitleFontSize(), "8,77");
    t.SetTimestampFontSize("6,25");
    EXPECT_EQ(t.TimestampFontSize(), "6,25");
    t.SetTimestampFontSize("6.5");  // the C form is taken too
    EXPECT_EQ(t.TimestampFontSize(), "6,5");
    EXPECT_EQ(t.NativeSignature()->WidgetProps()->TimestampFontSize, 6.5);
    // The day count follows the locale as well. The fraction .25 is a quarter of a day, which
    // gives 06:00.
    t.SetClaimedSigningTime("45322,25");
    EXPECT_EQ(t.ClaimedSigningTime(), "2024-01-31 06:00:00");
  });
  // On a developer's machine without the locale the comma checks are skipped quietly, while on CI
  // that counts as a failure so that they cannot drop out unnoticed.
  if (!comma && testing::OnCI()) FAIL() << "de_DE.UTF-8 locale not installed (tools/install-deps.sh provides it)";
}

TEST(SignatureSettings, RotateGoesThroughTheWidgetRule) {
  CPDFSignature s;
  // Angles are brought into one turn before they are stored: -90 + 360 is 270, and 450 - 360 is
  // 90. An angle that is no multiple of 90 is refused and the last good one stays.
  s.SetRotate(-90);
  EXPECT_EQ(s.Rotate(), 270);
  s.SetRotate(450);
  EXPECT_EQ(s.Rotate(), 90);
  EXPECT_EQ(ErrorOf([&] { s.SetRotate(45); }),
            (TError{SB_PDF_ERROR_INVALID_PARAMATER, "The number of degrees must be a multiple of 90.", "EElPDFError"}));
  EXPECT_EQ(s.Rotate(), 90);
}

// ---- background ----

TEST(SignatureSettings, BackgroundStyleAndImageTypeMapping) {
  CPDFSignature s;
  // This reference looks at the widget settings inside s, so the test can compare the public
  // number with the native value behind it, and can also set native values that the public setters
  // do not offer.
  TElPDFSignatureWidgetProps& w = *s.NativeSignature()->WidgetProps();
  const std::pair<int32_t, TSBPDFWidgetBackgroundStyle> styles[] = {
      {1, pbsNoBackground}, {2, pbsCustom}, {0, pbsDefault}};
  // The default comes last in the table, so the style is 0 again when the refusals are checked at
  // the end.
  for (const auto& [value, style] : styles) {
    s.SetBackgroundStyle(value);
    EXPECT_EQ(w.BackgroundStyle, style);
    EXPECT_EQ(s.BackgroundStyle(), value);
  }
  const std::pair<int32_t, TSBPDFImageType> types[] = {{1, pitJPEG}, {2, pitCustom}, {0, pitJPEG2000}};
  for (const auto& [value, type] : types) {
    s.SetBackgroundImageType(value);
    EXPECT_EQ(w.Background()->ImageType(), type);
    EXPECT_EQ(s.BackgroundImageType(), value);
  }
  // Starts from JPEG 2000, which the loop above left behind, so the type really changes here.
  s.SetBackgroundImageType(2);
  EXPECT_EQ(w.Background()->ColorSpaceType(), pcstRGB);  // the image's type setter did its part
  EXPECT_EQ(w.Background()->BitsPerComponent(), 8);
  // Types the settings cannot name read as custom.
  w.Background()->SetImageType(pitMask);
  EXPECT_EQ(s.BackgroundImageType(), 2);

  // These are the nearest values on either side of the accepted range 0 to 2.
  for (int32_t bad : {3, -1}) {
    EXPECT_EQ(ErrorOf([&] { s.SetBackgroundStyle(bad); }),
              CoreError("Unsupported widget background style (1048580/0x00100004)", 0x100004));
    EXPECT_EQ(ErrorOf([&] { s.SetBackgroundImageType(bad); }),
              CoreError("Unsupported background image type (1048580/0x00100004)", 0x100004));
  }
  EXPECT_EQ(s.BackgroundStyle(), 0);
  // The native type is still the mask kind set above. Reading it as 2 did not convert it, and the
  // refused values did not touch it.
  EXPECT_EQ(w.Background()->ImageType(), pitMask);
}

TEST(SignatureSettings, BackgroundDataSwitchesBetweenDefaultAndCustomAndNotifies) {
  CPDFSignature s;
  std::vector<CPDFSignature*> senders;
  // The callback receives the settings object that changed. It captures the vector by reference,
  // so the vector has to exist for as long as data is being set.
  s.SetOnRefreshBackgroundData([&](CPDFSignature* sender) { senders.push_back(sender); });

  s.SetBackgroundData("JPEG");
  EXPECT_EQ(s.BackgroundStyle(), 2);
  EXPECT_EQ(s.BackgroundData(), "JPEG");
  // Removing the data takes the style from custom back to default; the reverse step happened when
  // data was set. Style 1 is outside this switching.
  s.SetBackgroundData("");
  EXPECT_EQ(s.BackgroundStyle(), 0);

  s.SetBackgroundStyle(1);  // no background stays so either way
  s.SetBackgroundData("JPEG");
  EXPECT_EQ(s.BackgroundStyle(), 1);
  s.SetBackgroundData("");
  EXPECT_EQ(s.BackgroundStyle(), 1);

  s.SetBackgroundStyle(2);  // custom with data stays custom
  s.SetBackgroundData("JPEG");
  EXPECT_EQ(s.BackgroundStyle(), 2);

  // One entry for each of the five SetBackgroundData calls, including those with empty data and
  // those that left the style alone. The two SetBackgroundStyle calls add none.
  EXPECT_EQ(senders, std::vector<CPDFSignature*>(5, &s));
}

TEST(SignatureSettings, MaskAndSizes) {
  CPDFSignature s;
  TElPDFImage& bg = *s.NativeSignature()->WidgetProps()->Background();
  // The background's size is also its mask's size. One call sets both, which keeps the mask from
  // getting dimensions of its own.
  s.SetBackgroundWidth(30);
  s.SetBackgroundHeight(20);
  EXPECT_EQ(s.BackgroundWidth(), 30);
  EXPECT_EQ(s.BackgroundHeight(), 20);
  EXPECT_EQ(bg.GetMaskImage()->Width(), 30);
  EXPECT_EQ(bg.GetMaskImage()->Height(), 20);

  // The length is given because the second byte is zero; without it the mask would be one byte
  // long.
  s.SetBackgroundMask(std::string("\xff\x00", 2));
  EXPECT_EQ(bg.GetMaskImage()->ImageType(), pitMask);
  EXPECT_EQ(s.BackgroundMask(), std::string("\xff\x00", 2));
  EXPECT_FALSE(s.InvertMask());
  s.SetInvertMask(true);
  EXPECT_EQ(bg.GetMaskImage()->ImageType(), pitMaskInverted);
  // Setting mask data makes a fresh mask a plain one but must not undo an inversion chosen
  // earlier, so the two setters may be called in either order.
  s.SetBackgroundMask("\x0f");  // new data keeps the inverted kind
  EXPECT_TRUE(s.InvertMask());
  s.SetInvertMask(false);
  EXPECT_EQ(bg.GetMaskImage()->ImageType(), pitMask);

  CPDFSignature empty;
  empty.SetInvertMask(true);  // also without data
  EXPECT_TRUE(empty.InvertMask());
  empty.SetBackgroundMask("");
  EXPECT_TRUE(empty.InvertMask());
}

// ---- results ----

TEST(SignatureSettings, ChainResultsAsCallersSeeThem) {
  CPDFSignature s;
  // Several platform results share one reading: a storage error reads as invalid, 2, and a number
  // that is not known, such as 9, reads as not validated, 3. Callers therefore see just 0 to 3.
  const std::pair<int32_t, int32_t> results[] = {
      {CPDFSignature::kChainValid, 0},        {CPDFSignature::kChainSelfSigned, 1},  {CPDFSignature::kChainInvalid, 2},
      {CPDFSignature::kChainStorageError, 2}, {CPDFSignature::kChainUnvalidated, 3}, {9, 3}};
  for (const auto& [platform, reads] : results) {
    s.SetChainValidation(platform, 0);
    EXPECT_EQ(s.ChainValidationResult(), reads) << platform;
  }
  // Bits 0 to 14 keep their place, and bit 19 moves down to bit 15. An incoming bit 15 is dropped,
  // since it would otherwise look like the moved one. So (1 << 19) | 5 reads as 0x8000 + 5 =
  // 0x8005.
  const std::pair<uint32_t, int32_t> details[] = {
      {0x7FFF, 0x7FFF}, {1u << 19, 1 << 15}, {(1u << 15) | (1u << 16) | (1u << 31), 0}, {(1u << 19) | 5, 0x8005}};
  for (const auto& [reasons, reads] : details) {
    s.SetChainValidation(0, reasons);
    EXPECT_EQ(s.ChainValidationDetails(), reads) << reasons;
  }

  // Pieces are joined as they come, so the caller supplies the line ends.
  s.AppendValidationLog("line 1\n");
  s.AppendValidationLog("line 2\n");
  EXPECT_EQ(s.ValidationLog(), "line 1\nline 2\n");
  // Clears the log and puts both chain values back to what a new object reads, 3 and 0.
  s.ResetValidationResults();
  EXPECT_EQ(s.ValidationLog(), "");
  EXPECT_EQ(s.ChainValidationResult(), 3);
  EXPECT_EQ(s.ChainValidationDetails(), 0);
}

// ---- copying ----

TEST(SignatureSettings, CloneCopiesEverySettingAndTheResults) {
  // The values below differ from the defaults checked in the first test, because a setting that
  // Clone forgot would otherwise still compare equal. A new setting needs a call here and its
  // accessor in one of the three tables further down.
  CPDFSignature src;
  src.SetAuthorName("Author");
  src.SetLocation("Here");
  src.SetReason("Because");
  src.SetContactInfo("mail");
  src.SetSignatureName("Sig1");
  src.SetInvisible(true);
  src.SetEmptyField(true);
  src.SetAllowedChanges(2);
  // The zero byte in the middle shows that the data is carried by length and not cut at the first
  // zero.
  src.SetCustomData(std::string("a\0b", 3));
  src.SetClaimedSigningTime("2024-01-31 10:20:30.250");
  src.SetPage(2);
  src.SetShowOnAllPages(true);
  src.SetPagesToPlaceOn("first,last");
  src.SetFilterName("Custom.Filter");
  src.SetLevel(3);
  src.SetHashAlgorithm("SHA384");
  src.SetCertification(true);
  src.SetPolicyID("1.2.840.113549");
  src.SetPolicyHashAlgorithm("SHA1");
  src.SetPolicyHash("0A1B");
  src.SetHeader("H");
  src.SetSignerInfo("SI");
  src.SetAlgorithmInfo("AI");
  src.SetAutoText(false);
  src.SetAutoFontSize(false);
  src.SetAutoSize(false);
  src.SetAutoPos(false);
  src.SetAutoStretchBackground(false);
  src.SetWidth(200);
  src.SetHeight(100);
  src.SetOffsetX(-10);
  src.SetOffsetY(-20);
  src.SetRotate(180);
  src.SetPrint(false);
  src.SetLocked(false);
  src.SetNoZoom(true);
  src.SetNoRotate(true);
  src.SetNoView(true);
  src.SetReadOnly(true);
  src.SetToggleNoView(true);
  src.SetLockedContents(true);
  src.SetShowTimestamp(false);
  // Has more digits than a float can hold, so a copy that narrowed the value on its way could read
  // differently.
  src.SetTitleFontSize("11.123456789012");
  src.SetTimestampFontSize("3");
  src.SetSectionTitleFontSize("4");
  src.SetSectionTextFontSize("5.5");
  src.SetStretchX("50");
  src.SetStretchY("60");
  src.SetSignerCaption("By:");
  src.SetAlgorithmCaption("Key:");
  src.SetDateCaptionFormat("yyyy");
  src.SetCustomAppearance("q Q");
  src.SetHideDefaultText(true);
  src.SetCompressWidgetData(true);
  src.SetCustomBackgroundContentStream("0 g");
  src.SetShowVisualStatus(true);
  src.SetCustomVisualStatusMatrix("1 0 0 1 0 0");
  src.SetIgnoreExistingAppearance(true);
  src.SetBackgroundImageType(1);
  // Setting data moves the style from default to custom, and the next line then picks 1. The copy
  // has to end with that 1 although it receives the data too.
  src.SetBackgroundData("JPEG");
  src.SetBackgroundStyle(1);
  src.SetBackgroundWidth(8);
  src.SetBackgroundHeight(9);
  src.SetBackgroundMask("\x01");
  src.SetInvertMask(true);
  src.SetChainValidation(CPDFSignature::kChainSelfSigned, 1u << 19);
  src.AppendValidationLog("log");
  // The simple font name and the custom text are set so that the checks at the end can show they
  // are left out of the copy.
  src.SetSimpleFontName("Helvetica");
  src.NativeSignature()->WidgetProps()->CustomText()->Add(u"extra", 1, 2, 3);

  const std::unique_ptr<CPDFSignature> copy = src.Clone();
  const std::function<std::string(const CPDFSignature&)> texts[] = {&CPDFSignature::AuthorName,
                                                                    &CPDFSignature::Location,
                                                                    &CPDFSignature::Reason,
                                                                    &CPDFSignature::ContactInfo,
                                                                    &CPDFSignature::SignatureName,
                                                                    &CPDFSignature::ClaimedSigningTime,
                                                                    &CPDFSignature::PagesToPlaceOn,
                                                                    &CPDFSignature::FilterName,
                                                                    &CPDFSignature::HashAlgorithm,
                                                                    &CPDFSignature::PolicyID,
                                                                    &CPDFSignature::PolicyHashAlgorithm,
                                                                    &CPDFSignature::PolicyHash,
                                                                    &CPDFSignature::Header,
                                                                    &CPDFSignature::SignerInfo,
                                                                    &CPDFSignature::AlgorithmInfo,
                                                                    &CPDFSignature::TitleFontSize,
                                                                    &CPDFSignature::TimestampFontSize,
                                                                    &CPDFSignature::SectionTitleFontSize,
                                                                    &CPDFSignature::SectionTextFontSize,
                                                                    &CPDFSignature::StretchX,
                                                                    &CPDFSignature::StretchY,
                                                                    &CPDFSignature::SignerCaption,
                                                                    &CPDFSignature::AlgorithmCaption,
                                                                    &CPDFSignature::DateCaptionFormat,
                                                                    &CPDFSignature::CustomAppearance,
                                                                    &CPDFSignature::CustomBackgroundContentStream,
                                                                    &CPDFSignature::CustomVisualStatusMatrix,
                                                                    &CPDFSignature::BackgroundData,
                                                                    &CPDFSignature::BackgroundMask,
                                                                    &CPDFSignature::CustomData,
                                                                    &CPDFSignature::ValidationLog};
  // Each accessor is called on both objects, and a mismatch reports its zero-based position in the
  // table: "text 5" is ClaimedSigningTime.
  for (size_t i = 0; i < std::size(texts); ++i) EXPECT_EQ(texts[i](*copy), texts[i](src)) << "text " << i;
  const std::function<int32_t(const CPDFSignature&)> numbers[] = {&CPDFSignature::AllowedChanges,
                                                                  &CPDFSignature::Page,
                                                                  &CPDFSignature::Level,
                                                                  &CPDFSignature::Width,
                                                                  &CPDFSignature::Height,
                                                                  &CPDFSignature::OffsetX,
                                                                  &CPDFSignature::OffsetY,
                                                                  &CPDFSignature::Rotate,
                                                                  &CPDFSignature::BackgroundStyle,
                                                                  &CPDFSignature::BackgroundImageType,
                                                                  &CPDFSignature::BackgroundWidth,
                                                                  &CPDFSignature::BackgroundHeight,
                                                                  &CPDFSignature::ChainValidationResult,
                                                                  &CPDFSignature::ChainValidationDetails};
  for (size_t i = 0; i < std::size(numbers); ++i) EXPECT_EQ(numbers[i](*copy), numbers[i](src)) << "number " << i;
  const std::function<bool(const CPDFSignature&)> flags[] = {&CPDFSignature::Invisible,
                                                             &CPDFSignature::EmptyField,
                                                             &CPDFSignature::ShowOnAllPages,
                                                             &CPDFSignature::Certification,
                                                             &CPDFSignature::AutoText,
                                                             &CPDFSignature::AutoFontSize,
                                                             &CPDFSignature::AutoSize,
                                                             &CPDFSignature::AutoPos,
                                                             &CPDFSignature::AutoStretchBackground,
                                                             &CPDFSignature::Print,
                                                             &CPDFSignature::Locked,
                                                             &CPDFSignature::NoZoom,
                                                             &CPDFSignature::NoRotate,
                                                             &CPDFSignature::NoView,
                                                             &CPDFSignature::ReadOnly,
                                                             &CPDFSignature::ToggleNoView,
                                                             &CPDFSignature::LockedContents,
                                                             &CPDFSignature::ShowTimestamp,
                                                             &CPDFSignature::HideDefaultText,
                                                             &CPDFSignature::CompressWidgetData,
                                                             &CPDFSignature::ShowVisualStatus,
                                                             &CPDFSignature::IgnoreExistingAppearance,
                                                             &CPDFSignature::InvertMask};
  for (size_t i = 0; i < std::size(flags); ++i) EXPECT_EQ(flags[i](*copy), flags[i](src)) << "flag " << i;
  // Compares the stored number itself, because the text form checked above shows milliseconds at
  // the finest.
  EXPECT_EQ(copy->NativeSignature()->SigningTime, src.NativeSignature()->SigningTime);

  // Not settings of the copy: the simple font and the custom texts.
  EXPECT_EQ(copy->SimpleFontName(), "");
  EXPECT_EQ(copy->NativeSignature()->WidgetProps()->CustomText()->Count(), 0);
  // The copy owns a native signature of its own, so later changes to one object do not reach the
  // other.
  EXPECT_NE(copy->NativeSignature(), src.NativeSignature());
}

TEST(SignatureSettings, AssignEndsWithTheSourcesStyleAndMaskKind) {
  CPDFSignature src;
  src.SetRotate(270);
  src.SetBackgroundStyle(2);  // custom without data
  src.SetInvertMask(true);    // inverted without mask data
  CPDFSignature dst;
  // With "old" data the target's style is custom. Copying the source's empty data would switch it
  // to default, so Assign has to apply the source's style after the data to end at 2.
  dst.SetBackgroundData("old");
  dst.Assign(src);
  EXPECT_EQ(dst.Rotate(), 270);
  EXPECT_EQ(dst.BackgroundStyle(), 2);
  EXPECT_EQ(dst.BackgroundData(), "");
  EXPECT_TRUE(dst.InvertMask());

  // And a source whose data would switch the style reads its own style after the copy.
  CPDFSignature withData;
  // The opposite case: the source has data but its style was set back to default. Copying the data
  // alone would make the clone custom.
  withData.SetBackgroundData("JPEG");
  withData.SetBackgroundStyle(0);
  EXPECT_EQ(withData.Clone()->BackgroundStyle(), 0);
}

TEST(SignatureSettings, AssignFromAnotherClassFails) {
  CPDFSignature s;
  s.SetAuthorName("kept");
  // Assign accepts this type when compiling, so the mismatch is found at run time. The error comes
  // before any setting is changed, as the author name shows.
  CPDFPermissions other;
  EXPECT_EQ(ErrorOf([&] { s.Assign(other); }), CoreError("Invalid object type", 0));
  EXPECT_EQ(s.AuthorName(), "kept");
}

// ---- into a signature of a document ----

class SignatureSettingsOnDocument : public ::testing::Test {
 protected:
  // A new signature of a 3-page document (each page 612 x 792), page 0 marked.
  TElPDFSignature& NewSignature(int pages = 3) {
    // Fills the fixture's document and adds one signature. AddSignature returns an index, and the
    // reference obtained through it is into doc, so it must not be used after doc is gone.
    testing::BuildDocument(doc, pages);
    return *doc.Signatures(doc.AddSignature());
  }
  // GoogleTest creates a new fixture object for each test, so no test sees another's pages or
  // signatures.
  TElPDFDocument doc;
};

TEST_F(SignatureSettingsOnDocument, PageListRules) {
  struct Case {
    const char* list;
    int32_t page;
    std::vector<int32_t> marked;
  };
  // "first" and "last" stand for pages 0 and 2 here, in any letter case. A list with a usable page
  // replaces the mark of Page: "Last,FIRST" with Page 1 marks 0 and 2, not 1. Ranges are cut to
  // the document, so "-1-1", meaning -1 to 1, marks 0 and 1. A list of commas and blanks counts as
  // empty.
  const Case cases[] = {
      {"ALL", 0, {0, 1, 2}},
      {"first,last", 0, {0, 2}},
      {"Last,FIRST", 1, {0, 2}},
      {"1-2", 0, {1, 2}},
      {" 2 , 0 ", 0, {0, 2}},
      {"1 - 1", 0, {1}},
      {"0-2000000000", 1, {0, 1, 2}},
      {"-1-1", 2, {0, 1}},
      {"5", 1, {0}},  // nothing inside the document: page 0, not Page
      {"-3", 2, {0}},
      {"", 0, {0}},
      {"", 2, {2}},  // an empty list keeps Page
      {",, ,", 1, {1}},
      {"", -1, {0}},  // no mark at all: page 0
  };
  for (const auto& c : cases) {
    // Each case gets its own document, because marks left by one list could hide a wrong result of
    // the next.
    TElPDFDocument d;
    testing::BuildDocument(d, 3);
    TElPDFSignature& dest = *d.Signatures(d.AddSignature());
    CPDFSignature s;
    s.SetPage(c.page);
    s.SetPagesToPlaceOn(c.list);
    EXPECT_EQ(ErrorOf([&] { s.AssignToSignature(dest, d); }), kNoError) << c.list;
    EXPECT_EQ(MarkedPages(dest), c.marked) << '"' << c.list << "\" page " << c.page;
  }
}

TEST_F(SignatureSettingsOnDocument, ShowOnAllPagesWinsOverTheList) {
  TElPDFSignature& dest = NewSignature();
  CPDFSignature s;
  s.SetShowOnAllPages(true);
  // This list is an error when it is read, as the next test shows. The call below is not wrapped
  // in ErrorOf, so reading the list would end this test with an exception.
  s.SetPagesToPlaceOn("1-x");  // not even read
  s.AssignToSignature(dest, doc);
  EXPECT_EQ(MarkedPages(dest), (std::vector<int32_t>{0, 1, 2}));
}

TEST_F(SignatureSettingsOnDocument, BadPageListsAndPages) {
  struct Case {
    int32_t page;
    const char* list;
    TError error;
  };
  // Text that cannot be read is an error, unlike a readable page outside the document, which is
  // ignored. "99999999999" fails because it does not fit a 32-bit integer, whereas 2000000000 does
  // and is merely cut. A range that runs backwards fails as well. The message quotes the whole
  // list, not just the faulty entry.
  const Case cases[] = {
      {0, "1-x", CoreError("Invalid integer range: 1-x", 0)},
      {0, "2-1", CoreError("Invalid integer range: 2-1", 0)},
      {0, "0,two", CoreError("Invalid integer range: 0,two", 0)},
      {0, "1-", CoreError("Invalid integer range: 1-", 0)},
      {0, "99999999999", CoreError("Invalid integer range: 99999999999", 0)},
      // The message shows the list after "first" and "last" were replaced.
      {0, "Last-First", CoreError("Invalid integer range: 2-0", 0)},
      // The page is applied before any list is read.
      {7, "1-x", TError{SB_PDF_ERROR_INDEX_OUT_OF_BOUNDS, "Index out of bounds (7)", "EElPDFError"}},
  };
  for (const auto& c : cases) {
    TElPDFDocument d;
    testing::BuildDocument(d, 3);
    TElPDFSignature& dest = *d.Signatures(d.AddSignature());
    CPDFSignature s;
    s.SetPage(c.page);
    s.SetPagesToPlaceOn(c.list);
    EXPECT_EQ(ErrorOf([&] { s.AssignToSignature(dest, d); }), c.error) << c.list;
    // The words "first" and "last" are replaced in a working copy, so the setting still holds the
    // list as it was typed, even after a failure.
    EXPECT_EQ(s.PagesToPlaceOn(), c.list);
  }
}

TEST_F(SignatureSettingsOnDocument, NegativeOffsetsCountFromPageZerosFarEdges) {
  TElPDFSignature& dest = NewSignature();
  CPDFSignature s;
  s.SetOffsetX(-150);
  s.SetOffsetY(-100);
  s.AssignToSignature(dest, doc);
  // The page is 612 wide and 792 high, so -150 becomes 612 - 150 = 462 and -100 becomes 792 - 100
  // = 692.
  EXPECT_EQ(dest.WidgetProps()->OffsetX, 462);
  EXPECT_EQ(dest.WidgetProps()->OffsetY, 692);
  EXPECT_EQ(s.OffsetX(), -150);  // the settings stay as they were

  // Zero is not negative and means the near edge; it must not turn into 612.
  s.SetOffsetX(0);
  s.SetOffsetY(25);
  s.AssignToSignature(dest, doc);
  EXPECT_EQ(dest.WidgetProps()->OffsetX, 0);
  EXPECT_EQ(dest.WidgetProps()->OffsetY, 25);

  // Without page information the magnitude is taken.
  doc.ClearPageInfos();
  s.SetOffsetX(-150);
  // The magnitude of INT32_MIN is 2147483648, one more than an int32_t can hold, so the result
  // stops at INT32_MAX instead of overflowing.
  s.SetOffsetY(INT32_MIN);
  s.AssignToSignature(dest, doc);
  EXPECT_EQ(dest.WidgetProps()->OffsetX, 150);
  EXPECT_EQ(dest.WidgetProps()->OffsetY, INT32_MAX);
}

TEST_F(SignatureSettingsOnDocument, SettingsLandInTheSignature) {
  TElPDFSignature& dest = NewSignature();
  // Set beforehand to a type that the settings do not produce, so the test can tell "left alone"
  // from "set to some default".
  dest.SignatureType = stUsageRights;
  CPDFSignature s;
  s.SetAuthorName("Author");
  s.SetReason("Reason");
  s.SetLocation("Location");
  s.SetContactInfo("Contact");
  s.SetSignatureName("Sig");
  s.SetInvisible(true);
  s.SetEmptyField(true);
  s.SetAllowedChanges(1);
  s.SetCustomData("custom");
  s.SetClaimedSigningTime("2024-01-31 10:20:30");
  // The new signature starts with page 0 marked. Page 1 has to replace that mark, not join it.
  s.SetPage(1);
  s.SetHeader("Header");
  s.SetWidth(120);
  s.SetNoZoom(true);
  s.SetTitleFontSize("10");
  s.SetStretchX("33");
  s.SetRotate(90);
  s.SetSignerCaption("By:");
  s.SetCustomAppearance("q Q");
  s.SetBackgroundImageType(1);
  s.SetBackgroundData("JPEG");
  s.SetBackgroundWidth(4);
  s.SetBackgroundHeight(5);
  s.SetBackgroundMask("\x80");
  s.SetInvertMask(true);
  s.SetSimpleFontName("Helvetica");
  s.NativeSignature()->WidgetProps()->CustomText()->Add(u"extra", 1, 2, 3);
  s.AssignToSignature(dest, doc);

  EXPECT_EQ(dest.AuthorName, u"Author");
  EXPECT_EQ(dest.Reason, u"Reason");
  EXPECT_EQ(dest.Location, u"Location");
  EXPECT_EQ(dest.ContactInfo, u"Contact");
  EXPECT_EQ(dest.SignatureName, u"Sig");
  EXPECT_TRUE(dest.Invisible);
  EXPECT_TRUE(dest.EmptyField);
  EXPECT_EQ(dest.AllowedChanges, TSBPDFSignatureAllowedChanges{sacFillInForms});
  EXPECT_EQ(dest.CustomData, "custom");
  EXPECT_EQ(dest.SigningTime, s.NativeSignature()->SigningTime);
  EXPECT_EQ(dest.SignatureType, stUsageRights);  // left as the document set it
  EXPECT_EQ(MarkedPages(dest), std::vector<int32_t>{1});

  // A reference into the signature, not a snapshot, so the font count at the end of the test is
  // read after the second assignment.
  const TElPDFSignatureWidgetProps& w = *dest.WidgetProps();
  EXPECT_EQ(w.Header, u"Header");
  EXPECT_EQ(w.Width, 120);
  EXPECT_TRUE(w.NoZoom);
  EXPECT_EQ(w.TitleFontSize, 10);
  EXPECT_EQ(w.StretchX, 33);
  EXPECT_EQ(w.Rotate(), 90);
  EXPECT_EQ(w.SignerCaption, u"By:");
  EXPECT_EQ(w.CustomAppearance, "q Q");
  EXPECT_EQ(w.BackgroundStyle, pbsCustom);
  EXPECT_EQ(w.Background()->ImageType(), pitJPEG);
  EXPECT_EQ(w.Background()->Data(), "JPEG");
  EXPECT_EQ(w.Background()->Width(), 4);
  EXPECT_EQ(w.Background()->Height(), 5);
  // Asserted rather than expected because the mask checks that follow mean nothing without mask
  // data. The two count checks below also guard the access to element 0.
  ASSERT_TRUE(w.Background()->HasMaskData());
  EXPECT_EQ(w.Background()->GetMaskImage()->Data(), "\x80");
  EXPECT_EQ(w.Background()->GetMaskImage()->ImageType(), pitMaskInverted);
  // The test gave a width for the background alone; the mask took it over.
  EXPECT_EQ(w.Background()->GetMaskImage()->Width(), 4);
  ASSERT_EQ(w.CustomText()->Count(), 1);
  EXPECT_EQ(w.CustomText()->TextData(0)->Text, u"extra");
  // The signature gets its own text object, so the two can be changed and destroyed separately.
  EXPECT_NE(w.CustomText()->TextData(0), s.NativeSignature()->WidgetProps()->CustomText()->TextData(0));
  ASSERT_EQ(w.FontCount(), 1);
  EXPECT_EQ(w.Fonts(0)->BaseFont, u"Helvetica");
  EXPECT_NE(dynamic_cast<TElPDFSimpleFont*>(w.Fonts(0)), nullptr);
  EXPECT_TRUE(w.AutoAdjustEncoding);

  // Certification makes it a certification signature.
  s.SetCertification(true);
  s.SetSimpleFontName("");
  s.AssignToSignature(dest, doc);
  EXPECT_EQ(dest.SignatureType, stMDP);
  EXPECT_EQ(w.FontCount(), 1);  // no font without a name
}

TEST_F(SignatureSettingsOnDocument, MaskWithoutDataIsNotWritten) {
  TElPDFSignature& dest = NewSignature();
  CPDFSignature s;
  s.SetInvertMask(true);
  s.SetBackgroundWidth(4);
  s.AssignToSignature(dest, doc);
  EXPECT_FALSE(dest.WidgetProps()->Background()->HasMaskData());
  // The target's mask still has the type of an untouched image, so neither the inverted kind nor
  // the size led to a mask being written.
  EXPECT_EQ(dest.WidgetProps()->Background()->GetMaskImage()->ImageType(), pitJPEG2000);
}

// ---- read back from a signature ----

TEST_F(SignatureSettingsOnDocument, AssignSignatureReadsPagesAndSettings) {
  testing::BuildDocument(doc, 5);
  // Built on the document but not added to its list of signatures; reading settings from it works
  // all the same. It starts with page 0 marked, which is why marking page 2 below gives "0,2".
  TElPDFSignature source(&doc);
  source.AuthorName = u"Reader";
  source.SignatureType = stMDP;
  source.AllowedChanges = TSBPDFSignatureAllowedChanges{sacComment};
  source.SigningTime = 45322.5;
  // Reading back does not reverse the edge calculation of AssignToSignature: a negative offset is
  // taken over unchanged, where writing it would have made it positive.
  source.WidgetProps()->OffsetX = -40;  // read as it stands
  source.WidgetProps()->SetRotate(180);
  source.WidgetProps()->TitleFontSize = 9.5;
  source.WidgetProps()->SetPagesToPlaceOn(2, true);

  CPDFSignature s;
  // The font name and the page list are filled with values that have to disappear. AssignSignature
  // replaces the settings and does not merge them with earlier ones.
  s.SetSimpleFontName("Courier");
  s.SetPagesToPlaceOn("all");
  s.AssignSignature(source);
  EXPECT_EQ(s.PagesToPlaceOn(), "0,2");
  EXPECT_EQ(s.Page(), 0);
  EXPECT_FALSE(s.ShowOnAllPages());
  EXPECT_EQ(s.AuthorName(), "Reader");
  EXPECT_TRUE(s.Certification());
  EXPECT_EQ(s.AllowedChanges(), 2);
  // 45322 days after 1899-12-30 is 31 January 2024, and the half day makes it noon.
  EXPECT_EQ(s.ClaimedSigningTime(), "2024-01-31 12:00:00");
  EXPECT_EQ(s.OffsetX(), -40);
  EXPECT_EQ(s.Rotate(), 180);
  EXPECT_EQ(s.TitleFontSize(), "9.5");
  EXPECT_EQ(s.SimpleFontName(), "");
  EXPECT_EQ(s.CoverageEndsAt(), 0);  // a signature with no byte ranges covers nothing
  EXPECT_EQ(s.SignatureContents(), "");

  // With the flag on, the pages are described by ShowOnAllPages alone and the list reads empty,
  // not "0,1,2,3,4".
  source.WidgetProps()->SetShowOnAllPages(true);
  s.AssignSignature(source);
  EXPECT_EQ(s.PagesToPlaceOn(), "");
  EXPECT_TRUE(s.ShowOnAllPages());

  source.WidgetProps()->SetShowOnAllPages(false);
  // Page -1 removes the marks, so the list reads empty with ShowOnAllPages off as well. Page
  // reports -1 to tell this state from page 0.
  source.SetPage(-1);
  source.SignatureType = stDocument;
  s.AssignSignature(source);
  EXPECT_EQ(s.Page(), -1);
  EXPECT_EQ(s.PagesToPlaceOn(), "");
  // Certification follows the signature type on each reading, so the true value from the earlier
  // stMDP source does not linger.
  EXPECT_FALSE(s.Certification());
}

}  // namespace
}  // namespace tessolde
