// Modification-detection digests: the contribution of each kind of object, key order,
// cycles, pages, annotations, form fields and the two top-level digests; the walk agrees
// with a plain recursive one on cyclic and shared graphs and stays linear and stack-safe
// on graphs that defeat recursion; a certification signature carries the digest that its
// document gives when read back.

#include "pdf/document/object_digest.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pdf/base/errors.h"
#include "pdf/document/document.h"
#include "pdf/document/sig_ref_entry.h"
#include "pdf/document/signature.h"
#include "pdf/security/security_handler.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/references.h"
#include "pdf/syntax/test_objects.h"
#include "platform/crypto.h"
#include "platform/io_stream.h"
#include "tests/support/test_errors.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

using namespace std::string_literals;
using testing::ErrorOf;
using testing::MinimalPdf;
using testing::TError;

// Checks the digest walk from outside: small PDF bodies are parsed, parts of them are fed into a
// hash, and the result is compared with bytes written out by hand or with a second way of
// computing them. The early tests go through FedDigest, which hashes whatever one object
// contributes; the page and annotation tests rebuild the expected hash from the contributions of
// smaller parts. Later tests call CalculateObjectHash on an opened document, and the last one also
// signs a file and reads it back. A digest object keeps results from one call to the next, so
// tests share one or create a new one depending on whether that reuse is under test.
constexpr int32_t kMD5 = algorithm::MD5;

std::string H(std::string_view bytes) {
  return Digest(kMD5, bytes);
}

// A document opened from bodies numbered from 1 (the first is the catalog).
struct TOpened {
  // The stream is a member declared before doc, so it is built first and destroyed last; the
  // document opened on it never outlives its source. Keep that order when adding members.
  explicit TOpened(const std::vector<std::string>& bodies, const std::string& trailerExtra = "")
      : stream(MinimalPdf(bodies, trailerExtra)) {
    doc.Open(stream);
  }
  // Object numbers start at 1 while bodies start at 0, so Obj(3) is bodies[2]. The lookup asks for
  // generation 0.
  TElPDFObject* Obj(int32_t n) const { return doc.PDFFile()->FindObj(n, 0)->Obj()->Obj(); }
  TElPDFDictionary* Dict(int32_t n) const { return PDFCast<TElPDFDictionary>(Obj(n)); }
  TMemoryStream stream;
  mutable TElPDFDocument doc;
};

// What obj feeds into a hash, seen through the digest of the hash.
std::string FedDigest(TElPDFObjectDigest& digest, TElPDFObject* obj, bool trim = false) {
  // The result is a hash over the contribution, not the contribution itself. A container already
  // contributes a digest, so its expected value here is a digest of a digest, while the integer 5
  // gives H of its five bytes.
  THash out(kMD5);
  digest.HashObject(out, obj, trim);
  return out.Finish();
}

TEST(ObjectDigest, EachKindContributesItsTaggedEncoding) {
  struct TCase {
    const char* text;
    bool trim;
    // The exact bytes fed, before the hash FedDigest puts over them. Container rows therefore hold
    // one H fewer than the final value.
    std::string fed;
  };
  // Integers are a tag and four big-endian bytes: 5 is 01 00 00 00 05, and -1 is 01 FF FF FF FF in
  // two's complement. The real 2.6 is rounded to 3 under tag 02, and an empty string feeds nothing
  // at all. Some literals are split because a hex escape takes in every hex digit after it:
  // "\x01A" would be the single byte 1A. The s suffix keeps embedded zero bytes.
  const std::vector<TCase> cases = {
      {"5", false, "\x01\x00\x00\x00\x05"s},
      {"-1", false, "\x01\xFF\xFF\xFF\xFF"s},
      {"2.6", false, "\x02\x00\x00\x00\x03"s},
      {"/A", false,
       "\x04\x00\x00\x00\x01"
       "A"s},
      {"()", false, ""},
      {"(a b)", true,
       "\x05\x00\x00\x00\x02"
       "ab"s},
      {"(a b)", false,
       "\x05\x00\x00\x00\x03"
       "a b"s},
      {"<6162>", false,
       "\x05\x00\x00\x00\x02"
       "ab"s},
      {"true", false, "\x03\x01"s},
      {"false", false, "\x03\x00"s},
      {"null", false, "\x00"s},
      {"[]", false, H("\x07\x00\x00\x00\x00"s + H(""))},
      {"<<>>", false, H("\x06\x00\x00\x00\x00"s + H(""))},
      {"<</A 1>>", false,
       H("\x06\x00\x00\x00\x01"s + H("\x04\x00\x00\x00\x01"
                                     "A\x01\x00\x00\x00\x01"s))},
  };
  for (const TCase& c : cases) {
    TMemoryStream source;
    TElPDFFile file(&source);
    TElPDFObjectDigest digest(kMD5, true);
    EXPECT_EQ(FedDigest(digest, testing::Parse<TElPDFObject>(file, c.text), c.trim), H(c.fed)) << c.text;
  }
}

