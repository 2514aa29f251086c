// Loads the input, loads every object it can, writes the file back as a full rewrite and
// loads the result: each object that loaded from the input must read back under the same
// numbers with the same value. Values compare by meaning, not by bytes (numbers by value,
// strings by their decoded bytes, streams by their dictionary and raw data, /Length aside,
// since the writer corrects a wrong one). Engine errors on the input are expected: an
// object that cannot be loaded is left out, an input that does not load or save ends the
// run. A rewrite that does not load, that needs its cross-references rebuilt, or that
// loses or changes an object is a finding: it is described on stderr, then trapped.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "pdf/base/errors.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/object.h"
#include "pdf/syntax/stream.h"
#include "pdf/syntax/xref_entry.h"
#include "platform/errors.h"
#include "platform/io_stream.h"

namespace tessolde {
namespace {

// Values are described down to this depth only (both reads are cut alike), so hostile
// nesting cannot exhaust the stack; the parser nests about half as deep.
constexpr int kMaxDepth = 1024;
// How much of a value or a serialisation a report shows.
constexpr size_t kShown = 1500;

using TNumbers = std::pair<int32_t, int32_t>;

// What an object of the input was, taken before the save: the save makes the file's
// stream hold the rewrite.
struct TSnapshot {
  std::string value;  // Describe's text
  int64_t inputOffset = 0;
  int64_t inputSize = 0;  // 0 for a member of an object stream
  int64_t writtenOffset = 0;
  int64_t writtenSize = 0;
};

// Bytes with their length in front, so that no content can pass for a delimiter.
void AppendBytes(std::string& out, const std::string& bytes) {
  out += std::to_string(bytes.size());
  out += ':';
  out += bytes;
}

void DescribeNumber(TElPDFReal* number, std::string& out) {
  if (const std::optional<int64_t> v = number->ExactInt()) {
    out += std::to_string(*v);
    return;
  }
  if (IsIntegerToken(number->Data())) {
    out += "bigint:";  // beyond 64 bits: its digits are its value
    for (char c : number->Data())
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\0') out += c;
    return;
  }
  if (number->TypeErr()) {
    out += "badnumber:";
    AppendBytes(out, number->Data());
    return;
  }
  const double d = number->RealValue();
  // 1.0 and 1 are the same number.
  if (d > -9e15 && d < 9e15 && d == static_cast<double>(static_cast<int64_t>(d))) {
    out += std::to_string(static_cast<int64_t>(d));
    return;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  out += buf;
}

// A text that two objects share exactly when they hold the same value.
void Describe(TElPDFObject* obj, std::string& out, int depth, bool streamDict = false) {
  if (depth > kMaxDepth) {
    out += "<too deep>";
    return;
  }
  if (obj == nullptr) {
    out += "<nil>";
  } else if (PDFCast<TElPDFNull>(obj)) {
    out += "null";
  } else if (auto* b = PDFCast<TElPDFBoolean>(obj)) {
    out += b->Bool() ? "true" : "false";
  } else if (auto* number = PDFCast<TElPDFReal>(obj)) {
    DescribeNumber(number, out);
  } else if (auto* s = PDFCast<TElPDFString>(obj)) {
    const std::string bytes = s->BinaryValue();
    if (s->TypeErr()) {
      out += "badstring";
      AppendBytes(out, s->Data());
    } else {
      out += "string";
      AppendBytes(out, bytes);
    }
  } else if (auto* name = PDFCast<TElPDFName>(obj)) {
    out += "/";
    AppendBytes(out, name->NameBytes());
  } else if (auto* ref = PDFCast<TElPDFRef>(obj)) {
    out += std::to_string(ref->ObjNumber()) + " " + std::to_string(ref->GenNumber()) + " R";
  } else if (auto* dict = PDFCast<TElPDFDictionary>(obj)) {
    out += "<<";
    for (int64_t i = 0; i < dict->Count(); ++i) {
      const std::string& key = dict->Names(i);
      if (streamDict && key == "Length") continue;
      out += " /";
      AppendBytes(out, key);
      out += ' ';
      Describe(dict->Items(i), out, depth + 1);
    }
    out += " >>";
  } else if (auto* array = PDFCast<TElPDFArray>(obj)) {
    out += "[";
    for (int64_t i = 0; i < array->Count(); ++i) {
      out += ' ';
      Describe(array->Items(i), out, depth + 1);
    }
    out += " ]";
  } else if (auto* stream = PDFCast<TElPDFStream>(obj)) {
    out += "stream ";
    Describe(stream->Dict(), out, depth + 1, true);
    const std::string data = stream->Stream();
    out += stream->TypeErr() ? " incomplete data " : " data ";
    AppendBytes(out, data);
  } else {
    out += obj->ClassName();
    out += ':';
    AppendBytes(out, obj->Data());
  }
}

// Bytes as a C string literal, cut at kShown.
std::string Escaped(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size() && i < kShown; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  if (bytes.size() > kShown) out += "...";
  return "\"" + out + "\"";
}

std::string Slice(const std::string& bytes, int64_t offset, int64_t size) {
  if (offset < 0 || size <= 0 || offset >= static_cast<int64_t>(bytes.size())) return {};
  return bytes.substr(static_cast<size_t>(offset), static_cast<size_t>(size));
}

[[noreturn]] void Fail(const TNumbers& n, const std::string& what, const TSnapshot& before, const std::string& after,
                       const std::string& input, const std::string& rewrite) {
  std::fprintf(stderr, "roundtrip: object %d %d: %s\n", n.first, n.second, what.c_str());
  std::fprintf(stderr, "  value read:      %s\n", Escaped(before.value).c_str());
  std::fprintf(stderr, "  value read back: %s\n", Escaped(after).c_str());
  if (before.inputSize > 0)
    std::fprintf(stderr, "  input bytes:     %s\n",
                 Escaped(Slice(input, before.inputOffset, before.inputSize)).c_str());
  std::fprintf(stderr, "  written bytes:   %s\n",
               Escaped(Slice(rewrite, before.writtenOffset, before.writtenSize)).c_str());
  __builtin_trap();
}

// Where the object stands in the input, for reports: from its entry's offset (its
// numbers) to its "endobj" (the parser's offset is that of the keyword "obj").
void InputSpan(TElPDFFile& file, const TNumbers& n, TElPDFIndirect* obj, const std::string& input, TSnapshot& s) {
  const TElPDFXrefEntry* entry = file.GetXRefEntry(n.first, n.second);
  if (obj->Compressed() || entry == nullptr || entry->EntryType() != etGeneric) return;
  s.inputOffset = std::min(entry->Ofs, obj->OrigOffset());
  int64_t end = obj->OrigOffset() + obj->Size();
  const size_t endObj = input.find("endobj", static_cast<size_t>(std::max<int64_t>(obj->OrigOffset(), 0)));
  if (endObj != std::string::npos && static_cast<int64_t>(endObj) <= end + 64) end = static_cast<int64_t>(endObj) + 6;
  s.inputSize = end - s.inputOffset;
}

// The other generations of n's number that loaded from the input: a cross-reference
// table holds one per number.
std::string OtherGenerations(const std::map<TNumbers, TElPDFIndirect*>& objects, const TNumbers& n) {
  std::string out;
  for (auto it = objects.lower_bound(TNumbers(n.first, INT32_MIN)); it != objects.end() && it->first.first == n.first;
       ++it)
    if (it->first.second != n.second) out += " " + std::to_string(it->first.second);
  return out.empty() ? out : " (generations loaded besides:" + out + ")";
}

// Resolves every reference of the root list; an object that cannot be loaded is left
// out. Loading may rebuild the entries, which replaces the root list: the walk then
// starts again over the new one.
void LoadEverything(TElPDFFile& file) {
  for (;;) {
    const bool rebuiltBefore = file.XRefRebuilded();
    bool restart = false;
    for (int64_t i = 0; i < file.Root()->Count() && !restart; ++i) {
      auto* ref = PDFCast<TElPDFRef>(file.Root()->Items(i));
      if (!ref) continue;
      try {
        ref->Obj();
      } catch (const EElException&) {
        RethrowIfFatal();
      }
      restart = !rebuiltBefore && file.XRefRebuilded();
    }
    if (!restart) return;
  }
}

// Every loaded object of the root list by its numbers.
std::map<TNumbers, TElPDFIndirect*> LoadedObjects(TElPDFFile& file) {
  std::map<TNumbers, TElPDFIndirect*> objects;
  for (int64_t i = 0; i < file.Root()->Count(); ++i) {
    auto* ref = PDFCast<TElPDFRef>(file.Root()->Items(i));
    if (!ref || !ref->Loaded() || !ref->Obj() || ref->ObjNumber() <= 0) continue;
    objects.emplace(TNumbers(ref->ObjNumber(), ref->GenNumber()), ref->Obj());
  }
  return objects;
}

}  // namespace
}  // namespace tessolde

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessolde;
  const std::string input(reinterpret_cast<const char*>(data), size);
  TMemoryStream source(input);
  TElPDFFile file(&source);
  std::map<TNumbers, TSnapshot> snapshots;
  std::map<TNumbers, TElPDFIndirect*> objects;
  try {
    file.Load();
    if (!file.Trailer()) return 0;
    LoadEverything(file);
    objects = LoadedObjects(file);
    for (const auto& [n, obj] : objects) {
      TSnapshot& s = snapshots[n];
      InputSpan(file, n, obj, input, s);
      try {
        Describe(obj->Obj(), s.value, 0);
      } catch (const EElException&) {
        RethrowIfFatal();
        snapshots.erase(n);  // its value cannot be read: nothing to compare
      }
    }
    file.PrepareFullRewrite();
    file.Save();
  } catch (const EElException&) {
    RethrowIfFatal();
    return 0;
  }
  const std::string rewrite = source.Bytes();
  // An object stream whose members were all read is written as those members alone.
  std::erase_if(snapshots, [&](const auto& entry) { return file.Unpacked(objects[entry.first]); });
  for (auto& [n, s] : snapshots) {
    s.writtenOffset = objects[n]->Offset();
    s.writtenSize = objects[n]->Size();
  }

