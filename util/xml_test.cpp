/*
 * Exercises the child-inserting helper through both its UTF-16 and UTF-8 overloads. A table covers
 * trimming and escaping, comparing the parent's serialized children with the expected markup.
 * Further tests cover sibling order, a round trip through a file read by two parsers, and a null
 * parent.
 */
#include "util/xml.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/test_support.h"

namespace tessolde {
namespace {

// Raw format adds no indentation or line breaks, so siblings join into one string that can be
// compared exactly; a node without children gives "".
std::string Children(const pugi::xml_node& node) {
  std::ostringstream out;
  for (const pugi::xml_node& child : node.children()) child.print(out, "", pugi::format_raw);
  return out.str();
}

TEST(InsertaHijoValor, TrimsTheValueAndAddsOnlyWhatIsLeft) {
  struct Row {
    std::u16string valor;
    std::string xml;  // what the parent holds afterwards; "" for no element
  };
  // The control characters stand in a literal of their own because a hex escape takes every hex
  // digit after it: "\x1f" directly before "dentro" would swallow the d and e. Blanks inside a
  // value stay, as the double one in that row shows.
  const Row rows[] = {
      {u"V1.2.3.4", "<Version>V1.2.3.4</Version>"},
      {u"  con blancos \t\r\n", "<Version>con blancos</Version>"},
      {u"\x01\x1f"
       u"dentro  medio\x02",
       "<Version>dentro  medio</Version>"},
      {u"Año & <fin>", "<Version>A\xC3\xB1o &amp; &lt;fin&gt;</Version>"},
      {u"", ""},
      {u"   ", ""},
      {u" \t\r\n\x01\x1f ", ""},
  };
  for (const Row& r : rows) {
    // A new document for each row keeps earlier children out of the comparison.
    pugi::xml_document doc;
    pugi::xml_node padre = doc.append_child("Manifiesto");
    const pugi::xml_node hijo = TUtilXML::InsertaHijoValor(padre, u"Version", r.valor);
    EXPECT_EQ(Children(padre), r.xml);
    // The returned handle must be null exactly when no element was added.
    EXPECT_EQ(static_cast<bool>(hijo), !r.xml.empty());
    if (hijo) {
      EXPECT_EQ(hijo.parent(), padre);
    }
  }
}

TEST(InsertaHijoValor, AppendsInOrderAndTakesUtf8) {
  pugi::xml_document doc;
  pugi::xml_node padre = doc.append_child("Manifiesto");
  TUtilXML::InsertaHijoValor(padre, u"Nombre", u"Tessolde");
  TUtilXML::InsertaHijoValor(padre, u"Vacio", u" ");
  // Narrow literals select the UTF-8 overload; the calls above take the UTF-16 one.
  const pugi::xml_node fecha = TUtilXML::InsertaHijoValor(padre, "Fecha", " 2024-06-01 ");
  ASSERT_TRUE(fecha);
  EXPECT_STREQ(fecha.child_value(), "2024-06-01");
  // "Vacio" is absent since its value is a lone blank, and the other two keep their call order.
  EXPECT_EQ(Children(padre), "<Nombre>Tessolde</Nombre><Fecha>2024-06-01</Fecha>");
}

// What the helper writes is XML other readers take: pugixml reads it back and xmllint
// finds it well-formed, with markup characters, quotes, non-ASCII text and a control
// character inside a value.
TEST(InsertaHijoValor, OutputParsesBackWithPugixmlAndXmllint) {
  if (!testing::HaveProgram("xmllint")) GTEST_SKIP() << "xmllint not installed";
  // The emoji is a surrogate pair in UTF-16 (D83D DE00) and must become one four-byte UTF-8
  // sequence, F0 9F 98 80, not two three-byte ones.
  const std::u16string values[] = {u"V0.1.0.16", u"a < b & \"c\" > 'd'", u"Año €\U0001F600",
                                   u"antes\x01\x1f"
                                   u"después",
                                   u"]]> <!-- -->"};
  pugi::xml_document doc;
  pugi::xml_node padre = doc.append_child("Manifiesto");
  // None of the values is blank, so each one adds an element and read keeps the indexes of values.
  for (const std::u16string& v : values) TUtilXML::InsertaHijoValor(padre, u"Valor", v);
  testing::TempDir tmp;
  const std::string path = (tmp / "manifiesto.xml").string();
  ASSERT_TRUE(doc.save_file(path.c_str(), "  ", pugi::format_default, pugi::encoding_utf8));

  const testing::RunResult lint = testing::RunProgram({"xmllint", "--noout", path});
  EXPECT_EQ(lint.exitCode, 0) << lint.Describe();

  pugi::xml_document back;
  ASSERT_TRUE(back.load_file(path.c_str())) << "pugixml cannot read what it wrote";
  std::vector<std::string> read;
  for (const pugi::xml_node& n : back.child("Manifiesto").children("Valor")) read.push_back(n.child_value());
  // An assertion, since the indexing below needs all five entries.
  ASSERT_EQ(read.size(), std::size(values));
  EXPECT_EQ(read[1], "a < b & \"c\" > 'd'");
  EXPECT_EQ(read[2], "A\xC3\xB1o \xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(read[3], "antesdespu\xC3\xA9s");  // the control characters are left out
  // Markup inside a value comes back as plain text, neither ending a section nor opening a
  // comment.
  EXPECT_EQ(read[4], "]]> <!-- -->");
}

TEST(InsertaHijoValor, EmptyParentGivesEmptyNode) {
  // The value is not blank, so it is the null parent alone that stops the insertion.
  EXPECT_FALSE(TUtilXML::InsertaHijoValor(pugi::xml_node(), u"Hijo", u"valor"));
}

}  // namespace
}  // namespace tessolde
