#pragma once
// The PDF object family: the base class, the scalar kinds and the end markers.
// Every object keeps its serialised token (Data) and the whitespace after it, so
// untouched objects are written back byte for byte.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "pdf/syntax/spacing.h"

namespace tessolde {

class TElPDFFile;
class TStream;

// The pass that only TElPDFFile can make: the constructors of everything a file owns
// take it, so that TElPDFFile::New is the one way to create such a thing, and the file
// owns it from the start.
class TPDFOwnerKey {
  friend class TElPDFFile;
  TPDFOwnerKey() = default;
};

// Anything a TElPDFFile owns: objects and cross-reference entries.
class TElPDFOwned {
 public:
  virtual ~TElPDFOwned() = default;

 private:
  friend class TElPDFFile;
  size_t FOwnIndex = 0;   // where the file keeps it, so that a release costs no search
  uint32_t FOwnSize = 0;  // the size of the whole object, for the file's pool
};

// One bit per class of the object family: an object's Kind() holds its own class's bit
// and those of its ancestors, so a kind test is one virtual call and a mask instead of
// a dynamic_cast (which compares type names along the hierarchy).
enum TPDFKind : uint32_t {
  pkObject = 1u << 0,
  pkNull = 1u << 1,
  pkBoolean = 1u << 2,
  pkReal = 1u << 3,
  pkString = 1u << 4,
  pkComment = 1u << 5,
  pkName = 1u << 6,
  pkEndA = 1u << 7,
  pkEndD = 1u << 8,
  pkEndObj = 1u << 9,
  pkCpxObj = 1u << 10,
  pkArray = 1u << 11,
  pkDictionary = 1u << 12,
  pkRefSortedArray = 1u << 13,
  pkIndirect = 1u << 14,
  pkRef = 1u << 15,
  pkXRef = 1u << 16,
  pkStream = 1u << 17,
};

class TElPDFObject : public TElPDFOwned {
 public:
  static constexpr uint32_t kKind = pkObject;
  virtual uint32_t Kind() const { return kKind; }
  // Creates the object owned by file (never null).
  // Made by TElPDFFile::New, which gives the file the object to own.
  TElPDFObject(TPDFOwnerKey key, TElPDFFile* file);
  TElPDFObject(const TElPDFObject&) = delete;
  TElPDFObject& operator=(const TElPDFObject&) = delete;

  virtual const char* ClassName() const { return "TElPDFObject"; }

  virtual const std::string& GetData();
  virtual void SetData(std::string_view bytes);
  // Regenerates Data from the object's value.
  virtual void Refresh() {}
  virtual TElPDFObject* CreateCopy();
  // Refresh, then write Data (recording Offset and Size) and After.
  virtual void Write(TStream& stream);

  const std::string& Data() { return GetData(); }
  TElPDFFile* File() const { return FFile; }
  TElPDFObject* Parent() const { return FParent; }
  void SetParent(TElPDFObject* parent) { FParent = parent; }
  std::string_view After() const { return sp_after; }
  void SetAfter(std::string_view bytes) { sp_after.assign(bytes); }
  std::string_view Between() const { return sp_between; }
  void SetBetween(std::string_view bytes) { sp_between.assign(bytes); }
  bool TypeErr() const { return ftypeerr; }
  int64_t Offset() const { return FOffset; }
  int64_t Size() const { return FSize; }
  int64_t OrigOffset() const { return FOrigOffset; }
  void SetOrigOffset(int64_t offset) { FOrigOffset = offset; }
  // Offset and size of the token as placed by a writer that does not go through Write.
  void SetWritePosition(int64_t offset, int64_t size) {
    FOffset = offset;
    FSize = size;
  }
  void ShiftOffset(int64_t delta) { FOffset += delta; }
  void* Tag() const { return FTag; }
  void SetTag(void* tag) { FTag = tag; }

  // The position of the token in the last output: Offsets summed along Parent.
  int64_t AbsoluteOffset() const;