TEST(ObjectDigest, DictionaryKeysAreSortedAndTheFirstOfEqualKeysCounts) {
  TMemoryStream source;
  TElPDFFile file(&source);
  TElPDFObjectDigest digest(kMD5, true);
  // Keys are sorted before hashing, so B 1, A 2 gives the same bytes as A 2, B 1.
  const std::string ab = FedDigest(digest, testing::Parse<TElPDFObject>(file, "<</B 1 /A 2>>"));
  EXPECT_EQ(ab, FedDigest(digest, testing::Parse<TElPDFObject>(file, "<</A 2 /B 1>>")));
  EXPECT_EQ(ab, FedDigest(digest, testing::Parse<TElPDFObject>(file, "<</A 2 /B 1 /A 3>>")));
  // The first /A is 3 here, so the value that counts differs from the 2 above, although both
  // dictionaries hold the same set of pairs as the one before.
  EXPECT_NE(ab, FedDigest(digest, testing::Parse<TElPDFObject>(file, "<</A 3 /B 1 /A 2>>")));
}

TEST(ObjectDigest, AContainerMetOnItsOwnPathContributesTheVisitedMarker) {
  TOpened pdf({"<</Type/Catalog>>", "<</Self 2 0 R>>", "[3 0 R]"});
  TElPDFObjectDigest digest(kMD5, true);
  // What the inner visit of object 2 contributes: its tag and the marker, hashed. The marker
  // stands where the entry count would be, and no member digest follows it.
  const std::string inner = H("\x06\xFF\xFF\xFF\xFF"s);
  const std::string members = H("\x04\x00\x00\x00\x04Self"s + inner);
  // Outer visit: tag 06, count 1, then the digest of the key Self, encoded as a name, and the
  // inner contribution. The outermost H is the one FedDigest adds.
  EXPECT_EQ(FedDigest(digest, pdf.Obj(2)), H(H("\x06\x00\x00\x00\x01"s + members)));
  TElPDFObjectDigest arrays(kMD5, true);
  // Object 3 holds only itself: the inner H is the marker contribution, the next one the digest of
  // the members, then comes the array's own digest, and the last is FedDigest's.
  EXPECT_EQ(FedDigest(arrays, pdf.Obj(3)), H(H("\x07\x00\x00\x00\x01"s + H(H("\x07\xFF\xFF\xFF\xFF"s)))));
}

