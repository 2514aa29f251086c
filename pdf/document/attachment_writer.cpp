// Writing the document's attachments into its objects: removed ones leave the
// /EmbeddedFiles name tree with their objects freed and every reference to them; new
// and modified ones get their embedded-file stream, /Filespec dictionary and name-tree
// entry. The save that follows writes them.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pdf/base/bytes.h"
#include "pdf/base/pdf_date.h"
#include "pdf/base/text_string.h"
#include "pdf/document/document.h"
#include "pdf/document/file_attachment.h"
#include "pdf/document/freed_references.h"
#include "pdf/document/modified_objects.h"
#include "pdf/document/object_digest.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/dict_helpers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/references.h"
#include "pdf/syntax/stream.h"
#include "platform/crypto.h"
#include "platform/io_stream.h"

namespace tessolde {
namespace {

// Looks at the direct parent only, so an object that sits inside a dictionary or array gives null.
// The writer uses this to tell whether an object already has a number of its own.
TElPDFIndirect* IndirectOf(TElPDFObject* obj) {
  return obj ? PDFCast<TElPDFIndirect>(obj->Parent()) : nullptr;
}

// Plain char may be signed, which would sort 0xFE before the ASCII letters. Unsigned comparison
// puts keys that begin with the FE FF mark after single-byte ones.
bool ByteLess(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

// A key that is not a string reads as empty and so sorts before every non-empty key.
std::string KeyBytes(TElPDFObject* key) {
  auto* s = PDFCast<TElPDFString>(FollowReferences(key));
  return s ? s->BinaryValue() : std::string();
}

// Null stands both for a custom relationship and for one without a name here; the caller tells the
// two apart.
const char16_t* RelationshipName(const TElPDFFileAttachment& att) {
  switch (att.AssociatedFileRelationship()) {
    case afrSource:
      return u"Source";
    case afrData:
      return u"Data";
    case afrAlternative:
      return u"Alternative";
    case afrSupplement:
      return u"Supplement";
    default:
      return nullptr;
  }
}

// The leaf a new key belongs to: from the root, at each level the last kid whose lower
// limit is not above the key (the first kid when every one is), so that leaves stay in key
// order once the chosen one's /Limits are widened. At most maxSteps levels (a loop in
// /Kids ends the descent).
TElPDFDictionary* LeafForKey(TElPDFDictionary* root, const std::string& key, size_t maxSteps) {
  TElPDFDictionary* node = root;
  for (size_t steps = 0; steps < maxSteps; ++steps) {
    TElPDFArray* kids = AsArray(FollowOnce(node->GetItemByName(std::string_view("Kids"))));
    TElPDFDictionary* chosen = nullptr;
    for (int64_t i = 0; kids && i < kids->Count(); ++i) {
      auto* kid = PDFCast<TElPDFDictionary>(FollowReferences(kids->Items(i)));
      if (!kid) continue;
      TElPDFArray* limits = AsArray(FollowOnce(kid->GetItemByName(std::string_view("Limits"))));
      // Without usable /Limits a kid never counts as starting below the key, so it is taken only
      // when it is the first one.
      const bool startsBelow = limits && limits->Count() == 2 && !ByteLess(key, KeyBytes(limits->Items(0)));
      // The scan does not stop at a match, so the last fitting kid wins. With lower limits a and
      // m, the key p goes to the second kid and c to the first; a key below a also goes to the
      // first, whose lower limit is then moved down.
      if (!chosen || startsBelow) chosen = kid;
    }
    // A node without a usable kid is the leaf, which includes a root that holds its names
    // directly.
    if (!chosen) return node;
    node = chosen;
  }
  return node;
}

// Widens a node's /Limits (an array of exactly two strings) to take key in.
void WidenLimits(TElPDFDictionary* node, const std::string& key) {
  TElPDFArray* limits = AsArray(FollowOnce(node->GetItemByName(std::string_view("Limits"))));
  // A node without /Limits, as the root of a name tree is, stays as it is.
  if (!limits || limits->Count() != 2) return;
  auto* low = PDFCast<TElPDFString>(limits->Items(0));
  auto* high = PDFCast<TElPDFString>(limits->Items(1));
  if (!low || !high) return;
  bool changed = false;
  if (ByteLess(key, low->BinaryValue())) {
    low->SetBinaryValue(key);
    changed = true;
  }
  if (ByteLess(high->BinaryValue(), key)) {
    high->SetBinaryValue(key);
    changed = true;
  }
  // Nodes whose range already held the key are not marked, so they give no cause for being written
  // again.
  if (changed) MarkContainerChanged(limits);
}

}  // namespace

// Takes the removals first, so that new keys are placed in a tree the old ones have already left.
// The result tells whether an attachment was removed or written. Handled removals leave their list
// and written attachments lose their modified flag, so a repeated call does not do the same work
// twice.
bool TElPDFDocument::RefreshAttachedFiles() {
  bool changed = false;
  TElPDFFile* file = FPDFFile.get();

  // ---- removed attachments ----
  TFreedReferences freed;
  // The iterator moves on in one of two ways: by ++it when the attachment was not found in its
  // array, which keeps it in the list, or by the return value of erase.
  for (auto it = FRemovedAttachedFiles.begin(); it != FRemovedAttachedFiles.end();) {
    TElPDFFileAttachment& att = **it;
    TElPDFArray* names = att.FNamesObj;
    bool found = false;
    // The array alternates keys and values, so i is a key and i + 1 its value; a last key without
    // a value is passed over.
    for (int64_t i = 0; names && i + 1 < names->Count(); i += 2) {
      // Entries are matched by the dictionary they lead to and not by name, so two files under the
      // same key are not mixed up.
      if (FollowReferences(names->Items(i + 1)) != att.FAttObj) continue;
      if (TElPDFDictionary* fileSpec = att.FAttObj) {
        // The stream is reached through /EF while the file specification is still at hand; both
        // objects are handed to freed before the entry is taken out.
        if (auto* ef = GetDictionaryObjectFromDictionary(fileSpec, "EF", false))
          if (auto* stream = PDFCast<TElPDFStream>(FollowReferences(ef->GetItemByName(std::string_view("F")))))
            freed.Free(IndirectOf(stream));
        freed.Free(IndirectOf(fileSpec));
      }
      // Both pointers are fetched before either is removed, since a removal shifts the positions
      // in the array.
      TElPDFObject* key = names->Items(i);
      TElPDFObject* value = names->Items(i + 1);
      names->Remove(value);
      names->Remove(key);
      MarkContainerChanged(names);
      found = true;
      break;
    }
    if (!found) {
      ++it;
      continue;
    }
    changed = true;
    it = FRemovedAttachedFiles.erase(it);
  }
  // What still names a removed file (an /AF array, an annotation's /FS) must not dangle.
  freed.RemoveReferences(file->Trailer());

  // ---- new and modified attachments ----
  const bool utcPostfix = FAssemblyOptions.Contains(aoAdjustTimesToUTC);
  // Goes by index because a generated name is built from the attachments before this one.
  for (size_t index = 0; index < FAttachedFiles.size(); ++index) {
    TElPDFFileAttachment& att = *FAttachedFiles[index];
    // A new attachment has no FNamesObj yet, so it passes even when its modified flag is not set.
    if (!att.FModified && att.FNamesObj) continue;
    // Nothing is made for an attachment that has no catalog to hang from.
    TElPDFDictionary* catalog = GetDocumentCatalog();
    // Leaves the loop altogether, as the catalog is the same for every later attachment, and does
    // so before changed is set.
    if (!catalog) break;
    changed = true;
    // Noted before a dictionary is made below: it decides whether the name tree gets a new entry.
    const bool hadFileSpec = att.FAttObj != nullptr;

    // The embedded-file stream.
    TElPDFStream* stream = att.FStreamObj;
    const bool newStream = stream == nullptr;
    if (newStream) {
      stream = CreateStream(file);
    } else {
      MarkContainerChanged(stream);
    }
    TElPDFDictionary* streamDict = stream->Dict();
    // Without a data stream the stored content stays, and only the dictionaries are brought up to
    // date.
    if (TMemoryStream* data = att.DataStream()) {
      // New content replaces the old whole, filters and all.
      for (std::string_view key : {"Filter", "DL", "DecodeParms"}) streamDict->RemoveItemByName(key);
      // These are the bytes before compression. /Size and /CheckSum describe the file as a reader
      // extracts it, so both are taken from here, and CompressStream runs after them.
      const std::string& bytes = data->Bytes();
      stream->SetStream(bytes);
      stream->SetCR2(file->NewLineBytes());
      TElPDFDictionary* params = GetDictionaryObjectFromDictionary(streamDict, "Params", false);
      if (!params) {
        params = file->New<TElPDFDictionary>();
        streamDict->Add(std::string_view("Params"), params);
      }
      AddIntObjectToDictionary(params, "Size", static_cast<int64_t>(bytes.size()), true);
      // An unset date is not written, and a date already present in the dictionary then stays.
      if (att.FCreationDate != EmptyDateTime)
        AddStringObjectToDictionary(params, "CreationDate", BytesOfString(EncodePDFDate(att.FCreationDate, utcPostfix)),
                                    seBinary, true);
      if (att.FModificationDate != EmptyDateTime)
        AddStringObjectToDictionary(params, "ModDate", BytesOfString(EncodePDFDate(att.FModificationDate, utcPostfix)),
                                    seBinary, true);
      // The attachment's own fields are set too, so that they agree with what is being written.
      att.FMD5Checksum = HashMD5(bytes);
      att.FSize = static_cast<int64_t>(bytes.size());
      AddStringObjectToDictionary(params, "CheckSum", att.FMD5Checksum, seHexadecimal, true);
      params->setRender(true);
      CompressStream(stream, false);
    }
    if (!att.FSubType.empty()) AddNameObjectToDictionary(streamDict, "Subtype", att.FSubType, true);
    streamDict->setRender(true);
    TElPDFRef* streamRef = nullptr;
    // Streams must be indirect objects in a PDF, so the new one gets its number here; the
    // reference is kept for the /EF entry further down.
    if (newStream) {
      int32_t objNum = 0;
      int32_t genNum = 0;
      CreateIndirectObject(stream, objNum, genNum);
      streamRef = CreateReference(objNum, genNum);
      att.FStreamObj = stream;
    }

    // The /Filespec dictionary.
    TElPDFDictionary* fileSpec = att.FAttObj;
    if (!fileSpec) fileSpec = file->New<TElPDFDictionary>();
    // An empty name does not replace the stored one. The description below has no such test, so a
    // cleared one is passed on as well.
    if (!att.FFilename.empty())
      AddStringObjectToDictionary(fileSpec, "F", BytesOfString(att.FFilename), seBinary, true);
    if (!att.FUnicodeFilename.empty())
      AddStringObjectToDictionary(fileSpec, "UF", EncodeTextString(att.FUnicodeFilename), seBinary, true);
    // The last branch removes the entry, so that an earlier relationship does not outlive a change
    // to an unnamed one.
    if (const char16_t* relationship = RelationshipName(att))
      AddNameObjectToDictionary(fileSpec, "AFRelationship", relationship, true);
    else if (att.AssociatedFileRelationship() == afrCustom)
      AddNameObjectToDictionary(fileSpec, "AFRelationship", att.FAssociatedFileRelationshipName, true);
    else
      fileSpec->RemoveItemByName("AFRelationship");
    AddStringObjectToDictionary(fileSpec, "Desc", EncodeTextString(att.FDescription), seBinary, true);
    AddNameObjectToDictionary(fileSpec, "Type", u"Filespec", true);
    TElPDFDictionary* ef = GetDictionaryObjectFromDictionary(fileSpec, "EF", false);
    if (!ef) {
      ef = file->New<TElPDFDictionary>();
      fileSpec->Add(std::string_view("EF"), ef);
    }
    // An existing entry is kept, since its stream was updated in place. Otherwise the reference is
    // the one made above or, for an older stream, is built from its object number.
    if (!ef->GetItemByName(std::string_view("F"))) {
      TElPDFIndirect* streamObj = IndirectOf(stream);
      if (!streamRef && streamObj) streamRef = CreateReference(streamObj->ObjNumber(), streamObj->GenNumber());
      if (streamRef) AddReferenceToDictionary(ef, "F", streamRef);
    }
    ef->setRender(true);
    fileSpec->setRender(true);
    TElPDFIndirect* fileSpecObj = IndirectOf(fileSpec);
    // The name tree and /AF refer to this dictionary by number, so one that is not yet indirect is
    // made so before any reference to it is built.
    if (fileSpecObj) {
      MarkContainerChanged(fileSpec);
    } else {
      int32_t objNum = 0;
      int32_t genNum = 0;
      fileSpecObj = CreateIndirectObject(fileSpec, objNum, genNum);
    }
    // Gives a new reference object per use, because the /AF array and the name tree each hold
    // their own.
    const auto fileSpecRef = [&] { return CreateReference(fileSpecObj->ObjNumber(), fileSpecObj->GenNumber()); };

    // The associated-file link, once.
    if (TElPDFDictionary* owner = att.FAssociatedFilePDFObject) {
      TElPDFArray* af = AsArray(FollowOnce(owner->GetItemByName(std::string_view("AF"))));
      if (!af) {
        af = file->New<TElPDFArray>();
        owner->Add(std::string_view("AF"), af);
      }
      bool listed = false;
      // Compared after following references, so saving again does not list the same file twice.
      for (int64_t i = 0; i < af->Count() && !listed; ++i) listed = FollowReferences(af->Items(i)) == fileSpec;
      if (!listed) af->Add(fileSpecRef());
      af->setRender(true);
      MarkContainerChanged(af);
    }

    // The name tree.
    // A new indirect dictionary referenced from parent under key.
    const auto newDictionaryIn = [&](TElPDFDictionary* parent, std::string_view key) {
      auto* made = file->New<TElPDFDictionary>();
      int32_t objNum = 0;
      int32_t genNum = 0;
      // The number has to exist before the parent can refer to it, so the dictionary becomes
      // indirect first.
      CreateIndirectObject(made, objNum, genNum);
      parent->Add(key, CreateReference(objNum, genNum));
      MarkContainerChanged(parent);
      return made;
    };
    TElPDFDictionary* namesDict = GetDocumentNameDictionary();
    if (!namesDict) namesDict = newDictionaryIn(catalog, "Names");
    TElPDFDictionary* tree = DictionaryEntry(namesDict, "EmbeddedFiles");
    if (!tree) tree = newDictionaryIn(namesDict, "EmbeddedFiles");
    const std::vector<TElPDFDictionary*> nodes = ExpandKids(tree);
    // Lets the climb below go from a leaf to its ancestors. try_emplace keeps the first parent
    // found, should a kid be listed under two.
    std::unordered_map<const TElPDFDictionary*, TElPDFDictionary*> parentOf;
    for (TElPDFDictionary* node : nodes) {
      TElPDFArray* kids = AsArray(FollowOnce(node->GetItemByName(std::string_view("Kids"))));
      for (int64_t i = 0; kids && i < kids->Count(); ++i)
        if (auto* kid = PDFCast<TElPDFDictionary>(FollowReferences(kids->Items(i)))) parentOf.try_emplace(kid, node);
    }
    // The last leaf that already has a /Names array is preferred, then the last node without
    // /Kids, then the first node. This choice stands for an attachment that already had a file
    // specification; a new one picks its leaf by key further down.
    TElPDFDictionary* leaf = nullptr;
    for (TElPDFDictionary* node : nodes)
      if (!node->GetItemByName(std::string_view("Kids")) && AsArray(FollowOnce(node->GetItemByName("Names"))))
        leaf = node;
    if (!leaf)
      for (TElPDFDictionary* node : nodes)
        if (!node->GetItemByName(std::string_view("Kids"))) leaf = node;
    if (!leaf) leaf = nodes.front();
    TElPDFArray* names = AsArray(FollowOnce(leaf->GetItemByName(std::string_view("Names"))));
    if (!names) {
      names = file->New<TElPDFArray>();
      leaf->Add(std::string_view("Names"), names);
    }

    if (!hadFileSpec) {
      if (att.FObjectName.empty()) {
        std::u16string greatest;
        // The greatest earlier name plus a digit sorts after all earlier ones: after a, b and z it
        // is z0 to z9. With no earlier names it is the digit alone.
        for (size_t j = 0; j < index; ++j) greatest = std::max(greatest, FAttachedFiles[j]->FObjectName);
        greatest += u'0' + static_cast<char16_t>(static_cast<unsigned char>(RandomBytes(1)[0]) % 10);
        att.FObjectName = std::move(greatest);
      }
      // A name tree is searched by its keys' order: the new key goes to its place.
      const std::string key = EncodeTextStringUnicode(att.FObjectName);
      // The number of nodes bounds the descent, as a path without a loop cannot be longer.
      leaf = LeafForKey(tree, key, nodes.size());
      names = AsArray(FollowOnce(leaf->GetItemByName(std::string_view("Names"))));
      if (!names) {
        names = file->New<TElPDFArray>();
        leaf->Add(std::string_view("Names"), names);
      }
      // Steps over whole pairs until a key greater than the new one. With keys a and c, the key b
      // stops at position 2, in front of c; an equal key is passed, so the new entry follows it.
      int64_t at = 0;
      while (at + 1 < names->Count() && !ByteLess(key, KeyBytes(names->Items(at)))) at += 2;
      if (at > names->Count()) at = names->Count();
      auto* keyObj = file->New<TElPDFString>();
      keyObj->SetEncoding(seBinary);
      keyObj->SetBinaryValue(key);
      // Key and value go in side by side at an even position, which keeps the alternation that the
      // pair loops rely on.
      names->Insert(keyObj, at);
      names->Insert(fileSpecRef(), at + 1);
      // The leaf and every node above it (a loop in /Kids ends the climb).
      TElPDFDictionary* node = leaf;
      for (size_t steps = 0; node && steps < nodes.size(); ++steps) {
        WidenLimits(node, key);
        auto parent = parentOf.find(node);
        node = parent == parentOf.end() ? nullptr : parent->second;
      }
      // Set only now; from the next save on the attachment counts as having its entry, and no
      // second key is added.
      att.FAttObj = fileSpec;
    }
    // A later removal searches this array, so for a new attachment it must be the one the key went
    // into.
    if (!att.FNamesObj) att.FNamesObj = names;
    names->setRender(true);
    MarkContainerChanged(names);
    // Together with FNamesObj this lets the test at the top of the loop skip the attachment until
    // it is changed again.
    att.FModified = false;
  }
  return changed;
}

}  // namespace tessolde
