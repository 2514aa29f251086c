// The object parser: tokens, repairs of damaged input, limits, and writing back.

#include "pdf/syntax/parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pdf/base/errors.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/object.h"
#include "pdf/syntax/repair_index.h"
#include "pdf/syntax/stream.h"
#include "pdf/syntax/xref_entry.h"
#include "platform/io_stream.h"

namespace tessolde {
namespace {

// A file whose loader finds objects at fixed offsets, the way the real loader reads them:
// number, number, indirect object, with the stream position restored.
class TTestFile : public TElPDFFile {
 public:
  using TElPDFFile::TElPDFFile;
  std::map<int32_t, int64_t> offsets;
  int loads = 0;

  TElPDFIndirect* LoadObjByRef(TStream* stream, int32_t objN, int32_t genN) override {
    ++loads;
    const auto it = offsets.find(objN);
    if (it == offsets.end()) return nullptr;
    const int64_t saved = stream->Position();
    struct Restore {
      TStream* s;
      int64_t pos;
      ~Restore() { s->SetPosition(pos); }
    } restore{stream, saved};
    stream->SetPosition(it->second);
    Read1Obj(stream);
    Read1Obj(stream);
    auto* ind = dynamic_cast<TElPDFIndirect*>(Read1Obj(stream));
    if (ind == nullptr) return nullptr;
    ind->SetObjNumber(objN);
    ind->SetGenNumber(genN);
    return ind;
  }
};

class Parser : public ::testing::Test {
 protected:
  std::unique_ptr<TMemoryStream> source;
  std::unique_ptr<TTestFile> file;