// The walk as a plain recursion, without keeping array digests: the reference the
// iterative walk must agree with.
class TRecursiveDigest {
 public:
  // Returns the bytes obj feeds, not their digest: a tagged encoding for numbers and names, a
  // digest for containers. It recurses once per nesting level, so it suits only small graphs.
  std::string Fed(TElPDFObject* obj) {
    obj = FollowReferences(obj);
    // Only dictionaries are ever stored here. While a dictionary is still on the path, the stored
    // value may be its marker digest from an inner visit; the outer visit overwrites that when it
    // finishes.
    if (auto it = FCache.find(obj); it != FCache.end()) return it->second;
    if (auto* n = PDFCast<TElPDFReal>(obj)) return Fixed(n->IsInt() ? 1 : 2, n->IntValue());
    if (auto* name = PDFCast<TElPDFName>(obj))
      return Fixed(4, static_cast<int64_t>(name->NameBytes().size())) + name->NameBytes();
    if (auto* dict = PDFCast<TElPDFDictionary>(obj)) {
      std::string d = "\x06"s;
      if (FPath.contains(dict)) {
        d += "\xFF\xFF\xFF\xFF"s;
      } else {
        FPath.insert(dict);
        // The map gives the sorted key order, and try_emplace leaves an existing key alone, so the
        // first of two equal keys wins.
        std::map<std::string, TElPDFObject*> entries;
        for (int64_t i = 0; i < dict->Count(); ++i) entries.try_emplace(dict->Names(i), dict->Items(i));
        // Fixed puts a tag in front; substr(1) drops it and leaves the four count bytes. The count
        // is that of distinct keys, so a repeated key is not counted twice.
        d += Fixed(-1, static_cast<int64_t>(entries.size())).substr(1);
        std::string k;
        for (const auto& [key, value] : entries) k += Fixed(4, static_cast<int64_t>(key.size())) + key + Fed(value);
        d += H(k);
        FPath.erase(dict);
      }
      // Kept even when a marker was met below, so a dictionary's digest depends on where the walk
      // first entered its cycle. The iterative walk has to make the same choice, or the two would
      // disagree on later objects.
      return FCache[dict] = H(d);
    }
    if (auto* array = PDFCast<TElPDFArray>(obj)) {
      // The array marker is returned without being stored, and so is the full digest below: each
      // visit of an array walks it again. That makes this version a check on the array digests the
      // real walk keeps.
      if (FPath.contains(array)) return H("\x07\xFF\xFF\xFF\xFF"s);
      FPath.insert(array);
      std::string k;
      for (int64_t i = 0; i < array->Count(); ++i) k += Fed(array->Items(i));
      FPath.erase(array);
      return H("\x07"s + Fixed(-1, array->Count()).substr(1) + H(k));
    }
    // Strings, booleans and null feed nothing in this version, so graphs compared with it must be
    // built from numbers, names, arrays and dictionaries.
    return {};
  }

 private:
  static std::string Fixed(int tag, int64_t v) {
    // The cast wraps negative values to 32 bits, and each shift keeps the low byte of its result:
    // 258 becomes 00 00 01 02 after the tag.
    const auto u = static_cast<uint32_t>(v);
    return std::string{static_cast<char>(tag), static_cast<char>(u >> 24), static_cast<char>(u >> 16),
                       static_cast<char>(u >> 8), static_cast<char>(u)};
  }
  std::unordered_map<const TElPDFObject*, std::string> FCache;
  std::unordered_set<const TElPDFObject*> FPath;
};

TEST(ObjectDigest, KeptArrayDigestsGiveWhatARecursiveWalkGives) {
  // Cycles through arrays and dictionaries, arrays shared between them.
  TOpened pdf({"<</Type/Catalog>>", "[3 0 R 3 0 R 4 0 R]", "<</X 4 0 R /Y [2 0 R] /W [6 0 R 6 0 R]>>",
               "[3 0 R 5 0 R [6 0 R]]", "<</Z 2 0 R /V [4 0 R 6 0 R]>>", "[1 2 [3 [4]]]", "[6 0 R 2 0 R 6 0 R]"});
  // Both walkers live through a whole order, so digests kept for an earlier object are used again
  // under later ones. As dictionaries on a cycle get digests that depend on the entry point,
  // several orders are needed to exercise different kept values.
  for (const std::vector<int32_t>& order : std::vector<std::vector<int32_t>>{
           {2, 3, 4, 5, 6, 7}, {7, 6, 5, 4, 3, 2}, {4, 2, 7, 3, 6, 5}, {5, 7, 2, 4, 3, 6}}) {
    TElPDFObjectDigest walk(kMD5, true);
    TRecursiveDigest reference;
    for (int32_t n : order) EXPECT_EQ(FedDigest(walk, pdf.Obj(n)), H(reference.Fed(pdf.Obj(n)))) << "object " << n;
  }
}

