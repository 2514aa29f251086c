/*
 * Gives the PDF layer its error codes, fixed message texts and exception classes. Code that fails
 * picks a code and a text, fills any placeholder through FormatMessage, and throws one of the
 * classes below. Layers on the way up may catch the error by reference, record a place with
 * AddContext and rethrow it; DescribeError finally renders message, places and inner causes. Code
 * and text are chosen separately at the throw, so nothing here ties a constant to the message of
 * similar name.
 */
#pragma once
// Error classes and codes of the PDF file layer.

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "platform/errors.h"

namespace tessolde {

// Every code in this header is an offset from this base, directly or through the two sub-bases
// below. SB_PDF_ERROR_INVALID_PASSWORD, for instance, is 0xB0000 + 0x100 + 0x27 = 0xB0127.
constexpr int32_t SB_PDF_ERROR_BASE = 0xB0000;

// Several constants share a value; the message tells them apart.
constexpr int32_t SB_PDF_ERROR_INTERNAL_ERROR = SB_PDF_ERROR_BASE + 0x01;
// Equal to the internal error code, 0xB0001. One switch cannot list both as cases, since duplicate
// labels do not compile.
constexpr int32_t SB_PDF_ERROR_CLONE_OBJECT_FAILED = SB_PDF_ERROR_BASE + 0x01;
constexpr int32_t SB_PDF_ERROR_NOT_IMPLEMENTED = SB_PDF_ERROR_BASE + 0x02;
// Also 0xB0002, so a handler that tests for unimplemented features by code alone catches damaged
// stream data too.
constexpr int32_t SB_PDF_ERROR_INVALID_STREAM_DATA = SB_PDF_ERROR_BASE + 0x02;
constexpr int32_t SB_PDF_ERROR_INDEX_OUT_OF_BOUNDS = SB_PDF_ERROR_BASE + 0x03;
// Shares 0xB0003 with the index error that CheckedItem throws.
constexpr int32_t SB_PDF_ERROR_INVALID_STREAM_DICTIONARY = SB_PDF_ERROR_BASE + 0x03;
constexpr int32_t SB_PDF_ERROR_INVALID_PARAMATER = SB_PDF_ERROR_BASE + 0x04;
// 0xB0004 as well: a wrong argument and a broken reference look alike by number.
constexpr int32_t SB_PDF_ERROR_INVALID_REFERENCE = SB_PDF_ERROR_BASE + 0x04;
constexpr int32_t SB_PDF_ERROR_INTERRUPTED_BY_USER = SB_PDF_ERROR_BASE + 0x05;
// Shares 0xB0005 with the user's interruption, so code that treats cancelling as harmless cannot
// go by this number alone.
constexpr int32_t SB_PDF_ERROR_INVALID_REFERENCE_TABLE = SB_PDF_ERROR_BASE + 0x05;
constexpr int32_t SB_PDF_ERROR_SILENT_ERROR = SB_PDF_ERROR_BASE + 0x06;
// Shares 0xB0006 with the silent error; the class EElPDFSilentError is what sets that one apart.
constexpr int32_t SB_PDF_ERROR_INVALID_INDIRECT_OBJECT = SB_PDF_ERROR_BASE + 0x06;
// From here to 0x1F each offset has one constant, so the code alone identifies the error.
constexpr int32_t SB_PDF_ERROR_INVALID_OBJECT_STREAM = SB_PDF_ERROR_BASE + 0x07;
constexpr int32_t SB_PDF_ERROR_INVALID_OBJECT_OR_GENERATION_NUMBER = SB_PDF_ERROR_BASE + 0x08;
constexpr int32_t SB_PDF_ERROR_INVALID_ROOT_OBJECT_LIST_ITEM_TYPE = SB_PDF_ERROR_BASE + 0x09;
constexpr int32_t SB_PDF_ERROR_INVALID_CROSS_REFERENCE_STREAM = SB_PDF_ERROR_BASE + 0x0A;
constexpr int32_t SB_PDF_ERROR_INVALID_CROSS_REFERENCE_STREAM_DATA = SB_PDF_ERROR_BASE + 0x0B;
constexpr int32_t SB_PDF_ERROR_INDIRECT_OBJECT_EXPECTED = SB_PDF_ERROR_BASE + 0x0C;
constexpr int32_t SB_PDF_ERROR_BAD_OBJECT = SB_PDF_ERROR_BASE + 0x0D;
constexpr int32_t SB_PDF_ERROR_BAD_TRAILER = SB_PDF_ERROR_BASE + 0x0E;
constexpr int32_t SB_PDF_ERROR_UNEXPECTED_EOF = SB_PDF_ERROR_BASE + 0x0F;
constexpr int32_t SB_PDF_ERROR_UNEXPECTED_CHARACTER = SB_PDF_ERROR_BASE + 0x10;
constexpr int32_t SB_PDF_ERROR_ILLEGAL_STRING = SB_PDF_ERROR_BASE + 0x11;
constexpr int32_t SB_PDF_ERROR_ILLEGAL_STREAM_DICTIONARY = SB_PDF_ERROR_BASE + 0x12;
constexpr int32_t SB_PDF_ERROR_UNSUPPORTED_VERSION = SB_PDF_ERROR_BASE + 0x13;
constexpr int32_t SB_PDF_ERROR_BAD_CROSS_REFERENCE_ENTRY = SB_PDF_ERROR_BASE + 0x14;
constexpr int32_t SB_PDF_ERROR_CYCLE_CROSS_REFERENCE = SB_PDF_ERROR_BASE + 0x15;
constexpr int32_t SB_PDF_ERROR_XREF_TABLE_ERROR_INDIRECT_EXPECTED = SB_PDF_ERROR_BASE + 0x16;
constexpr int32_t SB_PDF_ERROR_UNSUPPORTED_CROSS_REFERENCE_FIELD_SIZE = SB_PDF_ERROR_BASE + 0x17;
constexpr int32_t SB_PDF_ERROR_UNSUPPORTED_ENCODING_FILTER = SB_PDF_ERROR_BASE + 0x18;
constexpr int32_t SB_PDF_ERROR_CROSS_REFERENCE_STREAM_INVALID_INDEX = SB_PDF_ERROR_BASE + 0x19;
constexpr int32_t SB_PDF_ERROR_CROSS_REFERENCE_STREAM_INVALID_W_ENTRY = SB_PDF_ERROR_BASE + 0x1A;
constexpr int32_t SB_PDF_ERROR_OBJECT_ALREADY_EXISTS = SB_PDF_ERROR_BASE + 0x1B;
constexpr int32_t SB_PDF_ERROR_DECOMPRESSION_FAILED = SB_PDF_ERROR_BASE + 0x1C;
constexpr int32_t SB_PDF_ERROR_INVALID_PNG_DATA = SB_PDF_ERROR_BASE + 0x1D;
constexpr int32_t SB_PDF_ERROR_UNSUPPORTED_PNG_PREDICTOR = SB_PDF_ERROR_BASE + 0x1E;
constexpr int32_t SB_PDF_ERROR_UNSUPPORTED_PREDICTOR_ALGORITHM = SB_PDF_ERROR_BASE + 0x1F;

// Offsets above this sub-base run from 0xB0101 to 0xB013B. The plain offsets stop at 0x5A, well
// below 0x100, so the ranges do not meet; new plain codes must stay under 0x100 to keep it so.
constexpr int32_t SB_PDF_ERROR_SECURITY_BASE = SB_PDF_ERROR_BASE + 0x100;
// The security offsets have to stay under 0x100 for the same reason: 0x100 + 0x100 would already
// be this base.
constexpr int32_t SB_PDF_ERROR_PADES_BASE = SB_PDF_ERROR_BASE + 0x200;

// Document and signature records.
constexpr int32_t SB_PDF_ERROR_NO_DOCUMENT = SB_PDF_ERROR_BASE + 0x46;
constexpr int32_t SB_PDF_ERROR_DOCUMENT_NOT_OPENED = SB_PDF_ERROR_BASE + 0x47;
// The jump from 0x47 to 0x4B leaves room for three codes listed further down, under writing.
// Constants are grouped by subject, not by value, so look through the whole list before giving out
// a number.
constexpr int32_t SB_PDF_ERROR_INVALID_LINEARIZATION_DICTIONARY = SB_PDF_ERROR_BASE + 0x4B;
constexpr int32_t SB_PDF_ERROR_INVALID_DOCUMENT_ID = SB_PDF_ERROR_BASE + 0x4C;
constexpr int32_t SB_PDF_ERROR_BAD_DOCUMENT_CATALOG = SB_PDF_ERROR_BASE + 0x4D;
constexpr int32_t SB_PDF_ERROR_BAD_INFORMATION_DICTIONARY = SB_PDF_ERROR_BASE + 0x4E;
constexpr int32_t SB_PDF_ERROR_INVALID_PAGE_TREE = SB_PDF_ERROR_BASE + 0x4F;
constexpr int32_t SB_PDF_ERROR_INVALID_REQUIREMENTS_DICTIONARY = SB_PDF_ERROR_BASE + 0x50;
constexpr int32_t SB_PDF_ERROR_INVALID_NAME_TREE = SB_PDF_ERROR_BASE + 0x51;
constexpr int32_t SB_PDF_ERROR_INVALID_DOCUMENT = SB_PDF_ERROR_BASE + 0x52;
constexpr int32_t SB_PDF_ERROR_CANNOT_MODIFY_VERSION = SB_PDF_ERROR_BASE + 0x53;
// Sits between the image codes 0x57 and 0x59 by value, though it concerns references.
constexpr int32_t SB_PDF_ERROR_REFERENCE_CYCLE = SB_PDF_ERROR_BASE + 0x58;
// Images written into a document.
constexpr int32_t SB_PDF_ERROR_UNSUPPORTED_IMAGE_TYPE = SB_PDF_ERROR_BASE + 0x55;
constexpr int32_t SB_PDF_ERROR_UNSUPPORTED_MASK_IMAGE_TYPE = SB_PDF_ERROR_BASE + 0x56;
constexpr int32_t SB_PDF_ERROR_UNSUPPORTED_COLOR_SPACE_TYPE = SB_PDF_ERROR_BASE + 0x57;
// Skips 0x58, which the reference cycle code above holds.
constexpr int32_t SB_PDF_ERROR_INVALID_IMAGE_SIZE = SB_PDF_ERROR_BASE + 0x59;
constexpr int32_t SB_PDF_ERROR_INVALID_IMAGE_DATA = SB_PDF_ERROR_BASE + 0x5A;
constexpr int32_t SB_PDF_ERROR_NO_SECURITY_HANDLER = SB_PDF_ERROR_SECURITY_BASE + 0x04;
// A plain offset filling the gap between 0x53 and 0x55, unlike its neighbours on either side,
// which count from the security base.
constexpr int32_t SB_PDF_ERROR_CANNOT_CHANGE_DECRYPTION_MODE = SB_PDF_ERROR_BASE + 0x54;

// Security handlers, their registry and decryption.
constexpr int32_t SB_PDF_ERROR_SECURITY_HANDLER_ALREADY_REGISTERED = SB_PDF_ERROR_SECURITY_BASE + 0x01;
constexpr int32_t SB_PDF_ERROR_SECURITY_HANDLER_NOT_FOUND = SB_PDF_ERROR_SECURITY_BASE + 0x02;
constexpr int32_t SB_PDF_ERROR_SECURITY_HANDLER_NOT_ATTACHED = SB_PDF_ERROR_SECURITY_BASE + 0x03;
constexpr int32_t SB_PDF_ERROR_UNSUPPORTED_ENCRYPTION_ALGORITHM = SB_PDF_ERROR_SECURITY_BASE + 0x07;
constexpr int32_t SB_PDF_ERROR_DOCUMENT_NOT_ENCRYPTED = SB_PDF_ERROR_SECURITY_BASE + 0x0E;
constexpr int32_t SB_PDF_ERROR_CANT_DECRYPT_OBJECT = SB_PDF_ERROR_SECURITY_BASE + 0x20;
constexpr int32_t SB_PDF_ERROR_INVALID_SECURITY_HANDLER_INFORMATION = SB_PDF_ERROR_SECURITY_BASE + 0x23;
constexpr int32_t SB_PDF_ERROR_INVALID_ENCRYPTED_DATA = SB_PDF_ERROR_SECURITY_BASE + 0x24;
constexpr int32_t SB_PDF_ERROR_INVALID_BLOCK_CIPHER_PADDING = SB_PDF_ERROR_SECURITY_BASE + 0x25;
constexpr int32_t SB_PDF_ERROR_INVALID_PASSWORD = SB_PDF_ERROR_SECURITY_BASE + 0x27;
constexpr int32_t SB_PDF_ERROR_INVALID_PASSWORD_INFO = SB_PDF_ERROR_SECURITY_BASE + 0x28;
constexpr int32_t SB_PDF_ERROR_OBJECT_NOT_ENCRYPTED = SB_PDF_ERROR_SECURITY_BASE + 0x29;
constexpr int32_t SB_PDF_ERROR_UNEXPECTED_CIPHER_INFO = SB_PDF_ERROR_SECURITY_BASE + 0x2A;
constexpr int32_t SB_PDF_ERROR_PERMISSIONS_VERIFICATION_FAILED = SB_PDF_ERROR_SECURITY_BASE + 0x2B;
constexpr int32_t SB_PDF_ERROR_UNSUPPORTED_PASSWORD_HANDLER_REVISION = SB_PDF_ERROR_SECURITY_BASE + 0x2C;
// Signature readers and new signature entries.
constexpr int32_t SB_PDF_ERROR_CANNOT_SIGN_ENCRYPTED = SB_PDF_ERROR_SECURITY_BASE + 0x11;
constexpr int32_t SB_PDF_ERROR_INVALID_DECRYPTION_MODE_FOR_SIGNING = SB_PDF_ERROR_SECURITY_BASE + 0x16;
constexpr int32_t SB_PDF_ERROR_CANNOT_ADD_MORE_THAN_ONE_SIGNATURE = SB_PDF_ERROR_SECURITY_BASE + 0x21;
constexpr int32_t SB_PDF_ERROR_INVALID_SIGNATURE_INFORMATION = SB_PDF_ERROR_SECURITY_BASE + 0x22;
// Drops back to 0x0B: the values in this group follow no order.
constexpr int32_t SB_PDF_ERROR_INVALID_SIGNATURE_CONTENTS = SB_PDF_ERROR_SECURITY_BASE + 0x0B;
constexpr int32_t SB_PDF_ERROR_INVALID_SIGNATURE_BYTE_RANGE = SB_PDF_ERROR_SECURITY_BASE + 0x0C;
constexpr int32_t SB_PDF_ERROR_BYTE_RANGE_NOT_WHOLE_DOCUMENT = SB_PDF_ERROR_SECURITY_BASE + 0x0D;
constexpr int32_t SB_PDF_ERROR_CANNOT_UPDATE_ENCRYPTED = SB_PDF_ERROR_SECURITY_BASE + 0x13;
constexpr int32_t SB_PDF_ERROR_MODIFIED_AFTER_UPDATE = SB_PDF_ERROR_SECURITY_BASE + 0x17;
constexpr int32_t SB_PDF_ERROR_NO_ENOUGH_SPACE_FOR_TIMESTAMP = SB_PDF_ERROR_SECURITY_BASE + 0x19;
// Writing documents and signatures.
constexpr int32_t SB_PDF_ERROR_UNSUPPORTED_DOCUMENT_FORMAT = SB_PDF_ERROR_BASE + 0x48;
// With the constants just before and after it, this fills 0x48 to 0x4A, the gap left among the
// document codes.
constexpr int32_t SB_PDF_ERROR_INVALID_ACRO_FORM_ENTRY = SB_PDF_ERROR_BASE + 0x49;
constexpr int32_t SB_PDF_ERROR_INVALID_ROOT_ENTRY = SB_PDF_ERROR_BASE + 0x4A;
// Switches from plain offsets to security ones inside the same group, so a range test on the code
// does not tell reading from writing.
constexpr int32_t SB_PDF_ERROR_NO_SIGNATURE_HANDLER = SB_PDF_ERROR_SECURITY_BASE + 0x05;
constexpr int32_t SB_PDF_ERROR_UNSUPPORTED_DIGEST_ALGORITHM = SB_PDF_ERROR_SECURITY_BASE + 0x06;
constexpr int32_t SB_PDF_ERROR_INVALID_SECURTIY_HANDLER = SB_PDF_ERROR_SECURITY_BASE + 0x0A;
constexpr int32_t SB_PDF_ERROR_INVALID_DECRYPTION_MODE = SB_PDF_ERROR_SECURITY_BASE + 0x15;
constexpr int32_t SB_PDF_ERROR_NO_ENOUGH_SPACE_FOR_SIGNATURE = SB_PDF_ERROR_SECURITY_BASE + 0x18;
constexpr int32_t SB_PDF_ERROR_RELOAD_SIGNATURE_FAILED = SB_PDF_ERROR_SECURITY_BASE + 0x1B;
constexpr int32_t SB_PDF_ERROR_SIGNATURE_SIZE_TOO_LARGE = SB_PDF_ERROR_SECURITY_BASE + 0x1C;
constexpr int32_t SB_PDF_ERROR_MDP_SIGNATURE_NOT_FIRST = SB_PDF_ERROR_SECURITY_BASE + 0x1D;
constexpr int32_t SB_PDF_ERROR_ADOBE8_COMPATIBILITY_WARNING = SB_PDF_ERROR_SECURITY_BASE + 0x1E;
constexpr int32_t SB_PDF_ERROR_INVALID_SIGNING_CERTIFICATE_CHAIN = SB_PDF_ERROR_SECURITY_BASE + 0x2E;
constexpr int32_t SB_PDF_ERROR_INVALID_PKCS7_DATA = SB_PDF_ERROR_SECURITY_BASE + 0x2F;
constexpr int32_t SB_PDF_ERROR_PKCS7_SIGNING_FAILED = SB_PDF_ERROR_SECURITY_BASE + 0x30;
constexpr int32_t SB_PDF_ERROR_NO_SIGNING_CERTIFICATE = SB_PDF_ERROR_SECURITY_BASE + 0x31;
constexpr int32_t SB_PDF_ERROR_NO_SIGNER_CERTIFICATE = SB_PDF_ERROR_SECURITY_BASE + 0x32;
constexpr int32_t SB_PDF_ERROR_UNSUPPORTED_FEATURE = SB_PDF_ERROR_SECURITY_BASE + 0x33;
constexpr int32_t SB_PDF_ERROR_UNSUPPORTED_SIGNATURE_TYPE = SB_PDF_ERROR_SECURITY_BASE + 0x34;
constexpr int32_t SB_PDF_ERROR_NO_TSP_CLIENT = SB_PDF_ERROR_SECURITY_BASE + 0x35;
// 0x3B is the largest security offset in use here, though not the last one in the listing.
constexpr int32_t SB_PDF_ERROR_BAD_ASYNC_STATE = SB_PDF_ERROR_SECURITY_BASE + 0x3B;
// Public-key encryption.
constexpr int32_t SB_PDF_ERROR_ENCRYPTION_KEY_GENERATION_FAILED = SB_PDF_ERROR_SECURITY_BASE + 0x39;
constexpr int32_t SB_PDF_ERROR_NO_DECRYPTION_KEY = SB_PDF_ERROR_SECURITY_BASE + 0x3A;
// 0x36 to 0x38 continue after SB_PDF_ERROR_NO_TSP_CLIENT at 0x35, and the two constants above
// continue from there.
constexpr int32_t SB_PDF_ERROR_NO_ENCRYPTION_CERTIFICATE = SB_PDF_ERROR_SECURITY_BASE + 0x36;
constexpr int32_t SB_PDF_ERROR_UNSUPPORTED_KEY_ENCRYPTION_ALGORITHM = SB_PDF_ERROR_SECURITY_BASE + 0x37;
constexpr int32_t SB_PDF_ERROR_ENCRYPTION_FAILED = SB_PDF_ERROR_SECURITY_BASE + 0x38;
// The PAdES signature handler.
constexpr int32_t SB_PDF_ERROR_UNSUPPORTED_SECURITY_HANDLER_SUBFILTER = SB_PDF_ERROR_SECURITY_BASE + 0x2D;
// First of the codes counted from the PAdES base, so 0xB0204. The subfilter code just above
// belongs to the security range, 0xB012D, although it stands under the same heading.
constexpr int32_t SB_PDF_ERROR_BAD_SIGNATURE_TYPE = SB_PDF_ERROR_PADES_BASE + 0x04;
constexpr int32_t SB_PDF_ERROR_TIMESTAMPING_FAILED = SB_PDF_ERROR_PADES_BASE + 0x05;
constexpr int32_t SB_PDF_ERROR_CHAIN_VALIDATION_FAILED = SB_PDF_ERROR_PADES_BASE + 0x09;
// Stands apart at 0x30; the other PAdES offsets lie between 0x02 and 0x09.
constexpr int32_t SB_PDF_ERROR_EMPTY_REMOTE_SIGNATURE = SB_PDF_ERROR_PADES_BASE + 0x30;
constexpr int32_t SB_PDF_ERROR_SIGNATURE_NOT_FOUND = SB_PDF_ERROR_PADES_BASE + 0x02;
constexpr int32_t SB_PDF_ERROR_INVALID_TIMESTAMP_DATA = SB_PDF_ERROR_PADES_BASE + 0x06;
constexpr int32_t SB_PDF_ERROR_INVALID_CMS_DATA = SB_PDF_ERROR_PADES_BASE + 0x07;
constexpr int32_t SB_PDF_ERROR_BAD_SIGNING_CERTIFICATE_ATTRIBUTE = SB_PDF_ERROR_PADES_BASE + 0x08;

// Fixed English messages.
namespace pdfmsg {
// Texts without a placeholder can be passed to an exception as they are. Those with %s or %d must
// go through FormatMessage first, or the reader sees the placeholder itself. The argument types
// have to match: %s needs a C string, so a std::string goes in as c_str(), and %d needs an int, so
// a 64-bit value must be narrowed.
inline constexpr const char* InternalError = "Internal error";
inline constexpr const char* CloneObjectFailed = "Failed to clone object";
inline constexpr const char* NotImplemented = "Not implemented";
inline constexpr const char* InvalidStreamData = "Invalid stream data";
inline constexpr const char* InvalidStreamDictionary = "Invalid stream dictionary";
inline constexpr const char* InvalidReference = "Invalid reference";
inline constexpr const char* InterruptedByUser = "Operation was interrupted by user";
inline constexpr const char* InvalidReferenceTable = "Invalid reference table";
inline constexpr const char* InvalidIndirectObject = "Invalid indirect object";
inline constexpr const char* InvalidObjectStream = "Invalid object stream";
inline constexpr const char* InvalidObjectOrGenerationNumber = "Invalid object or generation number";
inline constexpr const char* InvalidRootObjectListItemType = "Invalid type %s in Root object list";
// When the argument is the cause's own text and the cause is passed as the inner error,
// DescribeError finds that text in this message and does not print it twice.
inline constexpr const char* InvalidCrossReferenceStream = "Invalid cross-reference stream: %s";
inline constexpr const char* InvalidCrossReferenceStreamData = "Invalid cross-reference stream data";
inline constexpr const char* IndirectObjectExpected = "Indirect object expected";
// No code above has a matching name, so the throwing code has to choose one. The same goes for
// several texts below, such as NumberNotWritable and InvalidAnnotation.
inline constexpr const char* OnlyIndirectObjectsAllowed = "Only indirect objects allowed";
inline constexpr const char* BadObject = "Bad object";
inline constexpr const char* BadTrailer = "Bad document trailer";
inline constexpr const char* UnexpectedEOF = "Unexpected EOF";
inline constexpr const char* UnexpectedCharacter = "Unexpected character";
inline constexpr const char* IllegalString = "Illegal string";
inline constexpr const char* IllegalStreamDictionary = "Illegal stream dictionary";
inline constexpr const char* UnsupportedVersion = "Unsupported document version";
inline constexpr const char* BadCrossReferenceEntry = "Bad cross-reference entry";
inline constexpr const char* CycleCrossReference = "Cycle previous cross-reference";
// Two pairs, the expected one first: 12, 0, 15, 0 give "indirect expected 12:0, got 15:0". All
// four are ints, so the compiler cannot notice swapped pairs.
inline constexpr const char* XrefTableErrorIndirectExpected =
    "Possible error in Xref table: indirect expected %d:%d, got %d:%d";
inline constexpr const char* UnsupportedFieldSize = "Unsupported field size: %d";
inline constexpr const char* UnsupportedEncodingFilter = "Unsupported encoding filter";
inline constexpr const char* InvalidIndex = "Invalid index";
inline constexpr const char* InvalidWEntry = "Invalid W entry in a cross-reference stream";
// Two ints inside the brackets: 12 and 0 give "Object [12, 0] already exists".
inline constexpr const char* ObjectAlreadyExists = "Object [%d, %d] already exists";
// With "incorrect header check" as argument this becomes "Decompression error: incorrect header
// check"; DescribeError then does not repeat an inner error of the same text.
inline constexpr const char* DecompressionFailed = "Decompression error: %s";
inline constexpr const char* InvalidPNGData = "Invalid PNG data";
// This and the next text each take one int and differ in wording only: "PNG predictor" here,
// "predictor algorithm" there.
inline constexpr const char* UnsupportedPNGPredictor = "Unsupported PNG predictor: %d";
inline constexpr const char* UnsupportedPredictorAlgorithm = "Unsupported predictor algorithm: %d";
// CheckedItem prints the index as received, negative ones included: -1 gives "Index out of bounds
// (-1)".
inline constexpr const char* IndexOutOfBounds = "Index out of bounds (%d)";
// Takes text, not a number, so the caller has to convert the value before formatting.
inline constexpr const char* NumberNotWritable = "Number cannot be written into the document (%s)";
// Ends in a full stop, unlike the texts above, so a place added by DescribeError follows it:
// "multiple of 90. (in object 5 0)".
inline constexpr const char* DegreesNotMultipleOf90 = "The number of degrees must be a multiple of 90.";
inline constexpr const char* DocumentNotFound = "Document not found";
inline constexpr const char* DocumentNotOpened = "Document is not opened";
inline constexpr const char* InvalidLinearizationDictionary = "Invalid linearization dictionary";
inline constexpr const char* InvalidDocumentID = "Invalid document ID";
// The reason goes in the parentheses and cannot be left out: an empty string would show as
// "Invalid document ()".
inline constexpr const char* InvalidDocument = "Invalid document (%s)";
inline constexpr const char* BadDocumentCatalog = "Bad document catalog";
inline constexpr const char* BadInformationDictionary = "Bad information dictionary";
inline constexpr const char* InvalidRequirementsDictionary = "Invalid requirements dictionary";
inline constexpr const char* CannotModifyVersion = "Cannot modify version in signed document";
inline constexpr const char* UnsupportedImageType = "Unsupported image type";
inline constexpr const char* UnsupportedMaskImageType = "Unsupported mask image type";
inline constexpr const char* UnsupportedColorSpaceType = "Unsupported color space type";
// Both are ints: 640 and 480 give "Invalid image size (640 x 480)".
inline constexpr const char* InvalidImageSize = "Invalid image size (%d x %d)";
inline constexpr const char* InvalidImageData = "Invalid image data (%s)";
inline constexpr const char* NoSecurityHandler = "No security handler available";
inline constexpr const char* InvalidSignatureContents = "Invalid signature contents";
inline constexpr const char* InvalidSignatureByteRange = "Invalid signature byte range";
inline constexpr const char* ByteRangeNotWholeDocument = "Byte range does not cover the entire document";
inline constexpr const char* CannotUpdateEncrypted = "Cannot update signature in encrypted document";
inline constexpr const char* ModifiedAfterUpdate = "Cannot modify document after signature update";
inline constexpr const char* NoEnoughSpaceForTimestamp = "No enough space to place the timestamp";
inline constexpr const char* CannotChangeDecryptionMode = "Cannot change DecryptionMode property for opened document";
inline constexpr const char* SecurityHandlerAlreadyRegistered = "Security handler already registered";
inline constexpr const char* SecurityHandlerNotFound = "Security handler not found";
inline constexpr const char* SecurityHandlerNotAttached = "Security handler is not bound to PDF document";
// Reads almost like the next text. Only the word "encryption" separates them, and each takes one
// int.
inline constexpr const char* UnsupportedEncryptionAlgorithm = "Unsupported encryption algorithm: %d";
inline constexpr const char* UnsupportedAlgorithm = "Unsupported algorithm: %d";
inline constexpr const char* DocumentNotEncrypted = "Document is not encrypted";
inline constexpr const char* CannotDecryptObject = "Cannot decrypt object %s";
inline constexpr const char* InvalidSecurityHandlerInformation = "Invalid security handler information";
inline constexpr const char* EncryptionKeyGenerationFailed = "Failed to generate encryption key";
inline constexpr const char* NoDecryptionKey = "No decryption key found";
inline constexpr const char* NoEncryptionCertificate = "No proper certificate for encryption found";
inline constexpr const char* UnsupportedKeyEncryptionAlgorithm = "Unsupported key encryption algorithm: %d";
inline constexpr const char* EncryptionFailed = "Encryption failed (error %d)";
inline constexpr const char* InvalidEncryptedData = "Invalid encrypted data";
inline constexpr const char* InvalidBlockCipherPadding = "Invalid block cipher padding";
inline constexpr const char* InvalidPassword = "Invalid password";
inline constexpr const char* InvalidPasswordInfo = "Invalid password info";
inline constexpr const char* ObjectNotEncrypted = "Object is not encrypted";
inline constexpr const char* UnexpectedCipherInfo = "Unexpected cipher info";
inline constexpr const char* PermissionsVerificationFailed = "Failed to verify permissions";
// Does not say whose revision it is; for 9 it reads just "Unsupported revision: 9", so the code
// that goes with it must supply the subject.
inline constexpr const char* UnsupportedPasswordHandlerRevision = "Unsupported revision: %d";
inline constexpr const char* InvalidPropertyName = "Invalid property name";
inline constexpr const char* CannotSignEncrypted = "Cannot sign encrypted document";
inline constexpr const char* InvalidDecryptionModeForSigning =
    "Cannot sign encrypted document. Invalid decryption mode.";
inline constexpr const char* CannotAddMoreThanOneSignature = "Cannot add more than one signature";
inline constexpr const char* InvalidSignatureInformation = "Invalid signature information";
// Names no index, unlike IndexOutOfBounds, so the offending number is lost unless the caller
// records it, for example as a place's detail.
inline constexpr const char* PropertyIndexOutOfBound = "Property index out of bound";
inline constexpr const char* UnsupportedDocumentFormat = "Unsupported document format";
inline constexpr const char* InvalidAcroFormEntry = "Invalid AcroForm entry";
inline constexpr const char* InvalidRootEntry = "Invalid ROOT entry";
inline constexpr const char* NoSignatureHandler = "Security handler is not assigned";
// Two wordings exist for much the same condition, this and the next. Callers that match on text
// have to know which one the thrower uses.
inline constexpr const char* UnsupportedDigestAlgorithm = "Hash algorithm not supported";
inline constexpr const char* UnsupportedDigestMethod = "Unsupported digest algorithm";
inline constexpr const char* InvalidAnnotation = "Invalid annotation";
inline constexpr const char* InvalidSecurityHandlerForSigning = "Security handler not intended for signing";
inline constexpr const char* InvalidDecryptionMode = "Invalid decryption mode";
inline constexpr const char* NoEnoughSpaceForSignature = "No enough space for signature";
inline constexpr const char* ReloadSignatureFailed = "Failed to reload a signature";
// Adjacent literals are joined without a separator, so the space before the first closing quote is
// needed; dropping it would run two words together.
inline constexpr const char* SignatureSizeTooLarge =
    "Signature is too large to fit in the allocated window. Please consider extending the window by assigning "
    "the number of bytes to add to the TElPDFSignature.ExtraSpace property before closing the document.";
inline constexpr const char* MDPSignatureNotFirst =
    "There is only one MDP signature allowed (it should be a first signature over a document)";
inline constexpr const char* NoPageForVisibleSignature = "No page to place the visible signature on";
inline constexpr const char* NoAppearanceBuilder = "No appearance builder for the visible signature";
// Joined like the signature size text above; here too the trailing space keeps "Please either" in
// two words.
inline constexpr const char* Adobe8CompatibilityWarning =
    "Current signature settings will make existent MDP signature invalid in Adobe Acrobat 8 and lower. Please "
    "either disable compatibility mode (Adobe8Compatibility property) or make signature invisible.";
// Gives the same text as PDFInternalError for the same tag: "X.1" yields "Internal error X.1"
// either way.
inline constexpr const char* InternalErrorAt = "Internal error %s";
inline constexpr const char* InvalidSigningCertificateChain = "Invalid signing certificate chain";
inline constexpr const char* InvalidPKCS7Data = "Invalid PKCS#7 data";
// Begins with the whole of InvalidPKCS7Data. If an error with this text wraps one with that text,
// DescribeError sees the cause as already quoted and leaves its message out.
inline constexpr const char* InvalidPKCS7DataCode = "Invalid PKCS#7 data (error %d)";
// The int comes first and the string second. Swapping them makes the formatter read a number as a
// pointer, which is undefined behaviour.
inline constexpr const char* PKCS7SigningFailed = "Signing failed (error %d %s)";
inline constexpr const char* NoSigningCertificate = "No signing certificate found";
inline constexpr const char* NoSignerCertificate = "Signer certificate not found";
inline constexpr const char* UnsupportedFeature = "Unsupported feature";
inline constexpr const char* UnsupportedSignatureType = "Unsupported signature type";
inline constexpr const char* NoTSPClient = "TSP client component not found";
inline constexpr const char* BadAsyncState = "Bad asynchronous operation state";
// With SB_PDF_ERROR_BAD_ASYNC_STATE: the state names bytes inside the file that are not
// the newest signature's /Contents token.
inline constexpr const char* AsyncWindowNotContents = "The reply's signature window is not the document's /Contents";
inline constexpr const char* UnsupportedSecurityHandlerSubfilter = "Unsupported security handler subfilter (%s)";
inline constexpr const char* BadSignatureType =
    "Bad signature type (only PKCS#7/CMS signatures are supported by this handler)";
// Takes a string, while TimestampingRefused below takes an int; the two are not interchangeable
// even though they begin alike.
inline constexpr const char* TimestampingFailed = "Timestamping failed (%s)";
inline constexpr const char* TimestampingRefused = "Timestamping failed (failure info is %d)";
inline constexpr const char* ChainValidationFailed = "Chain validation failed";
inline constexpr const char* EmptyRemoteSignature = "The external signer returned no signature value";
inline constexpr const char* SignatureNotFound = "Signature not found";
inline constexpr const char* InvalidTimestampData = "Invalid TSP data";
inline constexpr const char* InvalidCMSData = "Invalid CMS data";
inline constexpr const char* BadSigningCertificateAttribute = "Bad signing certificate attribute";
}  // namespace pdfmsg

// Where an error happened, beside its fixed code and text: a "Decompression error" on a
// file of thousands of objects is only useful with the object that failed. Each layer
// the error passes through adds what it knows, so one error reads, innermost first,
// "stream data at offset 3456 (filter 1 of 1, /FlateDecode); object stream 12 0 at
// offset 3400; object 5 0".
struct TPDFErrorContext {
  // Text prints this first, with nothing before it, so it should read well after "in ", which
  // DescribeError puts in front.
  std::string what;   // "object", "object stream", "cross-reference stream", "stream data"
  int32_t objN = -1;  // -1: not known
  // Printed only when objN is known. Left at -1 it shows as 0, so object 5 without a generation
  // reads "object 5 0".
  int32_t genN = -1;
  // Zero is a real offset and is printed; only negative values are left out.
  int64_t offset = -1;  // byte offset in the file; -1: not known
  std::string detail;   // shown in parentheses: the filter, the step under way