  void Open(const std::string& bytes) {
    file.reset();
    source = std::make_unique<TMemoryStream>(bytes);
    file = std::make_unique<TTestFile>(source.get());
  }
  TElPDFObject* Read() { return file->Read1Obj(source.get()); }
  // Opens bytes and returns the object after skip reads.
  TElPDFObject* ReadAt(const std::string& bytes, int skip) {
    Open(bytes);
    for (int i = 0; i < skip; ++i) Read();
    return Read();
  }
  int64_t Pos() { return source->Position(); }
};

std::string Kind(TElPDFObject* o) {
  if (o == nullptr) return "nil";
  std::string kind = o->ClassName();
  if (auto* ind = dynamic_cast<TElPDFIndirect*>(o)) kind += std::string("(") + Kind(ind->Obj()) + ")";
  return kind;
}

std::string Shown(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

// One row per token kind and per repair rule: the object read and where reading stops.
TEST_F(Parser, TokensAndRepairs) {
  struct Row {
    const char* rule;
    std::string input;
    int skip;          // objects read before the one examined
    std::string kind;  // class, with the value's class for indirect objects
    std::string data;  // Data; of the value for indirect objects
    std::string after;
    int64_t origOffset;
    int64_t next;  // stream position after the read
    bool reassemble;
  };
  const Row rows[] = {
      // Tokens.
      {"name", "/Type /X", 0, "TElPDFName", "/Type", " ", 0, 6, false},
      {"name with escape", "  /A#20B\r\n", 0, "TElPDFName", "/A#20B", "\r\n", 2, 10, false},
      {"number runs over regular bytes", "12abc x", 0, "TElPDFReal", "12abc", " ", 0, 6, false},
      {"real", "-3.5\t", 0, "TElPDFReal", "-3.5", "\t", 0, 5, false},
      {"real with leading point", ".5]", 0, "TElPDFReal", ".5", "", 0, 2, false},
      {"nested literal string", "(a(b)c) x", 0, "TElPDFString", "(a(b)c)", " ", 0, 8, false},
      {"escaped parenthesis", "(a\\)b)", 0, "TElPDFString", "(a\\)b)", "", 0, 6, false},
      {"hex string drops other bytes", "<4 1 G 4 2> ", 0, "TElPDFString", "<4142>", " ", 0, 12, false},
      {"comment with LF", "% c\n\n1", 0, "TElPDFComment", "% c\n", "\n", 0, 5, false},
      {"comment with CR LF", "%x\r\n1", 0, "TElPDFComment", "%x\r\n", "", 0, 4, false},
      {"comment at the end", "% tail", 0, "TElPDFComment", "% tail", "", 0, 6, false},
      {"null", "null\n", 0, "TElPDFNull", "null", "\n", 0, 5, false},
      {"true", "true ", 0, "TElPDFBoolean", "true", " ", 0, 5, false},
      {"false", "false", 0, "TElPDFBoolean", "false", "", 0, 5, false},
      {"reference keyword", "R /X", 0, "TElPDFRef", "R", " ", 0, 2, false},
      {"end of array", "]  x", 0, "TPDFEndA", "]", "", 0, 1, false},
      {"end of dictionary", ">> x", 0, "TPDFEndD", ">>", "", 0, 2, false},
      {"lone > at the very end", " >", 0, "TPDFEndD", ">>", "", 1, 2, false},
      {"endobj", "endobj\n", 0, "TPDFEndObj", "endobj", "", 0, 6, false},
      {"array", "[1 2] x", 0, "TElPDFArray", "[1 2]", " ", 0, 6, false},
      {"array cut off by the end", "[1 2", 0, "TElPDFArray", "[1 2]", "", 0, 4, false},
      {"dictionary", "<< /A 1 >>\n", 0, "TElPDFDictionary", "<< /A 1 >>", "\n", 0, 11, false},
      {"only whitespace", " \r\n\t", 0, "nil", "", "", 0, 4, false},
      // Byte-order marks.
      {"UTF-8 mark", "\xEF\xBB\xBF%PDF-1.4\n", 0, "TElPDFComment", "%PDF-1.4\n", "", 3, 12, true},
      {"UTF-16BE mark", "\xFE\xFF 7", 0, "TElPDFReal", "7", "", 3, 4, true},
      {"UTF-16LE mark",
       "\xFF\xFE"
       "7",
       0, "TElPDFReal", "7", "", 2, 3, true},
      // Indirect objects (the two numbers before "obj" are read first).
      {"indirect object", "12 0 obj\n<< /A 1 >>\nendobj\n", 2, "TElPDFIndirect(TElPDFDictionary)", "<< /A 1 >>", "\n",
       5, 27, false},
      {"obj without end of line", "1 0 obj << >> endobj", 2, "TElPDFIndirect(TElPDFDictionary)", "<< >>", "", 4, 20,
       true},
      {"enbobj", "1 0 obj\n5 enbobj\n", 2, "TElPDFIndirect(TElPDFReal)", "5", "\n", 4, 17, true},
      {"next token glued to endobj", "1 0 obj\n5 endobj2 0 obj 6 endobj", 2, "TElPDFIndirect(TElPDFReal)", "5", "", 4,
       16, false},
      {"empty object", "1 0 obj\nendobj", 2, "TElPDFIndirect(TElPDFNull)", "", "", 4, 14, false},
      {"missing endobj, next object follows", "1 0 obj\n<< >>\n2 0 obj << >> endobj", 2,
       "TElPDFIndirect(TElPDFDictionary)", "<< >>", "", 4, 14, true},
      {"missing endobj, startxref follows", "1 0 obj\n<< >>\nstartxref\n0\n%%EOF", 2,
       "TElPDFIndirect(TElPDFDictionary)", "<< >>", "", 4, 14, true},
      {"missing endobj, trailer follows", "1 0 obj\n5\ntrailer\n<< >>\n", 2, "TElPDFIndirect(TElPDFReal)", "5", "", 4,
       10, true},
      {"endobj cut short, next object follows", "1 0 obj\n5\nendob\n2 0 obj 6 endobj", 2, "TElPDFIndirect(TElPDFReal)",
       "5", "\n", 4, 16, true},
      {"endobj misspelled, xref follows", "1 0 obj\n<< >>\nendobk\nxref\n", 2, "TElPDFIndirect(TElPDFDictionary)",
       "<< >>", "\n", 4, 21, true},
      {"comment before endobj", "1 0 obj\n5 % note\nendobj\n", 2, "TElPDFIndirect(TElPDFReal)", "5", "", 4, 17, false},
      {"stray >> before endobj", "1 0 obj\n<< >> >> endobj\n", 2, "TElPDFIndirect(TElPDFDictionary)", "<< >>", "\n", 4,
       24, true},
      {"comment before the value", "1 0 obj\n%c\n\n7 endobj", 2, "TElPDFIndirect(TElPDFReal)", "7", "", 4, 20, false},
      {"comments before stream", "1 0 obj\n<< /Length 2 >> % c\n% d\nstream\nab\nendstream\nendobj\n", 2,
       "TElPDFIndirect(TElPDFStream)", "stream\nab\nendstream", "\n", 4, 59, false},
      // Unterminated literal strings.
      {"unterminated string closed before a line with an object", "(abc\n/Key (x) >> endobj", 0, "TElPDFString",
       "(abc)", "\n", 0, 5, false},
      {"unterminated nested string closes every level", "(a(b\n/K", 0, "TElPDFString", "(a(b))", "\n", 0, 5, false},
      {"string that swallowed >> and endobj", "(x\n>>\nendobj\n2 0 obj\n<< /T y) >>", 0, "TElPDFString", "(x)", "\n", 0,
       3, false},
      {"string with >> but no endobj stays whole", "(a >> b)", 0, "TElPDFString", "(a >> b)", "", 0, 8, false},
      // Cross-reference sections.
      {"trailer alone", "trailer\n<< /Size 2 >>\njunk [ ] startxref\n5\n%%EOF\n", 0, "TElPDFXRef",
       "trailer\n<< /Size 2 >>\nstartxref\n5\n%%EOF\n", "", 0, 49, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.rule);
    TElPDFObject* o = ReadAt(r.input, r.skip);
    EXPECT_EQ(Kind(o), r.kind);
    EXPECT_EQ(Pos(), r.next);
    EXPECT_EQ(file->PromptReassemble(), r.reassemble);
    if (o == nullptr) continue;
    auto* ind = dynamic_cast<TElPDFIndirect*>(o);
    TElPDFObject* valued = ind != nullptr ? ind->Obj() : o;
    ASSERT_NE(valued, nullptr);
    EXPECT_EQ(Shown(valued->Data()), Shown(r.data));
    EXPECT_EQ(Shown(o->After()), Shown(r.after));
    EXPECT_EQ(o->OrigOffset(), r.origOffset);
  }
}

// The children of a container as read: key, class, Data, After and position of each.
std::string Children(TElPDFObject* o) {
  auto* array = dynamic_cast<TElPDFArray*>(o);
  if (array == nullptr) return "not a container";
  auto* dict = dynamic_cast<TElPDFDictionary*>(o);
  std::string out;
  for (int64_t i = 0; i < array->Count(); ++i) {
    TElPDFObject* child = array->Items(i);
    if (!out.empty()) out += "; ";
    if (dict != nullptr) out += "/" + dict->Names(i) + "=";
    out += Kind(child) + " " + child->Data() + "|" + Shown(child->After()) + "@" + std::to_string(child->OrigOffset());
    if (child->Parent() != o) out += " (other parent)";
  }
  return out;
}

// Keys, references and the ends of containers are the tokens of most objects; each row
// reads them in a form that matters to how they are taken apart.
TEST_F(Parser, ContainerChildren) {
  struct Row {
    const char* rule;
    std::string input;
    std::string data;      // the container as rendered
    std::string children;  // as Children shows them
    int64_t next;          // stream position after the read
  };
  const Row rows[] = {
      {"references", "[1 0 R 2 0 R]", "[1 0 R 2 0 R]", "TElPDFRef 1 0 R| @5; TElPDFRef 2 0 R|@11", 13},
      {"numbers before a reference", "[1 2 3 0 R]", "[1 2 3 0 R]",
       "TElPDFReal 1| @1; TElPDFReal 2| @3; TElPDFRef 3 0 R|@9", 11},
      {"one number before a reference", "[7 2 0 R]", "[7 2 0 R]", "TElPDFReal 7| @1; TElPDFRef 2 0 R|@7", 9},
      {"numbers with leading zeros", "[00000000001 0 R 1 00 R]", "[1 0 R 1 0 R]",
       "TElPDFRef 1 0 R| @15; TElPDFRef 1 0 R|@22", 24},
      {"line ends between the numbers", "[1\r\n0\nR\n]", "[1 0 R\n]", "TElPDFRef 1 0 R|\\n@6", 9},
      {"comment after R", "[1 0 R%c\n2]", "[1 0 R 2]", "TElPDFRef 1 0 R|@5; TElPDFReal 2|@9", 11},
      {"reference cut off by the end", "[1 0 R", "[1 0 R]", "TElPDFRef 1 0 R|@5", 6},
      {"keys glued to values", "<</A 1 0 R/B/C>>", "<</A 1 0 R/B /C>>", "/A=TElPDFRef 1 0 R|@9; /B=TElPDFName /C|@12",
       16},
      {"number waiting when the next key comes", "<< /A 1 /B 2 0 R >>", "<< /A 1 /B 2 0 R >>",
       "/A=TElPDFReal 1| @6; /B=TElPDFRef 2 0 R| @15", 19},
      {"escaped and empty keys", "<< /A#20B 1 / 2 >>", "<< /A#20B 1 / 2 >>",
       "/A B=TElPDFReal 1| @10; /=TElPDFReal 2| @14", 18},
      {"nested containers", "<</K [3 0 R] /D <</E 4 0 R>> >>", "<</K [3 0 R] /D <</E 4 0 R>> >>",
       "/K=TElPDFArray [3 0 R]| @5; /D=TElPDFDictionary <</E 4 0 R>>| @16", 31},
      {"dictionary cut off by the end", "<< /K 5 0 R", "<< /K 5 0 R>>", "/K=TElPDFRef 5 0 R|@10", 11},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.rule);
    Open(r.input);
    TElPDFObject* o = Read();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(Shown(o->Data()), Shown(r.data));
    EXPECT_EQ(Children(o), r.children);
    EXPECT_EQ(Pos(), r.next);
  }
}

// Syntax the parser cannot accept: the error code, and where the stream stands.
TEST_F(Parser, Errors) {
  struct Row {
    const char* rule;
    std::string input;
    int skip;
    int32_t code;
  };
  const Row rows[] = {
      {"unknown keyword", "foo", 0, SB_PDF_ERROR_UNEXPECTED_CHARACTER},
      {"delimiter at a token start", ")", 0, SB_PDF_ERROR_UNEXPECTED_CHARACTER},
      {"brace", "{", 0, SB_PDF_ERROR_UNEXPECTED_CHARACTER},
      {"bad UTF-8 mark",
       "\xEF\xBB"
       "1",
       0, SB_PDF_ERROR_UNEXPECTED_CHARACTER},
      {"bad UTF-16 mark",
       "\xFE"
       "1",
       0, SB_PDF_ERROR_UNEXPECTED_CHARACTER},
      {"single >", "> 1", 0, SB_PDF_ERROR_BAD_OBJECT},
      {"hex string without >", "<41", 0, SB_PDF_ERROR_UNEXPECTED_EOF},
      {"unterminated string at the end", "(abc", 0, SB_PDF_ERROR_ILLEGAL_STRING},
      {"unterminated string, no object on later lines", "(abc\nfoo\nbar", 0, SB_PDF_ERROR_ILLEGAL_STRING},
      {"string ending in an escape", "(abc\\", 0, SB_PDF_ERROR_ILLEGAL_STRING},
      {"end after the value", "1 0 obj\n5", 2, SB_PDF_ERROR_UNEXPECTED_EOF},
      {"end after a comment value", "1 0 obj\n% c\n", 2, SB_PDF_ERROR_UNEXPECTED_EOF},
      {"end after obj", "1 0 obj\n", 2, SB_PDF_ERROR_UNEXPECTED_EOF},
      {"end after stream", "1 0 obj\n<< >>\nstream", 2, SB_PDF_ERROR_UNEXPECTED_EOF},
      {"end after the end of line of stream", "1 0 obj\n<< >>\nstream\r\n", 2, SB_PDF_ERROR_UNEXPECTED_EOF},
      {"stream after no dictionary", "1 0 obj\n5\nstream\ndata\nendstream\nendobj", 2,
       SB_PDF_ERROR_ILLEGAL_STREAM_DICTIONARY},
      {"missing endobj, a number without an object follows", "1 0 obj\n5 6 endobj", 2, SB_PDF_ERROR_BAD_OBJECT},
      {"missing endobj, nothing acceptable follows", "1 0 obj\n5 foo", 2, SB_PDF_ERROR_BAD_OBJECT},
      {"bare R as the value", "1 0 obj\nR\nendobj", 2, SB_PDF_ERROR_INVALID_REFERENCE},
      {"bare obj as the value", "1 0 obj\nobj 5 endobj\nendobj", 2, SB_PDF_ERROR_INVALID_INDIRECT_OBJECT},
      {"endobj look-alike with nothing acceptable after it", "1 0 obj\n5 endob\n7", 2, SB_PDF_ERROR_BAD_OBJECT},
      {"wrong end marker in an array", "[1 >>", 0, SB_PDF_ERROR_BAD_OBJECT},
      {"wrong end marker in a dictionary", "<< /A 1 ]", 0, SB_PDF_ERROR_BAD_OBJECT},
      {"endobj in a container", "[1 endobj", 0, SB_PDF_ERROR_BAD_OBJECT},
      {"cross-reference section in a container", "[1 trailer << /Size 1 >> ]", 0, SB_PDF_ERROR_BAD_OBJECT},
      {"key that is no name", "<< 1 /A >>", 0, SB_PDF_ERROR_BAD_OBJECT},
      {"two numbers left for a key", "<< /K 1 2 /L 3 >>", 0, SB_PDF_ERROR_BAD_OBJECT},
      {"two numbers before >>", "<< /K 1 2 >>", 0, SB_PDF_ERROR_BAD_OBJECT},
      {"R after one number", "[1 R]", 0, SB_PDF_ERROR_INVALID_REFERENCE},
      {"R after a real", "[1 2.5 R]", 0, SB_PDF_ERROR_INVALID_REFERENCE},
      {"reference number beyond 32 bits", "[4294967297 0 R]", 0, SB_PDF_ERROR_INVALID_REFERENCE},
      {"reference number one past 32 bits", "[2147483648 0 R]", 0, SB_PDF_ERROR_INVALID_REFERENCE},
      {"R glued to a word", "[1 0 Rx]", 0, SB_PDF_ERROR_UNEXPECTED_CHARACTER},
      {"reference without a key", "<< 1 0 R >>", 0, SB_PDF_ERROR_BAD_OBJECT},
      {"obj without numbers in a container", "[obj 5 endobj]", 0, SB_PDF_ERROR_INVALID_INDIRECT_OBJECT},
      {"negative subsection count", "xref\n0 -1\ntrailer\n<< >>", 0, SB_PDF_ERROR_INVALID_REFERENCE_TABLE},
      {"no trailer after the entries", "xref\n0 1\n0000000000 65535 f\r\nfoo\n<< >>", 0,
       SB_PDF_ERROR_INVALID_REFERENCE_TABLE},
      {"trailer that is no dictionary", "trailer\n5\n", 0, SB_PDF_ERROR_INVALID_REFERENCE_TABLE},
      {"trailer at the end", "trailer\n", 0, SB_PDF_ERROR_INVALID_REFERENCE_TABLE},
      {"count far beyond the data", "xref\n0 999999999999999999\n0000000000 65535 f\r\n", 0,
       SB_PDF_ERROR_INVALID_REFERENCE_TABLE},
      {"stream end not found", "1 0 obj\n<< >>\nstream\ndata without end\n", 2, SB_PDF_ERROR_INVALID_STREAM_DATA},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.rule);
    Open(r.input);
    for (int i = 0; i < r.skip; ++i) Read();
    try {
      Read();
      ADD_FAILURE() << "no error";
    } catch (const EElPDFParseError& e) {
      EXPECT_EQ(e.ErrorCode(), r.code) << e.what();
    }
  }
}

// "trailer" inside a dictionary ends it there: the section is not read, so a run of
// such words costs one failed read, not one nested trailer read per word (each keeping
// the text of all the levels inside it).
TEST_F(Parser, SectionWordsInsideContainersAreNotRead) {
  std::string input;
  for (int i = 0; i < 2000; ++i) input += "<</A trailer\n";
  Open(input);
  try {
    Read();
    ADD_FAILURE() << "no error";
  } catch (const EElPDFError& e) {
    EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_BAD_OBJECT) << e.what();
  }
  EXPECT_LT(file->OwnedCount(), 100u) << "the nested sections were read";
}

