// Permission flags and the P value of both handler kinds.

#include "pdf/document/permissions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tessolde {
namespace {

// A set of permissions as eight bits in declaration order.
constexpr unsigned M = 1u << 0;  // Modify
constexpr unsigned E = 1u << 1;  // Extract
constexpr unsigned A = 1u << 2;  // Annotations
constexpr unsigned F = 1u << 3;  // FillInForms
constexpr unsigned X = 1u << 4;  // ExtractAcc
constexpr unsigned S = 1u << 5;  // Assemble
constexpr unsigned L = 1u << 6;  // LowQualityPrint
constexpr unsigned H = 1u << 7;  // HighQualityPrint
// Highest possible set as well, so the round-trip loop uses it as its last value.
constexpr unsigned kAll = 0xFF;

// Packs the eight getters into one number, so a test can compare a whole set at once. It is the
// inverse of FromMask.
unsigned MaskOf(const TElPDFPermissions& p) {
  return (p.Modify() ? M : 0) | (p.Extract() ? E : 0) | (p.Annotations() ? A : 0) | (p.FillInForms() ? F : 0) |
         (p.ExtractAcc() ? X : 0) | (p.Assemble() ? S : 0) | (p.LowQualityPrint() ? L : 0) |
         (p.HighQualityPrint() ? H : 0);
}

// Builds the object through its setters alone, so a test of Load or Save starts from flags that
// neither of them produced.
TElPDFPermissions FromMask(unsigned mask) {
  TElPDFPermissions p;
  p.SetModify(mask & M);
  p.SetExtract(mask & E);
  p.SetAnnotations(mask & A);
  p.SetFillInForms(mask & F);
  p.SetExtractAcc(mask & X);
  p.SetAssemble(mask & S);
  p.SetLowQualityPrint(mask & L);
  p.SetHighQualityPrint(mask & H);
  return p;
}

// Turns a set into readable text for failure messages. X | L | H, which is 0xD0, gives
// "ExtractAcc+LowQualityPrint+HighQualityPrint", and 0 gives "none".
std::string Describe(unsigned mask) {
  // The order must follow the bit constants above, since the index is used as the bit number.
  static const char* const kNames[] = {"Modify",     "Extract",  "Annotations",     "FillInForms",
                                       "ExtractAcc", "Assemble", "LowQualityPrint", "HighQualityPrint"};
  std::string s;
  for (int i = 0; i < 8; ++i)
    if (mask & (1u << i)) s += std::string(s.empty() ? "" : "+") + kNames[i];
  return s.empty() ? "none" : s;
}

// DisableAll runs after everything was switched on; on a fresh object, where all flags are off
// already, it would pass without doing anything.
TEST(Permissions, StartOffAndSwitchAll) {
  TElPDFPermissions p;
  EXPECT_EQ(MaskOf(p), 0u);
  p.SwitchAll(true);
  EXPECT_EQ(MaskOf(p), kAll);
  p.DisableAll();
  EXPECT_EQ(MaskOf(p), 0u);
}

// P values as found in files. The standard-handler rows with a "qpdf" note were written
// by qpdf, whose own permission report gave the expected set.
TEST(Permissions, LoadRealValues) {
  // P is 64 bits wide so that signed values as they stand in /P and plain hexadecimal ones fit in
  // one table.
  struct Case {
    int64_t P;
    int32_t revision;
    bool pubKey;
    unsigned expected;
    const char* note;
  } cases[] = {
      {-4, 3, false, kAll, "everything allowed"},
      {-3904, 3, false, 0, "nothing allowed"},
      {-1340, 3, false, X | L | H, "print and accessibility"},
      {-1340, 4, false, X | L | H, "revision 4 reads like 3"},
      {-1340, 6, false, X | L | H, "revision 6 reads like 3"},
      {-44, 3, false, E | F | X | S | L | H, "no modify, no annotations"},
      {-1856, 3, false, H, "high-quality print bit alone"},
      {-3392, 4, false, X, "qpdf --print=none --modify=none --extract=n"},
      {-2108, 4, false, F | X | S | L, "qpdf --print=low --modify=form --extract=n"},
      {-12, 4, false, E | A | F | X | S | L | H, "qpdf --print=full --modify=annotate"},
      {-2352, 4, false, E | X | S, "qpdf --modify=assembly --print=none"},
      {-48, 2, false, E | X, "qpdf 40-bit --extract=y only"},
      {-20, 2, false, M | A | F | S | L | H, "qpdf 40-bit --extract=n only"},
      {-64, 2, false, 0, "qpdf 40-bit nothing allowed"},
      {0x04, 2, false, L | H, "one print bit gives both prints"},
      {0x04, 2, true, L | H, "revision 2 ignores the handler kind"},
      {-1340, 2, false, L | H, "revision 2 reads only the low bits"},
      {252, 2, false, kAll, "revision 2 everything allowed"},
      {192, 2, false, 0, "revision 2 nothing allowed"},
      {0x210100C0, 3, true, M | A | F, "public key: the shared mask sets three"},
      {0x010000C0, 3, true, 0, "public key: nothing allowed"},
      {0x20000000, 3, true, 0, "public key: half the shared mask is not enough"},
      {0x04000000, 3, true, L, "public key: low print alone"},
      {0x00080000, 3, true, 0, "public key: half the high-print mask"},
      {0x04080000, 3, true, L | H, "public key: high print contains low print"},
      {0x10000000 | 0x00020000 | 0x00040000, 3, true, E | X | S, "public key: single bits"},
      {-1340, 3, true, kAll, "public key: all high bits set"},
      {-3904, 3, true, kAll, "public key reads a standard value as all"},
  };
  for (const auto& c : cases) {
    // Each row runs from all flags off and from all on, because Load must clear flags as well as
    // set them. Starting only from off would not notice a flag that is never cleared.
    for (const bool startOn : {false, true}) {
      TElPDFPermissions p;
      p.SwitchAll(startOn);
      // The cast wraps modulo 2^32 and keeps the bit pattern: -1340 becomes 0xFFFFFAC4, whose bits
      // 0x800, 0x200 and 0x04 are high print, ExtractAcc and low print in the standard layout.
      p.Load(static_cast<uint32_t>(c.P), c.revision, c.pubKey);
      EXPECT_EQ(Describe(MaskOf(p)), Describe(c.expected))
          << c.note << " (P " << c.P << ", R " << c.revision << ", start " << startOn << ")";
    }
  }
}

// Load returns before it picks a layout here. At a valid revision -4 would grant everything and 0
// would clear everything, so the mixed and the full starting set would show a change.
TEST(Permissions, LoadBelowRevision2ChangesNothing) {
  for (const int32_t revision : {1, 0, -1}) {
    for (const unsigned mask : {0u, M | L, kAll}) {
      TElPDFPermissions p = FromMask(mask);
      p.Load(static_cast<uint32_t>(-4), revision, false);
      p.Load(0, revision, true);
      EXPECT_EQ(MaskOf(p), mask) << "R " << revision;
    }
  }
}

// Fixes the exact numbers written, which a round trip alone would not do. L | H with the
// public-key handler gives 0x010000C0 | 0x04000000 | 0x04080000 = 0x050800C0. Below revision 2 the
// result is 192 whatever the flags and the handler.
TEST(Permissions, SaveValues) {
  struct Case {
    unsigned mask;
    int32_t revision;
    bool pubKey;
    int64_t expected;
  } cases[] = {
      {0, 2, false, 192},
      {kAll, 2, false, 252},
      {S, 2, false, 200},
      {X, 2, true, 0xC0 + 0x10},
      {H, 2, false, 0xC0 + 0x04},
      {F, 2, false, 0xC0 + 0x20},
      {0, 3, false, -3904},
      {kAll, 3, false, -4},
      {H, 3, false, -1856},
      {X | L | H, 3, false, -1340},
      {0, 4, false, -3904},
      {kAll, 6, false, -4},
      {M, 3, true, 0x210100C0},
      {A, 3, true, 0x210100C0},
      {M | A | F, 3, true, 0x210100C0},  // overlapping masks combine, they do not add up
      {0, 3, true, 0x010000C0},
      {L | H, 4, true, 0x050800C0},
      {kAll, 3, true, 0x350F00C0},
      {0, 1, false, 192},
      {kAll, 1, true, 192},
      {kAll, 0, false, 192},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FromMask(c.mask).Save(c.revision, c.pubKey), c.expected)
        << Describe(c.mask) << ", R " << c.revision << ", public key " << c.pubKey;
  }
}