  // "object stream 12 0 at offset 3400 (detail)", leaving out what is not known.
  std::string Text() const;
};

// Base of the layer's exceptions. Handlers that want to add a place need to catch only this class,
// because the derived ones inherit the list of places and AddContext with it. Catching by value
// would copy a derived error into a plain EElPDFError and lose its class.
class EElPDFError : public EElException {
 public:
  // inner: the error this one reports in its own terms (a damaged member of an object
  // stream is "Invalid object stream"), kept so that nothing of the cause is lost.
  EElPDFError(int32_t code, const std::string& message, int64_t supplCode = 0, std::exception_ptr inner = nullptr)
      : EElException(message, code, supplCode, std::move(inner)) {}
  // Every derived class here overrides this; one that did not would report its parent's name.
  const char* ClassName() const override { return "EElPDFError"; }

  // The places the error passed through, innermost first. The code, the class and the
  // text never change on the way: callers and tests match them exactly.
  const std::vector<TPDFErrorContext>& Context() const { return FContext; }
  // Called on an error in flight (catch by reference, add, "throw;"), so that its class
  // is kept. Past kMaxContext places the outermost one is replaced: a chain of nested
  // loads cannot grow an error without bound.
  void AddContext(TPDFErrorContext place);
  // With 16 places recorded, a further one takes the sixteenth slot; the fifteen innermost stay as
  // they were.
  static constexpr size_t kMaxContext = 16;