// "Unexpected character" tells where it stopped, and the stream stands there, so the
// text of the failing read is [start, position).
TEST_F(Parser, FailingReadLeavesTheStreamWhereItStopped) {
  Open("<< >>\nstartxref\n123\n%%EOF");
  Read();
  try {
    Read();
    FAIL() << "no error";
  } catch (const EElPDFParseError& e) {
    EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_UNEXPECTED_CHARACTER);
    EXPECT_EQ(e.SupplErrorCode(), 15);
  }
  EXPECT_EQ(Pos(), 15);
}

TEST_F(Parser, ContainersAttachNumbersAndKeys) {
  auto* dict = dynamic_cast<TElPDFDictionary*>(ReadAt("<< /K 1 0 R /L 2 /M [1 2 3 R 4] /N 5 6 obj 7 endobj >>", 0));
  ASSERT_NE(dict, nullptr);
  auto* k = dynamic_cast<TElPDFRef*>(dict->GetItemByName(std::string_view("K")));
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->ObjNumber(), 1);
  EXPECT_EQ(k->GenNumber(), 0);
  EXPECT_EQ(k->Data(), "1 0 R");
  EXPECT_EQ(k->Between(), " ");
  auto* l = dynamic_cast<TElPDFReal*>(dict->GetItemByName(std::string_view("L")));
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->IntValue(), 2);
  auto* m = dynamic_cast<TElPDFArray*>(dict->GetItemByName(std::string_view("M")));
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->Count(), 3);
  EXPECT_EQ(m->Items(0)->Data(), "1");
  EXPECT_EQ(m->Items(1)->Data(), "2 3 R");
  EXPECT_EQ(m->Items(2)->Data(), "4");
  auto* n = dynamic_cast<TElPDFIndirect*>(dict->GetItemByName(std::string_view("N")));
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->ObjNumber(), 5);
  EXPECT_EQ(n->GenNumber(), 6);
  EXPECT_EQ(n->Obj()->Data(), "7");

  // Comments inside containers are dropped; integers keep 64 bits.
  auto* arr = dynamic_cast<TElPDFArray*>(ReadAt("[ % note\n 9007199254740993 -9223372036854775808 ]", 0));
  ASSERT_NE(arr, nullptr);
  ASSERT_EQ(arr->Count(), 2);
  EXPECT_EQ(dynamic_cast<TElPDFReal*>(arr->Items(0))->IntValue(), 9007199254740993LL);
  EXPECT_EQ(dynamic_cast<TElPDFReal*>(arr->Items(1))->IntValue(), INT64_MIN);
}