  TMemoryStream written(rewrite);
  TElPDFFile again(&written);
  try {
    again.Load();
  } catch (const EElException& e) {
    RethrowIfFatal();
    std::fprintf(stderr, "roundtrip: the rewrite does not load: %s\nrewrite: %s\n", e.what(), Escaped(rewrite).c_str());
    __builtin_trap();
  }
  for (const auto& [n, s] : snapshots) {
    std::string value;
    try {
      TElPDFRef* ref = again.FindObj(n.first, n.second);
      TElPDFIndirect* obj = ref != nullptr ? ref->Obj() : nullptr;
      if (obj == nullptr) Fail(n, "missing from the rewrite" + OtherGenerations(objects, n), s, "", input, rewrite);
      if (obj->ObjNumber() != n.first || obj->GenNumber() != n.second)
        Fail(n, "reads back as object " + std::to_string(obj->ObjNumber()) + " " + std::to_string(obj->GenNumber()), s,
             "", input, rewrite);
      Describe(obj->Obj(), value, 0);
    } catch (const EElException& e) {
      RethrowIfFatal();
      Fail(n, std::string("cannot be read back: ") + e.what(), s, "", input, rewrite);
    }
    if (value != s.value) Fail(n, "reads back with another value", s, value, input, rewrite);
  }
  // Checked last: a rebuild usually comes from an object that no longer reads, which the
  // loop above describes better.
  if (again.XRefRebuilded()) {
    std::fprintf(stderr, "roundtrip: the rewrite's cross-reference table had to be rebuilt\nrewrite: %s\n",
                 Escaped(rewrite).c_str());
    __builtin_trap();
  }
  return 0;
}