TEST(ObjectDigest, SharedArraysCostLinearWorkAndDeepChainsDoNotExhaustTheStack) {
  // 2^64 paths through 64 arrays that each name the next twice.
  std::vector<std::string> bodies = {"<</Type/Catalog>>"};
  // Objects 2 to 65 are the 64 doubling arrays, and object 66 ends the chain with the plain
  // integer 7, not a reference.
  for (int i = 2; i < 66; ++i)
    bodies.push_back("[" + std::to_string(i + 1) + " 0 R " + std::to_string(i + 1) + " 0 R]");
  bodies.push_back("[7]");
  TOpened shared(bodies);
  TElPDFObjectDigest walk(kMD5, true);
  // A finished MD5 is 16 bytes whatever was fed; the real check is that the walk returns, within
  // the default limit. It can do so only by keeping the digest of each shared array.
  EXPECT_EQ(FedDigest(walk, shared.Obj(2)).size(), 16U);

  // The same sharing over a cycle: each array's digest depends on its path and cannot be
  // kept, so the walk stops at its work limit instead of running for ever.
  std::vector<std::string> cyclic = bodies;
  // The last array now points back to object 2, so every array in the chain has a visited marker
  // somewhere below it.
  cyclic.back() = "[2 0 R]";
  TOpened loop(cyclic);
  TElPDFObjectDigest limited(kMD5, true);
  limited.SetWorkLimit(100000);
  EXPECT_EQ(ErrorOf([&] { FedDigest(limited, loop.Obj(2)); }),
            (TError{0xB0052, "Invalid document (object graph too costly to digest)", "EElPDFDocumentError"}));
  TElPDFObjectDigest sameLimit(kMD5, true);
  sameLimit.SetWorkLimit(100000);
  // The limit that stops the cyclic graph leaves ample room for the acyclic one, which shows that
  // the failure comes from the cycle and not from the sharing.
  EXPECT_EQ(FedDigest(sameLimit, shared.Obj(2)).size(), 16U);

  // A chain far deeper than recursion would survive.
  constexpr int kDepth = 50000;
  std::vector<std::string> chain = {"<</Type/Catalog>>"};
  // Each link nests a dictionary and an array, so 50000 objects give nearly 100000 containers on
  // the path at once.
  for (int i = 2; i < kDepth; ++i) chain.push_back("<</Next [" + std::to_string(i + 1) + " 0 R]>>");
  chain.push_back("<<>>");
  TOpened deep(chain);
  TElPDFObjectDigest deepWalk(kMD5, true);
  EXPECT_EQ(FedDigest(deepWalk, deep.Obj(2)).size(), 16U);
}

// A page deep below a chain of page tree nodes: each inherited value is looked up
// through the whole chain, and those look-ups count against the work limit, or a tree of
// many such pages costs the square of its depth.
TEST(ObjectDigest, ParentLookUpsCountAgainstTheWorkLimit) {
  constexpr int kDepth = 3000;
  std::vector<std::string> bodies = {"<</Type/Catalog/Pages 2 0 R>>"};
  // Objects 2 to 2999 form a chain of single-kid nodes and object 3000 is the page. The root,
  // object 2, gets no /Parent, so a look-up that finds nothing ends there.
  for (int n = 2; n < kDepth; ++n)
    bodies.push_back("<</Type/Pages/Count 1/Kids[" + std::to_string(n + 1) + " 0 R]" +
                     (n > 2 ? "/Parent " + std::to_string(n - 1) + " 0 R" : "") + ">>");
  bodies.push_back("<</Type/Page/Parent " + std::to_string(kDepth - 1) + " 0 R>>");
  TOpened pdf(bodies);
  TElPDFDictionary* page = pdf.Dict(kDepth);
  TElPDFObjectDigest limited(kMD5, true);
  // One failed look-up passes through the page and the 2998 nodes above it, so a limit of 3000
  // cannot cover the several inheritable entries of a page.
  limited.SetWorkLimit(kDepth);
  THash out(kMD5);
  EXPECT_EQ(ErrorOf([&] { limited.HashPage(out, page); }),
            (TError{0xB0052, "Invalid document (object graph too costly to digest)", "EElPDFDocumentError"}));
  TElPDFObjectDigest enough(kMD5, true);
  // Twenty times the depth leaves room for a fixed number of look-ups per page, showing that the
  // cost grows with the depth and not with its square.
  enough.SetWorkLimit(20 * kDepth);
  THash fine(kMD5);
  enough.HashPage(fine, page);
  EXPECT_EQ(fine.Finish().size(), 16U);
}