 protected:
  void CopyBaseProps(TElPDFObject* target) const;
  [[noreturn]] static void RaiseCloneFailed();

  bool ftypeerr = false;  // first: it fits in the padding after TElPDFOwned's members
  TElPDFFile* FFile;
  TElPDFObject* FParent = nullptr;
  std::string FData;
  TPDFSpacing sp_after;
  TPDFSpacing sp_between;
  int64_t FOffset = 0;
  int64_t FSize = 0;
  int64_t FOrigOffset = 0;
  void* FTag = nullptr;
};

class TElPDFNull : public TElPDFObject {
 public:
  using TElPDFObject::TElPDFObject;
  const char* ClassName() const override { return "TElPDFNull"; }
  static constexpr uint32_t kKind = TElPDFObject::kKind | pkNull;
  uint32_t Kind() const override { return kKind; }
  TElPDFObject* CreateCopy() override;
};

class TElPDFBoolean : public TElPDFObject {
 public:
  using TElPDFObject::TElPDFObject;
  const char* ClassName() const override { return "TElPDFBoolean"; }
  static constexpr uint32_t kKind = TElPDFObject::kKind | pkBoolean;
  uint32_t Kind() const override { return kKind; }
  bool Bool() const { return FData == "true"; }
  void SetBool(bool value) { FData = value ? "true" : "false"; }
  TElPDFObject* CreateCopy() override;
};

// Integers and reals share one class.
class TElPDFReal : public TElPDFObject {
 public:
  using TElPDFObject::TElPDFObject;
  const char* ClassName() const override { return "TElPDFReal"; }
  static constexpr uint32_t kKind = TElPDFObject::kKind | pkReal;
  uint32_t Kind() const override { return kKind; }
  void SetData(std::string_view bytes) override;
  TElPDFObject* CreateCopy() override;

  double RealValue() const;
  // Fixed notation, up to 15 significant digits, never an exponent.
  void SetRealValue(double value);
  // The integer readers of the token (see ExactInteger and RoundedInteger below).
  std::optional<int64_t> ExactInt(int64_t min = std::numeric_limits<int64_t>::min(),
                                  int64_t max = std::numeric_limits<int64_t>::max()) const;
  std::optional<int64_t> RoundedInt() const;
  // RoundedInt, or 0 when there is none.
  int64_t IntValue() const;
  void SetIntValue(int64_t value);
  // The token is an integer that fits 64 bits.
  bool IsInt() const;

 private:
  void RefreshParent();
};

enum TPDFStringEncoding { seBinary = 0, seHexadecimal = 1, seOctal = 2 };

class TElPDFString : public TElPDFObject {
 public:
  using TElPDFObject::TElPDFObject;
  const char* ClassName() const override { return "TElPDFString"; }
  static constexpr uint32_t kKind = TElPDFObject::kKind | pkString;
  uint32_t Kind() const override { return kKind; }
  void SetData(std::string_view bytes) override;
  TElPDFObject* CreateCopy() override;

  // Decodes Data; empty when it cannot be decoded (TypeErr, as SetData found).
  std::string BinaryValue() const;
  void SetBinaryValue(std::string_view bytes);
  std::u16string Str() const;
  void SetStr(std::u16string_view text);
  TPDFStringEncoding Encoding() const { return FEncoding; }
  void SetEncoding(TPDFStringEncoding encoding) { FEncoding = encoding; }
  const std::string& OrigBinaryValue() const { return FOrigBinaryValue; }
  void SetOrigBinaryValue(std::string_view bytes) { FOrigBinaryValue.assign(bytes); }

 private:
  TPDFStringEncoding FEncoding = seBinary;
  std::string FOrigBinaryValue;
};

class TElPDFComment : public TElPDFObject {
 public:
  TElPDFComment(TPDFOwnerKey key, TElPDFFile* file);
  const char* ClassName() const override { return "TElPDFComment"; }
  static constexpr uint32_t kKind = TElPDFObject::kKind | pkComment;
  uint32_t Kind() const override { return kKind; }
  void SetData(std::string_view bytes) override;
  TElPDFObject* CreateCopy() override;