 private:
  // AddContext appends at the back, so layers must add their places in the order the error climbs.
  std::vector<TPDFErrorContext> FContext;
};

// A required dictionary entry is missing or of the wrong kind; carries no text.
class EElPDFSilentError : public EElPDFError {
 public:
  // Takes no arguments, unlike the sibling classes, so it carries no inner error. Its code,
  // 0xB0006, also means an invalid indirect object: recognise it by class, not by code.
  EElPDFSilentError() : EElPDFError(SB_PDF_ERROR_SILENT_ERROR, "") {}
  const char* ClassName() const override { return "EElPDFSilentError"; }
};

// The inherited constructors take the same four arguments, the last two optional. This class and
// those below add no data; they let callers catch by type, and a handler for EElPDFError listed
// before theirs would take the error first.
class EElPDFParseError : public EElPDFError {
 public:
  using EElPDFError::EElPDFError;
  const char* ClassName() const override { return "EElPDFParseError"; }
};

class EElPDFTypeError : public EElPDFError {
 public:
  using EElPDFError::EElPDFError;
  const char* ClassName() const override { return "EElPDFTypeError"; }
};

class EElPDFDocumentError : public EElPDFError {
 public:
  using EElPDFError::EElPDFError;
  const char* ClassName() const override { return "EElPDFDocumentError"; }
};

class EElPDFSignatureError : public EElPDFError {
 public:
  using EElPDFError::EElPDFError;
  const char* ClassName() const override { return "EElPDFSignatureError"; }
};

// Errors of the security handlers.
class EElPDFSecurityHandlerError : public EElPDFError {
 public:
  using EElPDFError::EElPDFError;
  const char* ClassName() const override { return "EElPDFSecurityHandlerError"; }
};

// Errors of the standard password handler.
class EElPDFPasswordSecurityHandlerError : public EElPDFSecurityHandlerError {
 public:
  using EElPDFSecurityHandlerError::EElPDFSecurityHandlerError;
  // The parent is the security handler class, so a handler for that class also receives password
  // errors; one meant for passwords alone has to come first.
  const char* ClassName() const override { return "EElPDFPasswordSecurityHandlerError"; }
};

// "Internal error %s" with a tag such as "ElPDFSecurityHandler.EncryptObject.1".
EElPDFError PDFInternalError(const std::string& tag);

// The message of e followed by where it happened, for people reading logs and
// the command line: "Decompression error: incorrect header check (in stream data at
// offset 3456 (filter 1 of 1, /FlateDecode); in object 5 0)". An inner error whose
// text the message does not already carry follows as "; caused by: ...".
std::string DescribeError(const std::exception& e);

// printf-style formatting of the fixed messages that carry a parameter.
std::string FormatMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tessolde