TEST(ObjectDigest, PagesFeedMediaBoxTwiceWithoutCropBoxAndZerosForInheritedResources) {
  TOpened pdf({"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R 4 0 R]/Count 2/Resources<</F 1>>>>",
               "<</Type/Page/Parent 2 0 R/MediaBox[0 0 10 20]/Contents 5 0 R>>",
               "<</Type/Page/Parent 2 0 R/MediaBox[0 0 10 20]/CropBox[1 1 9 9]/Resources<<>>/Rotate 90>>",
               "<</Length 0>>stream\n\nendstream"});
  // Both algorithms are run because the zero filler for inherited resources is as long as the
  // digest: 16 bytes for MD5, 20 for SHA-1.
  for (int32_t algorithm : {algorithm::MD5, algorithm::SHA1}) {
    TElPDFDictionary* first = pdf.Dict(3);
    TElPDFDictionary* second = pdf.Dict(4);
    TElPDFObject* mediaBox = first->GetItemByName(std::string_view("MediaBox"));
    TElPDFObject* cropBox = second->GetItemByName(std::string_view("CropBox"));
    TElPDFObjectDigest walk(algorithm, true);
    THash firstPage(algorithm);
    walk.HashPage(firstPage, first);
    const std::string zeros(Digest(algorithm, "").size(), '\0');
    EXPECT_EQ(zeros.size(), algorithm == algorithm::MD5 ? 16U : 20U);
    // The page's digest is what it feeds; rebuild it from its parts' contributions.
    TElPDFObjectDigest parts(algorithm, true);
    THash expectedFirst(algorithm);
    {
      THash p(algorithm);
      parts.HashObject(p, mediaBox, false);
      // The first page has no /CropBox, so /MediaBox fills that place as well. The order is
      // MediaBox, CropBox, Resources, Contents, Rotate, and a missing entry still takes its place.
      parts.HashObject(p, mediaBox, false);
      p.Update(zeros);
      parts.HashObject(p, first->GetItemByName(std::string_view("Contents")), false);
      // The s suffix matters: a plain literal turned into a string or view would end at the zero
      // byte and feed nothing.
      p.Update("\x00"s);  // no /Rotate
      expectedFirst.Update(p.Finish());
    }
    EXPECT_EQ(firstPage.Finish(), expectedFirst.Finish());

    THash secondPage(algorithm);
    walk.HashPage(secondPage, second);
    THash expectedSecond(algorithm);
    {
      THash p(algorithm);
      // This is the first page's box, used for the second page too. The two arrays are different
      // objects with equal numbers, and digests depend on content alone.
      parts.HashObject(p, mediaBox, false);
      parts.HashObject(p, cropBox, false);
      // The page has its own /Resources, so even an empty dictionary is hashed as usual; the zeros
      // stand only for resources found on an ancestor.
      parts.HashObject(p, second->GetItemByName(std::string_view("Resources")), false);
      p.Update("\x00"s);  // no /Contents
      parts.HashObject(p, second->GetItemByName(std::string_view("Rotate")), false);
      expectedSecond.Update(p.Finish());
    }
    EXPECT_EQ(secondPage.Finish(), expectedSecond.Finish());
  }
}