TEST_F(Parser, ClassicCrossReferenceSection) {
  const std::string text =
      "xref\n0 2\n0000000000 65535 f\r\n0000000017 00000 n\r\n5 1\n0000000099 00000 n\r\n"
      "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n123\n%%EOF\n";
  auto* x = dynamic_cast<TElPDFXRef*>(ReadAt(text, 0));
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->Data(), text);
  ASSERT_NE(x->Trailer(), nullptr);
  EXPECT_EQ(x->Trailer()->Parent(), x);
  EXPECT_NE(x->Trailer()->GetItemByName(std::string_view("Root")), nullptr);
  EXPECT_EQ(Pos(), static_cast<int64_t>(text.size()));
}

TEST_F(Parser, StreamWithCorrectLength) {
  const std::string text = "1 0 obj\n<< /Length 5 >>\nstream\r\nhello\r\nendstream\nendobj\n";
  auto* ind = dynamic_cast<TElPDFIndirect*>(ReadAt(text, 2));
  ASSERT_NE(ind, nullptr);
  auto* s = dynamic_cast<TElPDFStream*>(ind->Obj());
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(s->StreamLoaded());
  EXPECT_EQ(s->Source(), source.get());
  EXPECT_EQ(s->StreamOffset(), 32);
  EXPECT_EQ(s->StreamSize(), 5);
  EXPECT_EQ(s->EndData(), "\r\nendstream");
  EXPECT_EQ(s->CR2(), "\r\n");
  EXPECT_EQ(s->Before(), "\r\n");
  EXPECT_EQ(s->After(), "\n");
  EXPECT_EQ(s->OrigOffset(), 24);
  EXPECT_EQ(s->Size(), 8 + 5 + 11);
  EXPECT_EQ(s->Dict()->Parent(), s);
  EXPECT_EQ(s->Stream(), "hello");
  EXPECT_EQ(Pos(), static_cast<int64_t>(text.size()));
  EXPECT_FALSE(file->PromptReassemble());
}