  // The bytes after "%", end of line included; empty when Data holds no comment.
  std::string Comment() const;
  void SetComment(std::string_view bytes);
};

class TElPDFName : public TElPDFObject {
 public:
  using TElPDFObject::TElPDFObject;
  const char* ClassName() const override { return "TElPDFName"; }
  static constexpr uint32_t kKind = TElPDFObject::kKind | pkName;
  uint32_t Kind() const override { return kKind; }
  void SetData(std::string_view bytes) override;
  TElPDFObject* CreateCopy() override;

  // The decoded name, one character per byte; empty when Data holds no valid name.
  std::u16string Name() const;
  void SetName(std::u16string_view name);
  // The same as bytes.
  std::string NameBytes() const;
  void SetNameBytes(std::string_view name);
};

// End markers the parser returns; never stored in a container.
class TPDFEndA : public TElPDFObject {
 public:
  using TElPDFObject::TElPDFObject;
  const char* ClassName() const override { return "TPDFEndA"; }
  static constexpr uint32_t kKind = TElPDFObject::kKind | pkEndA;
  uint32_t Kind() const override { return kKind; }
};
class TPDFEndD : public TElPDFObject {
 public:
  using TElPDFObject::TElPDFObject;
  const char* ClassName() const override { return "TPDFEndD"; }
  static constexpr uint32_t kKind = TElPDFObject::kKind | pkEndD;
  uint32_t Kind() const override { return kKind; }
};
class TPDFEndObj : public TElPDFObject {
 public:
  using TElPDFObject::TElPDFObject;
  const char* ClassName() const override { return "TPDFEndObj"; }
  static constexpr uint32_t kKind = TElPDFObject::kKind | pkEndObj;
  uint32_t Kind() const override { return kKind; }
};

// The object as T when it is one (T a class of the family above), else null.
template <class T>
T* PDFCast(TElPDFObject* o) {
  return o != nullptr && (o->Kind() & T::kKind) == T::kKind ? static_cast<T*>(o) : nullptr;
}
template <class T>
const T* PDFCast(const TElPDFObject* o) {
  return o != nullptr && (o->Kind() & T::kKind) == T::kKind ? static_cast<const T*>(o) : nullptr;
}

// ---- the integer reader ----
// Every integer the engine takes from a file is read here, under one of two rules.
// Structural numbers (object and generation numbers, offsets, /Length, /Size, /Prev,
// /N, /First, /Index, /W) are exact: only an integer token counts, and only inside the
// range its use allows; a real, even "3.0", is refused, because rounding it would name
// another object or another byte. Values (a /Rotate of 90.0, a /P of 2.0) are rounded:
// a real gives its nearest integer. Whitespace may surround a token and follow its sign.

// A sign and digits only, however many digits: the token is written as an integer.
bool IsIntegerToken(std::string_view token);
// The value of an integer token when it lies in [min, max]; nothing for a real, a token
// that is no number, or a value outside the range (64 bits included).
std::optional<int64_t> ExactInteger(std::string_view token, int64_t min = std::numeric_limits<int64_t>::min(),
                                    int64_t max = std::numeric_limits<int64_t>::max());
// An integer token's value, or a real rounded (CorrectRound); nothing when the token is
// no number or the result does not fit 64 bits.
std::optional<int64_t> RoundedInteger(std::string_view token);
// ExactInteger of a number object; nothing for any other object (null included).
std::optional<int64_t> ExactIntOf(const TElPDFObject* o, int64_t min = std::numeric_limits<int64_t>::min(),
                                  int64_t max = std::numeric_limits<int64_t>::max());
// An object or generation number that can name an entry: exact, in [0, 2^31 - 1].
std::optional<int32_t> ObjectNumberOf(const TElPDFObject* o);
// Rounding of RoundedInteger: halves go up (2.5 -> 3, -2.5 -> -2); 0 when out of range.
int64_t CorrectRound(double x);

}  // namespace tessolde