// A one-page document whose page carries annots; the catalog's /AcroForm lists fields.
std::vector<std::string> AnnotatedBodies(const std::string& annots, const std::string& fields = "",
                                         const std::vector<std::string>& more = {}) {
  // Four bodies come before the extra ones: catalog 1, page tree 2, page 3 and form 4. The first
  // entry of more is therefore object 5, which is the number callers use in annots and fields.
  std::vector<std::string> bodies = {
      "<</Type/Catalog/Pages 2 0 R/AcroForm 4 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]" + (annots.empty() ? ""s : "/Annots[" + annots + "]") + ">>",
      "<</Fields[" + fields + "]>>"};
  bodies.insert(bodies.end(), more.begin(), more.end());
  return bodies;
}

std::string DocMDP(TOpened& pdf, int32_t p) {
  TElPDFSigRefEntry entry;
  entry.DigestMethod = dmSHA1;
  entry.TransformMethod = tmDocMDP;
  entry.SetP(p);
  // The signature is made for this call only and is not added to the document, so the graph being
  // hashed stays as it was opened.
  TElPDFSignature sig(&pdf.doc);
  return CalculateObjectHash(pdf.doc, sig, entry);
}

TEST(ObjectDigest, CommentsCountUnlessTheCertificationAllowsThem) {
  TOpened bare(AnnotatedBodies(""));
  TOpened commented(AnnotatedBodies("5 0 R", "", {"<</Type/Annot/Subtype/Text/Rect[0 0 1 1]/Contents(note)/F 4>>"}));
  // With P 3 the two documents must agree although only one page has an /Annots key, so neither
  // the key nor its array may leave a trace in the digest.
  EXPECT_EQ(DocMDP(bare, 3), DocMDP(commented, 3));
  EXPECT_NE(DocMDP(bare, 2), DocMDP(commented, 2));
  EXPECT_NE(DocMDP(bare, 1), DocMDP(commented, 1));
  EXPECT_EQ(DocMDP(bare, 3).size(), 20U);
}

TEST(ObjectDigest, EqualAnnotationsKeepTheirFileOrder) {
  // Same /T, no /NM: a tie, so the file's order decides.
  TOpened pdf(AnnotatedBodies("5 0 R 6 0 R", "",
                              {"<</Type/Annot/Subtype/Text/T(same)/F 4/Rect[0 0 1 1]>>",
                               "<</Type/Annot/Subtype/Text/T(same)/F 2/Rect[0 0 1 1]>>"}));
  // Each lambda call uses a new walker, so no digest kept from one ordering can influence another.
  const auto annotsOf = [&] {
    TElPDFObjectDigest walk(kMD5, true);
    THash out(kMD5);
    walk.HashPageAnnots(out, pdf.Dict(3));
    return out.Finish();
  };
  const auto inOrder = [&](int32_t a, int32_t b) {
    TElPDFObjectDigest walk(kMD5, true);
    THash out(kMD5);
    walk.HashAnnotation(out, pdf.Dict(a));
    walk.HashAnnotation(out, pdf.Dict(b));
    return out.Finish();
  };
  EXPECT_EQ(annotsOf(), inOrder(5, 6));
  // Guards the check above: the annotations differ in /F, so swapping them changes the hash. With
  // identical annotations the first comparison would hold in either order.
  EXPECT_NE(annotsOf(), inOrder(6, 5));
}

