/*
 * Encrypts and decrypts the strings and streams of a PDF one object at a time.
 * InitializeEncryption sets the cipher state for a new encryption; the LoadBase methods fill it
 * from an existing file, where LoadBaseEncryptionProps has to run before LoadBaseCipherInfo, which
 * falls back on its key length. EncryptObject and DecryptObject first pass over objects that must
 * stay readable, then let ChooseCipher pick the cipher, derive the key with
 * GenerateStreamEncryptionKey and store the result in the object. The exempt objects are kept in
 * FIgnoredObjects and compared by address.
 */
#include "pdf/security/security_handler.h"

#include <algorithm>
#include <unordered_set>

#include "pdf/base/errors.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/dict_helpers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/references.h"
#include "pdf/syntax/stream.h"
#include "platform/crypto.h"

namespace tessolde {
namespace {

// Appended to the hash input of an AES-128 object key, so that it differs from the RC4 key of the
// same object.
constexpr std::string_view kAESSalt = "sAlT";
constexpr size_t kAESBlock = 16;
// A parent chain longer than this is a cycle in a crafted object graph.
constexpr int kMaxParentChain = 4096;

[[noreturn]] void RaiseSecurityError(int32_t code, const std::string& message) {
  throw EElPDFSecurityHandlerError(code, message);
}

// Takes the text of an internal error but throws it as a security handler error, so callers meet
// one exception type.
[[noreturn]] void RaiseInternal(const char* tag) {
  throw EElPDFSecurityHandlerError(SB_PDF_ERROR_INTERNAL_ERROR, PDFInternalError(tag).what());
}

// The name bytes of an entry (one reference followed), or fallback.
std::string NameEntry(const TElPDFDictionary* dict, std::string_view key, std::string_view fallback = {}) {
  // A null dict, a missing entry and an entry that is no name all give the fallback, so callers
  // can chain look-ups without checks of their own.
  auto* name = dict ? PDFCast<TElPDFName>(FollowOnce(dict->GetItemByName(key))) : nullptr;
  return name ? name->NameBytes() : std::string(fallback);
}

// Cross-reference streams stay unencrypted in a PDF, because a reader needs them to find the
// encryption dictionary in the first place.
bool IsXRefDictionary(const TElPDFDictionary* dict) {
  return dict && NameEntry(dict, "Type") == "XRef";
}

// Runs body; an ordinary failure becomes "Invalid security handler information", the
// fatal kinds pass.
template <class F>
void ReadingSecurityInformation(F&& body) {
  try {
    body();
  } catch (const EElPDFSecurityHandlerError&) {
    // An error that already is a security handler error keeps its own code and message; without
    // this clause the next one would replace both.
    throw;
  } catch (...) {
    RethrowIfFatal();
    RaiseSecurityError(SB_PDF_ERROR_INVALID_SECURITY_HANDLER_INFORMATION, pdfmsg::InvalidSecurityHandlerInformation);
  }
}

// A plain cast would keep only the low 32 bits: a /V of 4294967297 would turn into 1 and select
// RC4. Clamped, it becomes 2147483647, which ChooseCipher refuses.
int32_t ClampedInt(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// The catalog's /Metadata stream: /Root a reference to a dictionary whose /Metadata is a
// reference to a stream.
TElPDFStream* FindMetadataStream(TElPDFFile* file) {
  // Each link may be missing or of another type, and the chain then carries null to the end. A
  // null file is allowed too.
  TElPDFDictionary* trailer = file ? file->Trailer() : nullptr;
  auto* root = trailer ? PDFCast<TElPDFRef>(trailer->GetItemByName("Root")) : nullptr;
  TElPDFIndirect* rootObj = root ? root->Obj() : nullptr;
  auto* catalog = rootObj ? PDFCast<TElPDFDictionary>(rootObj->Obj()) : nullptr;
  auto* metadata = catalog ? PDFCast<TElPDFRef>(catalog->GetItemByName("Metadata")) : nullptr;
  TElPDFIndirect* metadataObj = metadata ? metadata->Obj() : nullptr;
  return metadataObj ? PDFCast<TElPDFStream>(metadataObj->Obj()) : nullptr;
}

// A changed value is written only when each container above it renders itself anew.
// Deferred: decrypting many strings of one array must not rebuild the array each time.
void RenderAncestors(TElPDFObject* obj) {
  int steps = 0;
  // The walk ends at the indirect object that holds the value. The test against obj ends a cycle
  // leading back to the start, and the step limit ends any other cycle.
  for (TElPDFObject* p = obj->Parent(); p && p != obj && steps < kMaxParentChain; p = p->Parent(), ++steps) {
    if (PDFCast<TElPDFIndirect>(p)) return;
    if (auto* container = PDFCast<TElPDFArray>(p)) container->SetRenderDeferred();
  }
}

// The trailer's /ID strings: a two-item array that is the /ID of a dictionary with /Size
// above 1 and /Root (or, when xrefType, /Type /XRef).
bool IsTrailerIDString(const TElPDFString* s, bool xrefType) {
  // A dictionary also casts to an array, so it has to be excluded by name.
  auto* array = PDFCast<TElPDFArray>(s->Parent());
  if (!array || PDFCast<TElPDFDictionary>(array) || array->Count() != 2) return false;
  auto* owner = PDFCast<TElPDFDictionary>(array->Parent());
  // Having two items is not enough: the array must be the very object stored under /ID, otherwise
  // an ordinary pair of strings would be left unencrypted.
  if (!owner || owner->GetItemByName("ID") != array) return false;
  if (GetIntObjectFromDictionary(owner, "Size", 0, false) <= 1) return false;
  return owner->GetItemByName("Root") != nullptr || (xrefType && IsXRefDictionary(owner));
}

// PKCS#7 padding of the last block; bad padding is an error, padding byte 0 removes nothing.
size_t UnpaddedLength(const std::string& plain) {
  // The text must not be empty, since its last byte gives the padding length. With 32 bytes ending
  // in 5, bytes 27 to 31 must all be 5, and 27 is returned.
  const auto p = static_cast<uint8_t>(plain.back());
  if (p > kAESBlock || p > plain.size())
    RaiseSecurityError(SB_PDF_ERROR_INVALID_BLOCK_CIPHER_PADDING, pdfmsg::InvalidBlockCipherPadding);
  // Starts at the first padding byte and stops before the last one, which is where p came from. A
  // padding of 1 therefore needs no loop.
  for (size_t i = plain.size() - p; p > 1 && i + 1 < plain.size(); ++i)
    if (static_cast<uint8_t>(plain[i]) != p)
      RaiseSecurityError(SB_PDF_ERROR_INVALID_BLOCK_CIPHER_PADDING, pdfmsg::InvalidBlockCipherPadding);
  return plain.size() - p;
}

void RequireStringOrStream(const TElPDFObject* obj) {
  if (!PDFCast<TElPDFString>(obj) && !PDFCast<TElPDFStream>(obj))
    RaiseSecurityError(SB_PDF_ERROR_CANT_DECRYPT_OBJECT,
                       FormatMessage(pdfmsg::CannotDecryptObject, obj ? obj->ClassName() : "nil"));
}

// The key holder wipes the key whatever way the scope ends.
struct TWipedKey {
  std::string bytes;
  ~TWipedKey() { WipeSecret(bytes); }
};

}  // namespace

// ---- class-level defaults and support --------------------------------------------------

int32_t TElPDFSecurityHandler::GetEncryptionAdobeExtensionLevel() {
  // The -1 tells InitializeEncryption to leave the catalog's extension entries alone.
  return FStreamEncryptionAlgorithm == algorithm::AES256 ? 3 : -1;
}

void TElPDFSecurityHandler::Reset() {
  // Loading and initializing only append to this list. Entries left from an earlier document would
  // be stale addresses that a new object could happen to share.
  FIgnoredObjects.clear();
}

TElPDFDictionary* TElPDFSecurityHandler::GetDocumentCatalog() const {
  // Without a document these three calls throw, as they have nothing to return.
  // InitializeEncryption and LoadBaseDocumentInfo merely skip the steps that need one.
  if (!FDocument) RaiseSecurityError(SB_PDF_ERROR_SECURITY_HANDLER_NOT_ATTACHED, pdfmsg::SecurityHandlerNotAttached);
  return FDocument->GetDocumentCatalog();
}

TElPDFIndirect* TElPDFSecurityHandler::CreateIndirectObject(TElPDFObject* obj, int32_t& objNum, int32_t& genNum) {
  if (!FDocument) RaiseSecurityError(SB_PDF_ERROR_SECURITY_HANDLER_NOT_ATTACHED, pdfmsg::SecurityHandlerNotAttached);
  return FDocument->CreateIndirectObject(obj, objNum, genNum);
}

TElPDFRef* TElPDFSecurityHandler::CreateReference(int32_t objNum, int32_t genNum) {
  if (!FDocument) RaiseSecurityError(SB_PDF_ERROR_SECURITY_HANDLER_NOT_ATTACHED, pdfmsg::SecurityHandlerNotAttached);
  return FDocument->CreateReference(objNum, genNum);
}

// ---- a new encryption -------------------------------------------------------------------

void TElPDFSecurityHandler::InitializeEncryption(TElPDFFile* file) {
  FMetadata = FindMetadataStream(file);
  // With no metadata stream there is nothing to leave readable, so the flag goes back to true.
  if (!FMetadata) FEncryptMetadata = true;

  int32_t minimumVersion = 0;
  // Used by the RC4 case alone: a file with cross-reference streams already needs the higher
  // version.
  const int32_t rc4Version = file && file->XRefStreamsUsed() ? 150 : 140;
  FStreamIdentity = false;
  FStringIdentity = false;
  // The stream algorithm decides for strings as well: each case sets both methods to the same
  // value.
  switch (FStreamEncryptionAlgorithm) {
    case algorithm::RC4:
      // Leaving one stream readable takes crypt filters, which exist only from /V 4 on, so RC4
      // moves up from /V 1 or 2 here.
      if (FMetadata && !FEncryptMetadata) {
        FFilterV = 4;
        FFilterLength = 128;
      } else if (FStreamEncryptionKeyBits == 40) {
        FFilterV = 1;
        FFilterLength = 40;
      } else {
        // Any RC4 key size other than 40 is recorded with a length of 128.
        FFilterV = 2;
        FFilterLength = 128;
      }
      FStreamEncryptionMethod = FStringEncryptionMethod = emV2;
      minimumVersion = rc4Version;
      break;
    case algorithm::AES128:
      FFilterV = 4;
      FFilterLength = 128;
      FStreamEncryptionMethod = FStringEncryptionMethod = emAESV2;
      minimumVersion = 160;
      break;
    case algorithm::AES256:
      FFilterV = 5;
      FFilterLength = 256;
      FStreamEncryptionMethod = FStringEncryptionMethod = emAESV3;
      minimumVersion = 170;
      break;
    // With /V 4 and emNone, ChooseCipher returns kHandler, so the handler's own block methods do
    // the work. The minimum version stays 0 and the file's version is not touched.
    default:
      FFilterV = 4;
      FFilterLength = 0;
      FStreamEncryptionMethod = FStringEncryptionMethod = emNone;
      break;
  }
  // The version is only ever raised: a file at 170 stays there when AES-128 asks for 160.
  if (file && minimumVersion > file->Version()) file->SetVersion(minimumVersion);

  if (FStreamEncryptionAlgorithm == algorithm::AES256) {
    const int32_t level = GetEncryptionAdobeExtensionLevel();
    TElPDFDictionary* trailer = file ? file->Trailer() : nullptr;
    auto* root = trailer ? PDFCast<TElPDFRef>(trailer->GetItemByName("Root")) : nullptr;
    TElPDFIndirect* rootObj = root ? root->Obj() : nullptr;
    auto* catalog = rootObj ? PDFCast<TElPDFDictionary>(rootObj->Obj()) : nullptr;
    if (level > 0 && catalog) {
      // Returns the child dictionary, creating it when absent. The parent is marked for rendering
      // as well, because its written text changes with the new entry.
      const auto directChild = [file](TElPDFDictionary* parent, std::string_view key) {
        auto* child = PDFCast<TElPDFDictionary>(parent->GetItemByName(key));
        if (!child) {
          child = file->New<TElPDFDictionary>();
          child->setRender(true);
          parent->SetItemByName(key, child);
          parent->setRender(true);
        }
        return child;
      };
      TElPDFDictionary* adbe = directChild(directChild(catalog, "Extensions"), "ADBE");
      const std::string base = NameEntry(adbe, "BaseVersion");
      if (base.empty()) {
        adbe->AddName("BaseVersion", u"1.7", true);
        adbe->AddInt("ExtensionLevel", level, true);
      } else if (base == "1.7") {
        // The higher level wins, so a file that already declares 8 keeps it instead of dropping to
        // 3. A base version other than 1.7 is left as it stands.
        const int64_t current = GetIntObjectFromDictionary(adbe, "ExtensionLevel", 0, false);
        adbe->AddInt("ExtensionLevel", std::max<int64_t>(level, current), true);
      }
      adbe->setRender(true);
      rootObj->XrefAdd();
    }
  }

  if (FDocument) {
    // The file identifier has to stay readable, as the standard key derivation takes it as input
    // before anything can be decrypted.
    TElPDFArray* id = FDocument->GetDocumentID();
    if (id && id->Count() == 2 && PDFCast<TElPDFString>(id->Items(0)) && PDFCast<TElPDFString>(id->Items(1))) {
      FIgnoredObjects.push_back(id->Items(0));
      FIgnoredObjects.push_back(id->Items(1));
    }
  }
}

// ---- reading dictionaries ---------------------------------------------------------------

void TElPDFSecurityHandler::LoadBaseEncryptionProps(TElPDFDictionary* encrypt) {
  ReadingSecurityInformation([&] {
    // A missing dictionary is reported as "Invalid security handler information" by the wrapper
    // around this body.
    if (!encrypt) throw EElPDFSilentError();
    FFilterV = ClampedInt(GetExactIntFromDictionary(encrypt, "V", 0, false));
    FCustomName = NameEntry(encrypt, "Filter");
    // 40 bits is the length the PDF format assumes when /Length is absent.
    FFilterLength = ClampedInt(GetExactIntFromDictionary(encrypt, "Length", 40, false));
    // The dictionary's own strings and streams (/O, /U, ...) are never encrypted. A work
    // list over arrays and dictionaries; references are not followed.
    std::vector<TElPDFArray*> work{encrypt};
    // An array reached by two paths, or one that contains itself, is queued once, so the work list
    // comes to an end.
    std::unordered_set<const TElPDFObject*> seen{encrypt};
    for (size_t i = 0; i < work.size(); ++i) {
      // The pointer is copied out because push_back below can move the list's storage.
      TElPDFArray* container = work[i];
      for (int64_t k = 0; k < container->Count(); ++k) {
        TElPDFObject* item = container->Items(k);
        if (PDFCast<TElPDFString>(item) || PDFCast<TElPDFStream>(item)) {
          FIgnoredObjects.push_back(item);
        } else if (auto* nested = PDFCast<TElPDFArray>(item); nested && seen.insert(nested).second) {
          work.push_back(nested);
        }
      }
    }
  });
}

void TElPDFSecurityHandler::LoadBaseDocumentInfo(TElPDFFile* file) {
  FMetadata = FindMetadataStream(file);
  // Metadata and signature contents are replaced on each load, while the ignored list below only
  // grows.
  FSigContents.clear();
  if (FDocument)
    for (TElPDFString* s : FDocument->GetSignatureContentsObj()) FSigContents.push_back(s);
  TElPDFDictionary* trailer = file ? file->Trailer() : nullptr;
  // The identifier may be stored behind a reference here, so one is followed before the cast.
  auto* id = trailer ? AsArray(FollowOnce(trailer->GetItemByName("ID"))) : nullptr;
  if (id && !PDFCast<TElPDFDictionary>(id) && id->Count() == 2) {
    FIgnoredObjects.push_back(id->Items(0));
    FIgnoredObjects.push_back(id->Items(1));
  }
}

// cf may be null, in which case Identity is the only filter name that can be resolved. Strings and
// streams may use different filters.
void TElPDFSecurityHandler::LoadBaseCipherInfo(TElPDFDictionary* cf, std::string_view stmF, std::string_view strF) {
  ReadingSecurityInformation([&] {
    struct TFilter {
      TSBPDFSecurityHandlerEncryptionMethod method = emNone;
      bool identity = true;
      int32_t keyBits = 0;
    };
    const auto readFilter = [&](std::string_view name) {
      TFilter f;
      if (name == "Identity") return f;  // the data pass unchanged
      // Any other name must be a crypt filter of /CF: taking a missing one for Identity
      // would hand out encrypted data as if they were plain.
      auto* entry = cf ? PDFCast<TElPDFDictionary>(FollowOnce(cf->GetItemByName(name))) : nullptr;
      if (!entry) throw EElPDFSilentError();
      f.identity = false;
      // An entry without /CFM counts as None: the method is emNone but identity stays false, so
      // under /V 4 the handler's own methods get the data.
      const std::string cfm = NameEntry(entry, "CFM", "None");
      f.method = cfm == "None"    ? emNone
                 : cfm == "V2"    ? emV2
                 : cfm == "AESV2" ? emAESV2
                 : cfm == "AESV3" ? emAESV3
                                  : emUnknown;
      if (f.method == emAESV2) {
        f.keyBits = 128;
      } else if (f.method == emAESV3) {
        f.keyBits = 256;
      } else if (f.method == emV2) {
        // The crypt filter's own length where given (some writers give bytes), else /Length.
        const int64_t length = GetExactIntFromDictionary(entry, "Length", 0, false);
        // Values up to 16 are taken as bytes: 5 gives 40 bits and 16 gives 128, while 128 stays
        // 128. A missing or non-positive length falls back on the /Length read by
        // LoadBaseEncryptionProps.
        f.keyBits = length <= 0 ? FFilterLength : length <= 16 ? ClampedInt(length * 8) : ClampedInt(length);
      }
      return f;
    };
    const auto algorithmOf = [](TSBPDFSecurityHandlerEncryptionMethod m) {
      return m == emV2      ? algorithm::RC4
             : m == emAESV2 ? algorithm::AES128
             : m == emAESV3 ? algorithm::AES256
                            : algorithm::None;
    };
    // Both filters are read into locals before a member changes, so a bad string filter does not
    // leave the stream half already applied.
    const TFilter stream = readFilter(stmF);
    const TFilter string = readFilter(strF);
    FStreamEncryptionMethod = stream.method;
    FStringEncryptionMethod = string.method;
    FStreamIdentity = stream.identity;
    FStringIdentity = string.identity;
    FStreamEncryptionAlgorithm = algorithmOf(stream.method);
    FStringEncryptionAlgorithm = algorithmOf(string.method);
    // Zero means the filter names no key size, and the previous setting is kept.
    if (stream.keyBits > 0) FStreamEncryptionKeyBits = stream.keyBits;
    if (string.keyBits > 0) FStringEncryptionKeyBits = string.keyBits;
    // The stream's size takes precedence; the string's is used when streams are not encrypted by a
    // cipher known here.
    FCipherKeyBits = stream.keyBits > 0 ? stream.keyBits : string.keyBits;
  });
}

// Apart from /SubFilter and the test of /Cert, the values read are dropped, so these calls serve
// to check the dictionary.
void TElPDFSecurityHandler::LoadBaseSignatureProps(TElPDFDictionary* signature, TSBPDFSignatureType type) {
  GetNameObjectFromDictionary(signature, "Type", u"Sig", false);
  GetNameObjectFromDictionary(signature, "Filter", u"", true);
  const std::u16string subFilter = GetNameObjectFromDictionary(signature, "SubFilter", u"", false);
  GetStringObjectFromDictionary(signature, "Contents", true);
  // /Cert may be one string or an array of strings. The array is looked up only when no string was
  // found, and the flag is set for the one subfilter that carries its certificates there.
  if (GetStringObjectFromDictionary(signature, "Cert", false).empty())
    GetArrayObjectFromDictionary(signature, "Cert", subFilter == u"adbe.x509.rsa_sha1");
  // Only a document signature is asked for /ByteRange.
  if (type == stDocument) GetArrayObjectFromDictionary(signature, "ByteRange", true);
  // The optional entries are only read, as a check of their kind would refuse files
  // other readers accept.
}

void TElPDFSecurityHandler::SaveBaseSignatureProps(TElPDFDictionary* signature) {
  // The handler name read from the file is preferred to the class name, so a signature keeps the
  // /Filter it was loaded with. Each byte becomes one UTF-16 unit, which suits ASCII names.
  const std::string name = FCustomName.empty() ? HandlerClass().GetName() : FCustomName;
  signature->AddName("Filter", std::u16string(name.begin(), name.end()), true);
}

// ---- per-object keys --------------------------------------------------------------------

std::string TElPDFSecurityHandler::GenerateStreamEncryptionKey(TElPDFObject* obj, int32_t algorithm) {
  if (!PDFCast<TElPDFString>(obj) && !PDFCast<TElPDFStream>(obj))
    RaiseSecurityError(SB_PDF_ERROR_OBJECT_NOT_ENCRYPTED, pdfmsg::ObjectNotEncrypted);
  // With /V 5 the file key serves every object directly; the object number plays no part.
  if (FFilterV == 5) return GenerateEncryptionKey();
  int32_t objN = 0, genN = 0;
  int steps = 0;
  // The key depends on the numbers of the enclosing indirect object, however deep a string lies
  // within it. When none is found, both numbers stay 0.
  for (TElPDFObject* p = obj->Parent(); p && steps < kMaxParentChain; p = p->Parent(), ++steps) {
    if (auto* ind = PDFCast<TElPDFIndirect>(p)) {
      objN = ind->ObjNumber();
      genN = ind->GenNumber();
      break;
    }
    if (p->Parent() == p) break;
  }
  TWipedKey input{GenerateEncryptionKey()};
  const size_t fileKeyLength = input.bytes.size();
  // Adds the low three bytes of the object number and then two of the generation, lowest byte
  // first. Object 300, generation 0 adds 2C 01 00 00 00.
  for (int shift = 0; shift < 24; shift += 8) input.bytes += static_cast<char>((objN >> shift) & 0xFF);
  for (int shift = 0; shift < 16; shift += 8) input.bytes += static_cast<char>((genN >> shift) & 0xFF);
  if (algorithm == algorithm::AES128) input.bytes += kAESSalt;
  TWipedKey digest{HashMD5(input.bytes)};
  // The key is five bytes longer than the file key but never above the 16 bytes of an MD5 digest:
  // a 5-byte file key gives 10 bytes, a 16-byte one stays at 16.
  return digest.bytes.substr(0, std::min<size_t>(16, fileKeyLength + 5));
}

// ---- encryption and decryption of one object ----------------------------------------------

namespace {

// kIdentity hands the data through unchanged; kHandler leaves them to the Begin, Block and End
// methods of the handler.
enum class TCipher { kRC4, kAES, kIdentity, kHandler };

}  // namespace

// Which cipher /V and the crypt method choose; "Unsupported encryption algorithm" for a
// /V the handler does not know.
static TCipher ChooseCipher(int32_t v, TSBPDFSecurityHandlerEncryptionMethod method, bool identity) {
  // These versions have no crypt filters, so method and identity are not looked at.
  if (v == 1 || v == 2) return TCipher::kRC4;
  if (v == 4 && identity) return TCipher::kIdentity;
  if (v == 4 && method == emV2) return TCipher::kRC4;
  if ((v == 4 && method == emAESV2) || (v == 5 && method == emAESV3)) return TCipher::kAES;
  if (v == 5 && identity) return TCipher::kIdentity;
  // Reached by values such as 0 and 3, and by /V 5 with a method that is neither AESV3 nor
  // Identity.
  if (v != 4)
    throw EElPDFSecurityHandlerError(SB_PDF_ERROR_UNSUPPORTED_ENCRYPTION_ALGORITHM,
                                     FormatMessage(pdfmsg::UnsupportedEncryptionAlgorithm, v));
  // What remains is /V 4 with no method, an unknown one, or AESV3, which belongs to /V 5.
  return TCipher::kHandler;
}

// Exempt objects return early, and the others are replaced by their encrypted form. There is no
// check for data already encrypted, so each object may pass through here once only.
void TElPDFSecurityHandler::EncryptObject(TElPDFObject* obj) {
  auto* stream = PDFCast<TElPDFStream>(obj);
  auto* string = PDFCast<TElPDFString>(obj);
  RequireStringOrStream(obj);
  const auto isIgnored = [this](const TElPDFObject* o) {
    return std::find(FIgnoredObjects.begin(), FIgnoredObjects.end(), o) != FIgnoredObjects.end();
  };

  std::string plain;
  if (stream) {
    if (IsXRefDictionary(stream->Dict())) return;
    plain = stream->Stream();
    stream->SetOrigStream("");
    // Returns before the compression step, so metadata kept readable stay uncompressed by this
    // method as well.
    if (stream == FMetadata && !FEncryptMetadata) {
      // Readers learn from the Identity crypt filter that the metadata stay readable.
      TElPDFDictionary* dict = stream->Dict();
      TElPDFObject* filter = dict->GetItemByName("Filter");
      auto* filters = PDFCast<TElPDFArray>(filter);
      // A dictionary also casts to an array, but is no valid list of filters; it falls through to
      // the error below.
      if (filters && PDFCast<TElPDFDictionary>(filters)) filters = nullptr;
      // A missing filter or a single name is first turned into an array, so that Crypt can be
      // added beside the existing name.
      if (!filter || PDFCast<TElPDFName>(filter)) {
        filters = obj->File()->New<TElPDFArray>();
        if (filter) AddNameObjectToArray(filters, GetNameObjectFromDictionary(dict, "Filter", u"", false));
        dict->SetItemByName("Filter", filters);
      } else if (!filters) {
        RaiseSecurityError(SB_PDF_ERROR_INVALID_STREAM_DICTIONARY, pdfmsg::InvalidStreamDictionary);
      }
      AddNameObjectToArray(filters, u"Crypt");
      filters->setRender(true);
      dict->setRender(true);
      return;
    }
    // Compression has to come before encryption, since encrypted bytes hardly shrink. The text is
    // read again because CompressStream changes the stream.
    if (FDocument && FDocument->Compress()) {
      CompressStream(stream, false);
      plain = stream->Stream();
    }
    stream->SetBefore("\r\n");
    // Tested after compression, so an ignored stream is still compressed and only its encryption
    // is skipped.
    if (isIgnored(stream)) return;
  } else {
    if (isIgnored(string)) return;
    auto* parentDict = PDFCast<TElPDFDictionary>(string->Parent());
    if (IsXRefDictionary(parentDict) || IsTrailerIDString(string, false)) return;
    plain = string->BinaryValue();
  }

  const int32_t algorithm = stream ? FStreamEncryptionAlgorithm : FStringEncryptionAlgorithm;
  const TCipher cipher = ChooseCipher(FFilterV, stream ? FStreamEncryptionMethod : FStringEncryptionMethod,
                                      stream ? FStreamIdentity : FStringIdentity);
  std::string encrypted;
  switch (cipher) {
    case TCipher::kIdentity:
      encrypted = plain;
      break;
    case TCipher::kRC4: {
      TWipedKey key{GenerateStreamEncryptionKey(obj, algorithm::RC4)};
      encrypted = TRC4(key.bytes).Process(plain);
      break;
    }
    case TCipher::kAES: {
      TWipedKey key{GenerateStreamEncryptionKey(obj, FFilterV == 5 ? algorithm::AES256 : algorithm::AES128)};
      // Each object gets a new random IV, written in front of the data, where DecryptObject takes
      // it from.
      const std::string iv = RandomBytes(kAESBlock);
      // Always between 1 and 16: 20 bytes get 12 more, and 32 bytes get a whole extra block, so
      // that the last byte is padding in every case.
      const size_t pad = kAESBlock - plain.size() % kAESBlock;
      plain.append(pad, static_cast<char>(pad));
      encrypted.reserve(kAESBlock + plain.size());
      encrypted = iv;
      encrypted += AESEncrypt(TAESMode::CBC, key.bytes, iv, plain);
      break;
    }
    case TCipher::kHandler:
      // The order is fixed: Begin, then one block holding all the data, then End, which may still
      // add to the output. A false result from either of the last two is an internal error.
      BeginEncryption(obj);
      if (!EncryptBlock(plain, encrypted))
        RaiseInternal(stream ? "ElPDFSecurityHandler.EncryptObject.2" : "ElPDFSecurityHandler.EncryptObject.5");
      if (!EndEncryption(encrypted))
        RaiseInternal(stream ? "ElPDFSecurityHandler.EncryptObject.3" : "ElPDFSecurityHandler.EncryptObject.6");
      break;
  }
  (void)algorithm;

  if (stream) {
    stream->SetStream(encrypted);
  } else {
    string->SetOrigBinaryValue(plain);
    string->SetBinaryValue(encrypted);
    // The new string value reaches the file only if the containers above it are rendered again.
    RenderAncestors(string);
  }
}

// Removes the Crypt filter at the front of /Filter (and, with parms, its decode
// parameters); the stream is not decrypted. True when it did.
static bool DropIdentityCryptFilter(TElPDFStream* stream) {
  TElPDFDictionary* dict = stream->Dict();
  if (!dict) return false;
  TElPDFObject* filter = FollowOnce(dict->GetItemByName("Filter"));
  auto* filters = PDFCast<TElPDFArray>(filter);
  if (filters && PDFCast<TElPDFDictionary>(filters)) filters = nullptr;
  auto* single = PDFCast<TElPDFName>(filter);
  const bool crypt = (single && single->NameBytes() == "Crypt") ||
                     (filters && filters->Count() > 0 && PDFCast<TElPDFName>(filters->Items(0)) &&
                      PDFCast<TElPDFName>(filters->Items(0))->NameBytes() == "Crypt");
  if (!crypt) return false;

  TElPDFObject* parmsEntry = dict->GetItemByName("DecodeParms");
  // Remembers which spelling of the key was found, so that the removal below hits the same entry.
  std::string parmsKey = "DecodeParms";
  if (!parmsEntry) {
    parmsEntry = dict->GetItemByName("DP");
    parmsKey = "DP";
  }
  TElPDFObject* parmsValue = FollowOnce(parmsEntry);
  auto* parmsArray = PDFCast<TElPDFArray>(parmsValue);
  if (parmsArray && PDFCast<TElPDFDictionary>(parmsArray)) parmsArray = nullptr;
  auto* parms = PDFCast<TElPDFDictionary>(parmsValue);
  // With an array of parameters, the first item belongs to the first filter, which is where Crypt
  // was found.
  if (!parms && parmsArray && parmsArray->Count() > 0)
    parms = PDFCast<TElPDFDictionary>(FollowOnce(parmsArray->Items(0)));

  const auto removeFilter = [&] {
    // An entry that would become empty is removed altogether; otherwise only the first filter
    // goes.
    if (single || filters->Count() == 1) {
      dict->RemoveItemByName("Filter");
    } else {
      filters->Remove(filters->Items(0));
      filters->setRender(true);
    }
    dict->setRender(true);
  };
  if (!parms || NameEntry(parms, "Type", "CryptFilterDecodeParms") != "CryptFilterDecodeParms") {
    removeFilter();
    return true;
  }
  // A crypt filter with another name does not mean plain data. The dictionary is left untouched
  // and the caller goes on.
  if (NameEntry(parms, "Name", "Identity") != "Identity") return false;
  removeFilter();
  // Parameters that served the Crypt filter alone go with their key; in a longer array only the
  // first item is dropped, which keeps the rest in step with the remaining filters.
  if (!parmsArray || parmsArray->Count() == 1) {
    dict->RemoveItemByName(parmsKey);
  } else {
    parmsArray->Remove(parmsArray->Items(0));
    parmsArray->setRender(true);
  }
  dict->setRender(true);
  return true;
}

// Mirrors EncryptObject, with more exemptions, as it meets whatever a file contains. For streams
// it runs in two modes: inside the file's decryption hook the bytes are handed back, elsewhere the
// stream is changed in memory and marked as decrypted.
void TElPDFSecurityHandler::DecryptObject(TElPDFObject* obj) {
  auto* stream = PDFCast<TElPDFStream>(obj);
  auto* string = PDFCast<TElPDFString>(obj);
  RequireStringOrStream(obj);
  const auto isIgnored = [this](const TElPDFObject* o) {
    return std::find(FIgnoredObjects.begin(), FIgnoredObjects.end(), o) != FIgnoredObjects.end();
  };

  std::string data;
  if (stream) {
    // Inside the file's decryption hook the data are exchanged, not stored: whatever
    // this call decides, the hook must get the bytes back.
    const bool exchange = stream->DecryptingStream();
    const auto passThrough = [&] {
      if (exchange) stream->SetStream(stream->Stream());
    };
    // A Crypt filter for Identity says that the data were never encrypted, so once it is removed
    // the stream passes through as it is.
    if (IsXRefDictionary(stream->Dict()) || DropIdentityCryptFilter(stream)) return passThrough();
    if ((stream == FMetadata && !FEncryptMetadata) || isIgnored(stream)) return passThrough();
    // Decrypted data in memory are never decrypted a second time.
    if (!exchange && stream->Decrypted()) return;
    data = stream->Stream();
    if (!exchange) stream->SetBefore("\r\n");
  } else {
    // The /Contents of a signature is written unencrypted, so decrypting it would destroy the
    // signature value.
    if (isIgnored(string) || std::find(FSigContents.begin(), FSigContents.end(), string) != FSigContents.end()) return;
    auto* parentDict = PDFCast<TElPDFDictionary>(string->Parent());
    if (IsXRefDictionary(parentDict) || IsTrailerIDString(string, true)) return;
    // Recognizes an encryption dictionary by its three entries, for one that is not in the ignored
    // list. All three are needed, as /Filter alone also occurs in signature dictionaries.
    if (parentDict && !NameEntry(parentDict, "Filter").empty() && !NameEntry(parentDict, "StmF").empty() &&
        !NameEntry(parentDict, "StrF").empty())
      return;  // an encryption dictionary
    data = string->BinaryValue();
  }

  const TCipher cipher = ChooseCipher(FFilterV, stream ? FStreamEncryptionMethod : FStringEncryptionMethod,
                                      stream ? FStreamIdentity : FStringIdentity);
  std::string plain;
  const auto decryptAES = [&] {
    // Valid data are the 16-byte IV followed by whole blocks. A length of 40 is refused, while 32
    // is the IV and one block.
    if (data.size() < kAESBlock || data.size() % kAESBlock != 0)
      RaiseSecurityError(SB_PDF_ERROR_INVALID_ENCRYPTED_DATA, pdfmsg::InvalidEncryptedData);
    // Returning here also keeps UnpaddedLength from being given an empty text. EncryptObject
    // itself writes 32 bytes for empty data, the IV and one block of padding.
    if (data.size() == kAESBlock) return;  // the IV alone: empty data
    TWipedKey key{GenerateStreamEncryptionKey(obj, FFilterV == 5 ? algorithm::AES256 : algorithm::AES128)};
    const std::string_view view(data);
    plain = AESDecrypt(TAESMode::CBC, key.bytes, view.substr(0, kAESBlock), view.substr(kAESBlock));
    plain.resize(UnpaddedLength(plain));
  };
  switch (cipher) {
    case TCipher::kIdentity:
      plain = data;
      break;
    case TCipher::kRC4: {
      TWipedKey key{GenerateStreamEncryptionKey(obj, algorithm::RC4)};
      plain = TRC4(key.bytes).Process(data);
      break;
    }
    case TCipher::kAES:
      if (stream && stream == FMetadata) {
        // Metadata some writers leave in the clear although they say otherwise.
        try {
          decryptAES();
        } catch (...) {
          RethrowIfFatal();
          // Assigned anew because a failure in the padding check leaves bytes from the failed
          // attempt in plain.
          plain = data;
        }
      } else {
        decryptAES();
      }
      break;
    case TCipher::kHandler:
      BeginDecryption(obj);
      if (!DecryptBlock(data, plain))
        RaiseInternal(stream ? "ElPDFSecurityHandler.DecryptObject.2" : "ElPDFSecurityHandler.DecryptObject.5");
      if (!EndDecryption(plain))
        RaiseInternal(stream ? "ElPDFSecurityHandler.DecryptObject.3" : "ElPDFSecurityHandler.DecryptObject.6");
      break;
  }

  if (stream) {
    const bool exchange = stream->DecryptingStream();
    stream->SetStream(plain);
    // Pairs with the Decrypted test above, so that a second call leaves the stream alone. Inside
    // the hook the mark is not set, as the data are only handed through.
    if (!exchange) stream->SetDecrypted(true);
  } else {
    string->SetBinaryValue(plain);
    RenderAncestors(string);
  }
}

}  // namespace tessolde
