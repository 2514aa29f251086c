#pragma once
// Modification-detection digests: the "DigestValue" of a certifying (DocMDP) or
// field-locking (FieldMDP) signature reference. A hash over selected parts of the
// object graph that does not depend on how the objects are laid out in the file.
//
// Every object contributes a tagged, length-prefixed encoding; containers contribute the
// digest of theirs. A container met again on the current path contributes the digest of
// its tag and the visited marker FF FF FF FF, which cuts cycles. Dictionary and page
// digests are kept for the length of one digest, so shared resources are hashed once;
// an array's digest is kept only when its walk met no visited marker, since only then
// does it not depend on the path it was reached by. The walk keeps its own stack: a
// deeply nested file cannot exhaust the thread's stack.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pdf/document/signature_types.h"

namespace tessolde {

class THash;
class TElPDFObject;
class TElPDFDictionary;
class TElPDFDocument;
class TElPDFSignature;
class TElPDFSigRefEntry;

class TElPDFObjectDigest {
 public:
  // algorithm: a hash identifier of platform/crypto.h (MD5 or SHA-1 for the references
  // this engine writes). hashAnnots: annotations other than widgets take part.
  TElPDFObjectDigest(int32_t algorithm, bool hashAnnots);
  ~TElPDFObjectDigest();
  TElPDFObjectDigest(const TElPDFObjectDigest&) = delete;
  TElPDFObjectDigest& operator=(const TElPDFObjectDigest&) = delete;

  // The DocMDP digest: catalog actions and /Legal, four information entries, the pages
  // with their annotations and the embedded files. Either dictionary may be null.
  std::string HashDocument(TElPDFDictionary* catalog, TElPDFDictionary* info);
  // The FieldMDP digest of the top-level form fields named in fields (partial names);
  // empty when the trailer has no /Root -> /AcroForm -> /Fields.
  std::string HashSignatureFields(TElPDFDictionary* trailer, const TElStringList& fields);

  // ---- the parts, each feeding out ----
  // The contribution of one object (references followed).
  void HashObject(THash& out, TElPDFObject* obj, bool trimStrings);
  void HashFormField(THash& out, TElPDFDictionary* field);
  void HashAnnotation(THash& out, TElPDFDictionary* annot);
  void HashAction(THash& out, TElPDFDictionary* action);
  void HashPage(THash& out, TElPDFDictionary* page);
  // "Invalid document (Invalid annotation)" when /Annots is no array of dictionaries.
  void HashPageAnnots(THash& out, TElPDFDictionary* page);
  void HashPages(THash& out, TElPDFDictionary* catalog);
  void HashEmbeddedFiles(THash& out, TElPDFDictionary* catalog);
  // Key and value when key is present.
  bool HashDictionaryElement(THash& out, TElPDFDictionary* dict, std::string_view key);
  // The value of key, looked up through /Parent when inheritable; the null tag when
  // absent and nullIfNotFound.
  bool HashDictionaryEntry(THash& out, TElPDFDictionary* dict, std::string_view key, bool inheritable,
                           bool nullIfNotFound, bool trimStrings);

  int32_t Algorithm() const { return FAlgorithm; }
  // Containers met again below a visited marker are walked again each time (their digest
  // depends on the path): a crafted file sharing them over a cycle would cost work
  // exponential in its size. Past this many steps of one walker the digest fails with
  // "Invalid document (...)". CalculateObjectHash allows more for a larger file.
  static constexpr int64_t kDefaultWorkLimit = int64_t{1} << 20;
  static constexpr int64_t kWorkPerObject = 64;
  void SetWorkLimit(int64_t steps) { FWorkLimit = steps; }

 private:
  struct TFrame;
  struct TCached {
    std::string digest;
    bool tainted;  // computed with a visited marker somewhere below
  };

  std::unique_ptr<THash> NewHash() const;
  // Feeds obj into out when it needs no walk of its own; otherwise pushes its frame.
  // Returns whether what was fed depends on the current path.
  bool Start(std::vector<TFrame>& stack, THash* out, TElPDFObject* obj, bool trimStrings);
  void PushPage(std::vector<TFrame>& stack, THash* out, TElPDFDictionary* page);
  // Counts the frame's steps against the work limit, then pushes it.
  void Push(std::vector<TFrame>& stack, TFrame frame);
  // Fails the digest once its steps (frames and /Parent look-ups) pass the limit.
  void CheckWork() const;
  void Run(std::vector<TFrame>& stack);

  int32_t FAlgorithm;
  bool FHashAnnots;
  std::string FEmptyDigest;
  std::unordered_map<const TElPDFObject*, TCached> FCache;
  std::unordered_set<const TElPDFObject*> FPath;
  int64_t FWork = 0;
  int64_t FWorkLimit = kDefaultWorkLimit;
};

// The digest a signature reference carries: DocMDP (annotations count unless its P is 3)
// or FieldMDP; empty for other transforms. A digest method other than MD5 or SHA-1
// raises EElPDFSecurityHandlerError "Unsupported digest algorithm".
std::string CalculateObjectHash(TElPDFDocument& document, const TElPDFSignature& signature,
                                const TElPDFSigRefEntry& entry);

// The nodes of the tree under node (references followed) in pre-order, each once: every
// node is followed by its dictionary /Kids in array order, and a kid already listed is
// skipped. Empty unless node is a dictionary.
std::vector<TElPDFDictionary*> ExpandKids(TElPDFObject* node);

}  // namespace tessolde