TEST(ObjectDigest, AnnotationsSortByOldestTitleThenByName) {
  // The kid's oldest /T is its parent's "a"; an annotation with /NM comes before one
  // without on equal titles.
  TOpened pdf(AnnotatedBodies("5 0 R 6 0 R 7 0 R", "",
                              {"<</Type/Annot/Subtype/Text/T(b)/Rect[0 0 1 1]>>",
                               "<</Type/Annot/Subtype/Text/Parent 8 0 R/T(z)/Rect[0 0 1 1]>>",
                               "<</Type/Annot/Subtype/Text/T(b)/NM(n)/Rect[0 0 1 1]>>", "<</T(a)>>"}));
  TElPDFObjectDigest walk(kMD5, true);
  THash out(kMD5);
  walk.HashPageAnnots(out, pdf.Dict(3));
  TElPDFObjectDigest parts(kMD5, true);
  THash expected(kMD5);
  // Object 6 sorts under its parent's title a, not its own z, and comes first. Objects 5 and 7 tie
  // on b, and the /NM of 7 puts it ahead of 5, although 5 is listed first in /Annots.
  for (int32_t n : {6, 7, 5}) parts.HashAnnotation(expected, pdf.Dict(n));
  EXPECT_EQ(out.Finish(), expected.Finish());
}

TEST(ObjectDigest, FieldLockCoversOnlyTopLevelFieldsByName) {
  // Field 5 is top-level with kid 6.
  TOpened pdf(
      AnnotatedBodies("", "5 0 R", {"<</FT/Tx/T(parent)/Kids[6 0 R]/Ff 3/F 255>>", "<</Parent 5 0 R/T(kid)/V(x)>>"}));
  const auto fieldMDP = [&](std::u16string name) {
    TElPDFSigRefEntry entry;
    entry.DigestMethod = dmMD5;
    entry.TransformMethod = tmFieldMDP;
    entry.FieldMDPFields().push_back(std::move(name));
    TElPDFSignature sig(&pdf.doc);
    return CalculateObjectHash(pdf.doc, sig, entry);
  };
  // The kid exists but is not top-level, so it selects nothing, just like an unknown name. The
  // result is still a full digest, taken over the digest of no bytes, and not an empty string.
  EXPECT_EQ(fieldMDP(u"kid"), H(H("")));
  EXPECT_EQ(fieldMDP(u"nothing"), H(H("")));
  // The field: T, FT, null for DV, Ff with bit 0 cleared (2), F masked to 127.
  const std::string field = H("\x05\x00\x00\x00\x06parent"s + "\x04\x00\x00\x00\x02Tx"s + "\x00"s +
                              "\x01\x00\x00\x00\x02"s + "\x01\x00\x00\x00\x7F"s);
  // The expected bytes hold nothing from /Kids: locking the parent does not bring in the kid's
  // name or value. The closing H("") is the same tail that stands alone when no field matches.
  EXPECT_EQ(fieldMDP(u"parent"), H(field + H("")));
}

TEST(ObjectDigest, FailuresCarryTheirCodes) {
  TOpened pdf(AnnotatedBodies("5 0 R", "", {"(not an annotation)"}));
  TElPDFSigRefEntry entry;
  entry.DigestMethod = dmUnknown;
  TElPDFSignature sig(&pdf.doc);
  EXPECT_EQ(ErrorOf([&] { CalculateObjectHash(pdf.doc, sig, entry); }),
            (TError{0xB0106, "Unsupported digest algorithm", "EElPDFSecurityHandlerError"}));
  entry.DigestMethod = dmMD5;
  // The transform is still the entry's default, and the annotation error shows that it walks the
  // pages. The code 0xB0052 is the one the walker's own errors carry, but here it arrives as a
  // security handler error.
  EXPECT_EQ(ErrorOf([&] { CalculateObjectHash(pdf.doc, sig, entry); }),
            (TError{0xB0052, "Invalid document (Invalid annotation)", "EElPDFSecurityHandlerError"}));
  // The unusable annotation is still in the document, yet nothing is raised: this transform
  // returns an empty string without walking the pages.
  entry.TransformMethod = tmUR3;
  EXPECT_EQ(CalculateObjectHash(pdf.doc, sig, entry), "");
}