// A wrong, missing or unusable /Length: the data end is searched for.
TEST_F(Parser, StreamLengthRepairs) {
  const std::string data5000 = std::string(5000, 'x') + "0123456789";
  struct Row {
    const char* rule;
    std::string length;  // the /Length entry, empty for none
    std::string data;
    std::string eolBeforeEnd;
    int64_t expectedSize;
  };
  const Row rows[] = {
      {"correct", "/Length 10", "0123456789", "\n", 10},
      {"10 too small", "/Length 0", "0123456789", "\n", 10},
      {"10 too large", "/Length 20", "0123456789", "\r\n", 10},
      {"5000 too small", "/Length 10", data5000, "\n", 5010},
      {"missing", "", "0123456789", "\n", 10},
      {"negative", "/Length -5", "0123456789", "\n", 10},
      {"far beyond the file", "/Length 9223372036854775807", "0123456789", "\n", 10},
      {"beyond 64 bits", "/Length 99999999999999999999", "0123456789", "\n", 10},
      {"2^32 + 4 is not 4", "/Length 4294967300", "0123456789", "\n", 10},
      {"a lone CR stays data", "/Length 3", "0123456789\r", "", 11},
      {"endstream right after a part of one", "/Length 0", "endstr", "", 6},
      {"endstream without endobj is no end", "/Length 0", "ab\nendstream x\ncd", "\n", 17},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.rule);
    const std::string text =
        "1 0 obj\n<< " + r.length + " >>\nstream\n" + r.data + r.eolBeforeEnd + "endstream\nendobj\n3 0 obj";
    auto* ind = dynamic_cast<TElPDFIndirect*>(ReadAt(text, 2));
    ASSERT_NE(ind, nullptr);
    auto* s = dynamic_cast<TElPDFStream*>(ind->Obj());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->StreamSize(), r.expectedSize);
    EXPECT_EQ(s->EndData(), (r.eolBeforeEnd.empty() ? "\n" : r.eolBeforeEnd) + "endstream");
    EXPECT_EQ(Pos(), static_cast<int64_t>(text.size()) - 7);
  }
}

// "endobj" right after data of the declared length: taken as declared, "endstream" supplied.
TEST_F(Parser, StreamWithoutEndstreamGetsOne) {
  const std::string text = "1 0 obj\n<< /Length 4 >>\nstream\ndata\nendobj\n";
  auto* ind = dynamic_cast<TElPDFIndirect*>(ReadAt(text, 2));
  ASSERT_NE(ind, nullptr);
  auto* s = dynamic_cast<TElPDFStream*>(ind->Obj());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->StreamSize(), 4);
  EXPECT_EQ(s->EndData(), "\nendstream");
  EXPECT_EQ(s->Before(), "\n");
  EXPECT_EQ(s->CR2(), "\n");
  EXPECT_EQ(Pos(), static_cast<int64_t>(text.size()));
  ind->SetObjNumber(1);
  EXPECT_EQ(ind->GetData(), "1 0 obj\n<< /Length 4 >>\nstream\ndata\nendstream\nendobj");
}

TEST_F(Parser, LengthThroughAReference) {
  const std::string obj2 = "2 0 obj 5 endobj\n";
  const std::string text = obj2 + "1 0 obj\n<< /Length 2 0 R >>\nstream\nhello\nendstream\nendobj\n";
  Open(text);
  file->offsets[2] = 0;
  source->SetPosition(static_cast<int64_t>(obj2.size()));
  Read();
  Read();
  auto* ind = dynamic_cast<TElPDFIndirect*>(Read());
  ASSERT_NE(ind, nullptr);
  EXPECT_EQ(dynamic_cast<TElPDFStream*>(ind->Obj())->StreamSize(), 5);
  EXPECT_EQ(Pos(), static_cast<int64_t>(text.size()));
  EXPECT_EQ(file->loads, 1);
}

// A /Length that points back at its own stream counts as absent; a chain of /Length
// references that loops ends, and a long chain stops at the depth cap.
TEST_F(Parser, LengthReferenceLoops) {
  const std::string self = "1 0 obj\n<< /Length 1 0 R >>\nstream\nhello\nendstream\nendobj\n";
  Open(self);
  file->offsets[1] = 0;
  Read();
  Read();
  auto* ind = dynamic_cast<TElPDFIndirect*>(Read());
  ASSERT_NE(ind, nullptr);
  EXPECT_EQ(dynamic_cast<TElPDFStream*>(ind->Obj())->StreamSize(), 5);
  EXPECT_EQ(file->loads, 1);

  const std::string a = "1 0 obj\n<< /Length 2 0 R >>\nstream\nhello\nendstream\nendobj\n";
  const std::string b = "2 0 obj\n<< /Length 1 0 R >>\nstream\nworld\nendstream\nendobj\n";
  Open(a + b);
  file->offsets[1] = 0;
  file->offsets[2] = static_cast<int64_t>(a.size());
  Read();
  Read();
  // Object 2's length is a stream, not a number: it tells nothing, and the end is found.
  auto* first = dynamic_cast<TElPDFIndirect*>(Read());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(dynamic_cast<TElPDFStream*>(first->Obj())->StreamSize(), 5);
  EXPECT_LE(file->loads, 2);

  std::string chain;
  const int n = 400;
  for (int i = 1; i <= n; ++i) {
    file->offsets[i] = static_cast<int64_t>(chain.size());
    chain +=
        std::to_string(i) + " 0 obj\n<< /Length " + std::to_string(i + 1) + " 0 R >>\nstream\nx\nendstream\nendobj\n";
  }
  auto offsets = file->offsets;
  Open(chain);
  file->offsets = offsets;
  Read();
  Read();
  // The chain ends at the nested-load cap: the last length loaded is a stream, which
  // tells nothing, and every end is found by its "endstream".
  auto* head = dynamic_cast<TElPDFIndirect*>(Read());
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(dynamic_cast<TElPDFStream*>(head->Obj())->StreamSize(), 1);
}

TEST_F(Parser, NestingDepthIsCapped) {
  const auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  Open(nested(kPDFMaxParseDepth));
  EXPECT_EQ(Kind(Read()), "TElPDFArray");
  for (const std::string& deep :
       {nested(kPDFMaxParseDepth + 1), std::string(100000, '['), std::string(100000, '<') + std::string(100000, '<')}) {
    Open(deep);
    try {
      Read();
      ADD_FAILURE() << "no error";
    } catch (const EElPDFParseError& e) {
      EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_BAD_OBJECT);
    }
  }
}