// Every one of the 256 sets: flags -> P -> flags.
TEST(Permissions, RoundTripEverySet) {
  // The bound is inclusive, so the full set 0xFF is tested too.
  for (unsigned mask = 0; mask <= kAll; ++mask) {
    const TElPDFPermissions saved = FromMask(mask);

    // These revisions share the standard layout, where each permission has a bit of its own, so
    // the set must come back exactly.
    for (const int32_t revision : {3, 4, 6}) {
      TElPDFPermissions p;
      const int32_t P = saved.Save(revision, false);
      p.Load(static_cast<uint32_t>(P), revision, false);
      EXPECT_EQ(MaskOf(p), mask) << Describe(mask) << ", R " << revision;
      // The base bits must be present in each value: everything from 0x1000 upward, and 0xC0.
      EXPECT_EQ(static_cast<uint32_t>(P) & 0xFFFFF0C0u, 0xFFFFF0C0u) << Describe(mask);
    }

    // Revision 2 keeps one bit per pair: either member grants both.
    {
      // The four pair bits 0x04, 0x08, 0x10 and 0x20 add at most 60 to the base of 192, hence the
      // limits 192 and 252.
      const int32_t P = saved.Save(2, false);
      EXPECT_GE(P, 192);
      EXPECT_LE(P, 252);
      // Revision 2 is chosen before the handler kind is looked at, so both kinds must write the
      // same value.
      EXPECT_EQ(saved.Save(2, true), P);
      TElPDFPermissions p;
      p.Load(static_cast<uint32_t>(P), 2, false);
      unsigned expected = 0;
      // Assemble alone, for example, is saved as 0x08 and read back as Modify and Assemble.
      if (mask & (M | S)) expected |= M | S;
      if (mask & (E | X)) expected |= E | X;
      if (mask & (A | F)) expected |= A | F;
      if (mask & (L | H)) expected |= L | H;
      EXPECT_EQ(Describe(MaskOf(p)), Describe(expected)) << "R 2 from " << Describe(mask);
    }

    // The public-key layout grants what its overlapping masks imply, and a second
    // save of what was read gives the same value.
    {
      // Extract, ExtractAcc, Assemble and HighQualityPrint each own a bit that no other mask
      // contains, so they come back exactly as saved.
      const int32_t P = saved.Save(3, true);
      TElPDFPermissions p;
      p.Load(static_cast<uint32_t>(P), 3, true);
      unsigned expected = mask & (E | X | S | H);
      // Modify or Annotations writes 0x20010000, which includes the 0x00010000 of FillInForms. The
      // reverse does not hold: FillInForms alone lacks 0x20000000 and grants neither of them.
      if (mask & (M | A)) expected |= M | A | F;
      if (mask & F) expected |= F;
      if (mask & (L | H)) expected |= L;
      EXPECT_EQ(Describe(MaskOf(p)), Describe(expected)) << "public key from " << Describe(mask);
      // A permission gained on reading has its whole mask in P already, so combining it in again
      // adds no bit.
      EXPECT_EQ(p.Save(3, true), P) << Describe(mask);
    }
  }
}

}  // namespace
}  // namespace tessolde