TEST(ObjectDigest, ExpandKidsListsEachNodeOnceInPreOrder) {
  // 2 -> (3 -> (5, 2), 4 -> (3)): the loop back to the root and the shared kid are
  // listed once.
  TOpened pdf({"<</Type/Catalog>>", "<</Kids[3 0 R 4 0 R]>>", "<</Kids[5 0 R 2 0 R]>>", "<</Kids[3 0 R 6 0 R]>>",
               "<<>>", "<<>>"});
  std::vector<TElPDFDictionary*> expected;
  // Pre-order from 2: first 3, then its kid 5, while its kid 2 is already listed; then 4, whose
  // kid 3 is skipped and whose kid 6 comes last.
  for (int32_t n : {2, 3, 5, 4, 6}) expected.push_back(pdf.Dict(n));
  EXPECT_EQ(ExpandKids(pdf.Obj(2)), expected);
  EXPECT_TRUE(ExpandKids(nullptr).empty());
}

// "Signs" with the digest of the byte ranges.
class TPlainSigner : public TElPDFSecurityHandler {
 public:
  static std::string GetName() { return "Test.PlainSigner"; }
  static bool IsSignatureHandler() { return true; }
  const TElPDFSecurityHandlerClass& HandlerClass() const override {
    static const TSecurityHandlerClassOf<TPlainSigner> kClass;
    return kClass;
  }
  // Must be at least the length SignHash returns. SHA-256 gives 32 bytes, so 64 leaves room to
  // spare.
  int64_t GetEstimatedSignatureSize(bool) override { return 64; }
  // Clearing here lets one handler serve several hash runs without mixing their data.
  void BeginHashCalculation() override { FHashed.clear(); }
  bool HashBlock(std::string_view data) override {
    FHashed.append(data);
    return true;
  }
  std::string EndHashCalculation() override { return Digest(algorithm::SHA256, FHashed); }
  // The digest itself is the signature value, so the test needs no key or certificate.
  std::string SignHash(std::string_view digest) override { return std::string(digest); }

 private:
  std::string FHashed;
};

TEST(ObjectDigest, ACertificationCarriesTheDigestOfItsDocumentAsReadBack) {
  for (TSBPDFDigestMethod method : {dmMD5, dmSHA1}) {
    TMemoryStream stream(
        MinimalPdf(AnnotatedBodies("5 0 R", "", {"<</Type/Annot/Subtype/Text/Rect[0 0 1 1]/T(t)/Contents(c)>>"})));
    // Declared outside the inner scope because the signature keeps a pointer to it, and the
    // document uses it while closing.
    TPlainSigner handler;
    {
      // The scope ends this document before a second one is opened on the same stream.
      TElPDFDocument doc;
      doc.Open(stream);
      TElPDFSignature* sig = doc.Signatures(doc.AddSignature());
      sig->SetHandler(&handler);
      sig->Invisible = true;
      sig->SignatureType = stMDP;
      sig->MDPHashAlgorithm = method;
      doc.Close(true);
    }
    stream.SetPosition(0);
    TElPDFDocument doc;
    doc.Open(stream);
    // The ASSERT checks from here on stop the test before an absent signature, dictionary or array
    // is used.
    ASSERT_EQ(doc.SignatureCount(), 1);
    TElPDFSignature* sig = doc.Signatures(0);
    auto* sigDict = PDFCast<TElPDFDictionary>(sig->PDFObject());
    ASSERT_NE(sigDict, nullptr);
    TElPDFArray* references = ArrayEntry(sigDict, "Reference");
    ASSERT_NE(references, nullptr);
    TElPDFSigRefEntry entry;
    entry.LoadFromDictionary(PDFCast<TElPDFDictionary>(FollowReferences(references->Items(0))));
    ASSERT_EQ(entry.TransformMethod, tmDocMDP);
    EXPECT_EQ(entry.DigestValue().size(), method == dmMD5 ? 16U : 20U);
    // The recomputation runs over the file that already contains the signature and its stored
    // digest. The values agree only if nothing written while signing changes what the digest
    // covers.
    EXPECT_EQ(entry.DigestValue(), CalculateObjectHash(doc, *sig, entry));
  }
}

}  // namespace
}  // namespace tessolde