// Keys and the numbers of references are read, used and dropped: they do not stay in
// memory for the life of the file (a page tree of thousands of pages is mostly these).
TEST_F(Parser, DroppedKeysAndReferenceNumbersAreReleased) {
  Open("<< /A 1 0 R /B [2 0 R 3 4] /C << /D 5 0 R >> >>");
  const size_t before = file->OwnedCount();
  auto* dict = PDFCast<TElPDFDictionary>(Read());
  ASSERT_NE(dict, nullptr);
  // Kept: two dictionaries, the array, three references and the numbers 3 and 4.
  EXPECT_EQ(file->OwnedCount() - before, 8u);
  EXPECT_EQ(dict->Data(), "<< /A 1 0 R /B [2 0 R 3 4] /C << /D 5 0 R >> >>");
  EXPECT_EQ(PDFCast<TElPDFRef>(dict->GetItemByName("A"))->ObjNumber(), 1);
}

// Objects that all miss their "endobj": each is complete where "n g obj" of the next one
// starts; the trial does not parse that object (a nested trial per object would make a
// long run cost hundreds of parses per read and fail at the depth cap).
TEST_F(Parser, RunOfObjectsWithoutEndobj) {
  std::string chain;
  for (int i = 1; i <= 2000; ++i) chain += std::to_string(i) + " 0 obj\n<< /N " + std::to_string(i) + " >>\n";
  Open(chain + "endobj\n");
  int objects = 0;
  while (TElPDFObject* o = Read()) {
    if (auto* ind = dynamic_cast<TElPDFIndirect*>(o)) {
      ++objects;
      EXPECT_EQ(ind->Obj()->Data(), "<< /N " + std::to_string(objects) + " >>");
    }
  }
  EXPECT_EQ(objects, 2000);
  EXPECT_TRUE(file->PromptReassemble());
  // A broken object after the keyword no longer makes the one before it fail.
  Open("1 0 obj\n5\n2 0 obj\n(broken\n");
  Read();
  Read();
  EXPECT_EQ(Kind(Read()), "TElPDFIndirect(TElPDFReal)");
}

// Nested unterminated strings retry the same lines: each line is tried once per read
// (tried again and again, these inputs would not finish).
TEST_F(Parser, NestedUnterminatedStrings) {
  std::string lines;
  for (int i = 0; i < 200; ++i) lines += "(\n";
  Open(lines + "foo");
  EXPECT_THROW(Read(), EElPDFParseError);
  Open(std::string(20000, '(') + "\n" + std::string(20000, ')'));
  EXPECT_EQ(Kind(Read()), "TElPDFString");
  std::string many;
  for (int i = 0; i < 5000; ++i) many += "(x\nfoo\n";
  Open(many);
  EXPECT_THROW(Read(), EElPDFParseError);
  // Each "(" line closes before the next one, which starts an object.
  std::string closing;
  for (int i = 0; i < 200; ++i) closing += "(\n";
  Open(closing + "1");
  EXPECT_EQ(Read()->Data(), "()");
  EXPECT_EQ(Pos(), 2);
}

TEST_F(Parser, UnterminatedStringWorkaroundSwitch) {
  const auto openWithoutWorkaround = [&](const std::string& bytes) {
    Open(bytes);
    file->SetParserSettings({.UnterminatedStringWorkaround = false});
  };
  openWithoutWorkaround("(abc\n/Key");
  EXPECT_THROW(Read(), EElPDFParseError);  // the trial starts at "Key", a keyword
  openWithoutWorkaround("(abc\n /1");
  EXPECT_EQ(Shown(Read()->Data()), "(abc)");  // starts at "1"
  // The switch belongs to that file: a new one has it on.
  Open("(abc\n/Key");
  EXPECT_EQ(Shown(Read()->Data()), "(abc)");
}

// Every kind of token, containers, an indirect object with a stream and a cross-reference
// section read and written back byte for byte.
TEST_F(Parser, ReadAndWriteBackByteForByte) {
  const std::string inputs[] = {
      "%PDF-1.7\n%\xE2\xE3\xCF\xD3\r\n",
      "/Name#20x  12 -3.5 .5 +7\t12abc (lit (nested) \\) esc)\r\n<48656C6C6F> true false null\n",
      "[1 2 [/A (b) <43>] << /K [ 3 4 ] /L << /M null >> >> ]\n",
      "<<\n/Type /Catalog\n/Pages 2 0 R\n/Kids [3 0 R 4 0 R]\n>>\n",
      "1 0 obj\n<< /Length 5 /Filter /FlateDecode >>\nstream\r\nhello\r\nendstream\nendobj\n",
      "2 0 obj\n[1 2]\nendobj\n3 0 obj\r\n(text)\r\nendobj\r\n",
      "xref\n0 1\n0000000000 65535 f\r\ntrailer\n<< /Size 1 >>\nstartxref\n9\n%%EOF\n",
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(Shown(input));
    Open(input);
    std::vector<TElPDFObject*> objs;
    while (TElPDFObject* o = Read()) objs.push_back(o);
    // The numbers before "obj" are written by the indirect object itself.
    std::vector<bool> skip(objs.size(), false);
    for (size_t i = 2; i < objs.size(); ++i) {
      if (auto* ind = dynamic_cast<TElPDFIndirect*>(objs[i])) {
        ind->SetObjNumber(static_cast<int32_t>(dynamic_cast<TElPDFReal*>(objs[i - 2])->IntValue()));
        ind->SetGenNumber(static_cast<int32_t>(dynamic_cast<TElPDFReal*>(objs[i - 1])->IntValue()));
        skip[i - 2] = skip[i - 1] = true;
      }
    }
    TMemoryStream out;
    for (size_t i = 0; i < objs.size(); ++i) {
      if (skip[i]) continue;
      objs[i]->Write(out);
      if (dynamic_cast<TElPDFIndirect*>(objs[i])) out.WriteBytes(std::string(objs[i]->After()));
    }
    EXPECT_EQ(Shown(out.Bytes()), Shown(input));
  }
}

// ---- repairs that scan far ahead --------------------------------------------------------

// What one read gives, as text: the object (with a stream's data length) or the error.
std::string Outcome(TElPDFFile& file, TStream& source, int64_t at) {
  source.SetPosition(at);
  std::string out;
  try {
    TElPDFObject* o = file.Read1Obj(&source);
    out = Kind(o);
    if (o != nullptr) out += " [" + Shown(o->Data()) + "] [" + Shown(o->After()) + "]";
    if (auto* ind = dynamic_cast<TElPDFIndirect*>(o); ind != nullptr && ind->Obj() != nullptr) {
      out += " [" + Shown(ind->Obj()->Data()) + "]";
      if (auto* st = dynamic_cast<TElPDFStream*>(ind->Obj())) out += " size " + std::to_string(st->StreamSize());
    }
  } catch (const EElPDFError& e) {
    return "error " + std::to_string(e.ErrorCode());
  }
  return out + " -> " + std::to_string(source.Position());
}

// The repairs remember what they learn for the whole file: a read must give the same
// whatever was read before it, so every start position read in a file of its own, and
// all of them read in one file forwards and backwards, give the same outcomes.
TEST_F(Parser, RepairsGiveTheSameWhateverWasReadBefore) {
  const std::string inputs[] = {
      "(a(b)c) (a\\(b) (a\\\\(b)c) x\n(d\n(e (f) g\n/K 1>>\nendobj\n",
      "1 0 obj\n<</T (abc\n/K 1>>\nendobj\n2 0 obj\n<</T (abc\n/K 1>>\nendobj\n)) ) ) )",
      "(x \\( ( y\n(z\n) ) >> endobj ) (\n[1] (u\\\\\\(v) ) ((",
      "(\n(\n(\nfoo\n(a)\n>> endobj\n)))",
      "1 0 obj <</Length 5>> stream\nabc\nendobj\n2 0 obj <<>> stream\nab endstream x endstream\nendobj\n"
      "3 0 obj <<>> stream\nendstream endstream\nendobj endstreamendobj\n",
      "1 0 obj <</Length 100>> stream\nabc\r\nendstream\r\nendobj\n2 0 obj <</Length 1>> stream\nendstream endobj\n",
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(Shown(input));
    const auto n = static_cast<int64_t>(input.size());
    std::vector<std::string> alone(static_cast<size_t>(n));
    for (int64_t at = 0; at < n; ++at) {
      TMemoryStream source(input);
      TElPDFFile file(&source);
      alone[static_cast<size_t>(at)] = Outcome(file, source, at);
    }
    for (const bool backwards : {false, true}) {
      TMemoryStream source(input);
      TElPDFFile file(&source);
      for (int64_t i = 0; i < n; ++i) {
        const int64_t at = backwards ? n - 1 - i : i;
        EXPECT_EQ(Outcome(file, source, at), alone[static_cast<size_t>(at)]) << "at " << at;
      }
    }
  }
}

// A stream over bytes that hands them out a few at a time and never in place, as a file
// does: the parser then reads through its own buffer, refilled at every few bytes.
class TTrickleStream : public TStream {
 public:
  explicit TTrickleStream(std::string bytes) : FBytes(std::move(bytes)) {}
  int64_t Read(void* buffer, int64_t count) override { return FBytes.Read(buffer, std::min<int64_t>(count, 3)); }
  int64_t Write(const void* buffer, int64_t count) override { return FBytes.Write(buffer, count); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override { return FBytes.Seek(offset, origin); }
  int64_t Size() override { return FBytes.Size(); }
  void SetSize(int64_t size) override { FBytes.SetSize(size); }

 private:
  TMemoryStream FBytes;
};

// Bytes in memory are read in place, others through a buffer: every read from every start
// position gives the same object, text and end position either way.
TEST_F(Parser, InPlaceAndBufferedReadsAgree) {
  const std::string inputs[] = {
      "/Name#20x  12 -3.5 .5 +7\t12abc (lit (nested) \\) esc)\r\n<48656C6C6F> true false null\n",
      "[1 2 [/A (b) <43>] << /K [ 3 4 ] /L << /M null >> /N 5 6 R /O 1 2 >> ]\n",
      "1 0 obj\n<< /Length 5 /Filter /FlateDecode >>\nstream\r\nhello\r\nendstream\nendobj\n",
      "1 0 obj <</Length 100>> stream\nabc\r\nendstream\r\nendobj\n2 0 obj <</Length 1>> stream\nendstream endobj\n",
      "(a(b)c) (a\\(b) (a\\\\(b)c) x\n(d\n(e (f) g\n/K 1>>\nendobj\n",
      "xref\n0 2\n0000000000 65535 f\r\n0000000009 00000 n\r\ntrailer\n<< /Size 2 >>\nstartxref\n9\n%%EOF\n",
      "\xEF\xBB\xBF[1 0 R 2 0 3 R -4 +5 .6 7.] % note\n<< /A 1 /B /C# /D [] >>",
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(Shown(input));
    for (int64_t at = 0; at < static_cast<int64_t>(input.size()); ++at) {
      TMemoryStream inPlace(input);
      TElPDFFile inPlaceFile(&inPlace);
      TTrickleStream buffered(input);
      TElPDFFile bufferedFile(&buffered);
      EXPECT_EQ(Outcome(bufferedFile, buffered, at), Outcome(inPlaceFile, inPlace, at)) << "at " << at;
    }
  }
}

// A search for the end of a stream passes over an "endstream" followed by another keyword
// and goes on after that keyword.
TEST_F(Parser, EndStreamSearchGoesOnAfterTheKeyword) {
  struct Row {
    std::string data;     // after "stream\n"; no usable /Length
    std::string outcome;  // the data length, or the error
  };
  const Row rows[] = {
      {"abc\nendstream\nendobj", "size 3"},
      {"abc\r\nendstream endobj", "size 3"},
      {"abc\rendstream endobj", "size 4"},
      // Found, but "endstream" must then stand alone as a keyword.
      {"abcendstreamendobj", "error " + std::to_string(SB_PDF_ERROR_INVALID_STREAM_DATA)},
      {"ab endstream x endstream\nendobj", "size 15"},
      // The second candidate lies inside the keyword after the first.
      {"ab endstream endstream\nendobj", "error " + std::to_string(SB_PDF_ERROR_INVALID_STREAM_DATA)},
      {"ab endstream endobjx endstream endobj", "size 21"},
      {"endstream\nendobj", "size 0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(Shown(r.data));
    const std::string input = "1 0 obj <<>> stream\n" + r.data + "\n";
    Open(input);
    Read();
    Read();
    const std::string outcome = Outcome(*file, *source, Pos());
    if (r.outcome.starts_with("error")) {
      EXPECT_EQ(outcome, r.outcome);
    } else {
      EXPECT_NE(outcome.find(r.outcome + " ->"), std::string::npos) << outcome;
    }
  }
}

// Files of many damaged objects, each of whose repairs used to scan the rest of the file.
std::string HostileFile(const std::function<std::string(int)>& object, int count, bool xref,
                        const std::string& tail = "") {
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets = {0, out.size()};
  out += "1 0 obj\n<</Type/Catalog/Pages 2 0 R>>\nendobj\n";
  offsets.push_back(out.size());
  out += "2 0 obj\n<</Type/Pages/Kids[]/Count 0>>\nendobj\n";
  for (int i = 3; i < count; ++i) {
    offsets.push_back(out.size());
    out += object(i);
  }
  out += tail;
  const std::string size = std::to_string(count);
  if (!xref) return out + "trailer\n<</Root 1 0 R/Size " + size + ">>\n%%EOF\n";
  const size_t xrefAt = out.size();
  out += "xref\n0 " + size + "\n0000000000 65535 f \n";
  for (int i = 1; i < count; ++i) {
    const std::string ofs = std::to_string(offsets[static_cast<size_t>(i)]);
    out += std::string(10 - ofs.size(), '0') + ofs + " 00000 n \n";
  }
  return out + "trailer\n<</Root 1 0 R/Size " + size + ">>\nstartxref\n" + std::to_string(xrefAt) + "\n%%EOF\n";
}

TEST(ParserRepairs, HostileFilesLoadInLinearWork) {
  const auto numbered = [](const char* format) {
    return [format](int i) {
      std::string text = format;
      return std::to_string(i) + text;
    };
  };
  struct Row {
    const char* name;
    std::function<std::string(int)> object;
    std::string tail;
  };
  const Row rows[] = {
      {"string swallows its dictionary", numbered(" 0 obj\n<</T (abc\n/K 1>>\nendobj\n"), ""},
      {"string opened mid-line", numbered(" 0 obj (abc\nendobj\n"), ""},
      {"string without >> after it", numbered(" 0 obj\n[(abc\n/K 1]\nendobj\n"), ""},
      {"strings closed at the end", numbered(" 0 obj\n<</T (abc\n/K 1>>\nendobj\n"), std::string(5000, ')')},
      {"escaped opening", numbered(" 0 obj\n<</T /a\\(abc\n/K 1>>\nendobj\n"), ""},
      {"streams without endstream", numbered(" 0 obj <</Length 5>> stream\nabc\nendobj\n"), ""},
      {"streams with a wrong length", numbered(" 0 obj <</Length 300>> stream\nabc\nendobj\n"), ""},
      {"streams ending at the end", numbered(" 0 obj <</Length 5>> stream\nabc\nendobj\n"), "endstream\nendobj\n"},
  };
  for (const Row& r : rows) {
    for (const bool xref : {false, true}) {
      SCOPED_TRACE(std::string(r.name) + (xref ? " with a table" : " without a table"));
      TMemoryStream source(HostileFile(r.object, 5000, xref, r.tail));
      TElPDFFile file(&source);
      try {
        file.Load();
        for (int64_t i = 0; i < file.Root()->Count(); ++i) {
          try {
            if (auto* ref = dynamic_cast<TElPDFRef*>(file.Root()->Items(i))) ref->Obj();
          } catch (const EElPDFError&) {
          }
        }
      } catch (const EElPDFError&) {
      }
      EXPECT_LE(file.RepairState().Budget().Used(), 4 * source.Size());
    }
  }
}

TEST_F(Parser, RepairBudgetWhenSpentFailsTheRepair) {
  const std::string unclosed = "(abc\n/K 1>>\nendobj\n";
  const std::string noEnd = "1 0 obj <<>> stream\nabc\nendobj\n";
  const struct {
    std::string input;
    int skip;
    int32_t error;
  } rows[] = {{unclosed, 0, SB_PDF_ERROR_ILLEGAL_STRING}, {noEnd, 2, SB_PDF_ERROR_INVALID_STREAM_DATA}};
  for (const auto& r : rows) {
    SCOPED_TRACE(Shown(r.input));
    Open(r.input);
    for (int i = 0; i < r.skip; ++i) Read();
    file->RepairState().Budget().SetLimit(4);
    try {
      Read();
      ADD_FAILURE() << "no error";
    } catch (const EElPDFParseError& e) {
      EXPECT_EQ(e.ErrorCode(), r.error);
    }
  }
  // Within the budget the same string is repaired.
  Open(unclosed);
  file->RepairState().Budget().SetLimit(1000);
  EXPECT_EQ(Shown(Read()->Data()), "(abc)");
  EXPECT_GT(file->RepairState().Budget().Used(), 0);
  // A string of a file whose budget is spent is still read when it closes where known.
  Open("(a(b)c)");
  EXPECT_EQ(Read()->Data(), "(a(b)c)");
  file->RepairState().Budget().SetLimit(0);
  source->SetPosition(0);
  EXPECT_EQ(Read()->Data(), "(a(b)c)");
  source->SetPosition(2);
  EXPECT_EQ(Read()->Data(), "(b)");
}

std::string FileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Damaged files of real producers repair within a small part of the budget.
TEST(ParserRepairs, FixturesStayFarBelowTheBudget) {
  const std::filesystem::path dir = std::filesystem::path(TESSOLDE_SOURCE_DIR) / "tests/data/fixtures";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no fixtures";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".pdf") continue;
    SCOPED_TRACE(entry.path().filename().string());
    TMemoryStream source(FileBytes(entry.path()));
    TElPDFFile file(&source);
    try {
      file.Load();
      for (int64_t i = 0; i < file.Root()->Count(); ++i) {
        if (auto* ref = dynamic_cast<TElPDFRef*>(file.Root()->Items(i))) ref->Obj();
      }
    } catch (const EElPDFError&) {
    }
    EXPECT_LE(file.RepairState().Budget().Used(), 2 * source.Size());
  }
}

}  // namespace
}  // namespace tessolde
