/*
 * Turns a signing state into XML text and back, and ties its fields together with a MAC when a key
 * is given. The writer builds the tree and computes the MAC over MacInput; the reader parses the
 * text, checks each field as it decodes it, and recomputes the MAC from the decoded values. Both
 * directions depend on MacInput giving the same bytes, so a new field has to be added to the
 * writer, the reader and MacInput together. Errors of form go through Malformed, while a missing
 * or wrong MAC has its own message.
 */
#include "signing/signing_state.h"

#include <charconv>
#include <pugixml.hpp>
#include <sstream>

#include "pdf/base/bytes.h"
#include "platform/errors.h"
#include "platform/hmac.h"

namespace tessolde {
namespace {

// A state is a few kilobytes (a CMS's signed attributes, a certificate); far more is no
// state of ours.
constexpr size_t kMaxStateSize = size_t{1} << 20;

[[noreturn]] void Malformed(const std::string& what) {
  throw EElException("Malformed signing state: " + what);
}

// The length before each value keeps neighbours apart: "ab" and "c" give "2:ab1:c", but "a" and
// "bc" give "1:a2:bc". Binary fields go in as raw bytes, not as their hex text. A change of order
// or form makes the MACs of states already written fail.
std::string MacInput(const TSigningState& s) {
  std::string in;
  const auto field = [&in](std::string_view value) {
    in += std::to_string(value.size());
    in += ':';
    in += value;
  };
  // The reader accepts only version 1, so a constant can take the place of the version attribute.
  field("1");
  field(s.pkcs7 ? "PKCS7" : "PKCS1");
  field(s.hashAlgorithm);
  field(s.inputIsHash ? "1" : "0");
  field(s.pss ? "1" : "0");
  field(std::to_string(s.windowOffset));
  field(std::to_string(s.windowLength));
  for (const std::string* value :
       {&s.documentDigest, &s.signedAttributes, &s.dataToSign, &s.certificate, &s.userData, &s.keyAlgorithm})
    field(*value);
  // The map is sorted by name, so the order of the Parameter elements in the text does not affect
  // the MAC. Each parameter adds two fields and the key id is always the last one, so the number
  // of parameters needs no field of its own.
  for (const auto& [name, value] : s.parameters) {
    field(name);
    field(value);
  }
  field(s.keyId);
  return in;
}

// The whole attribute must be a decimal number from zero up. "12x" stops at the x, "-4" parses but
// is below zero, a number beyond 64 bits sets ec, and a missing attribute reads as empty text; all
// are refused.
int64_t ReadCount(const pugi::xml_node& node, const char* name) {
  const std::string_view text = node.attribute(name).value();
  int64_t value = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0)
    Malformed(std::string("Window ") + name);
  return value;
}

// The flag required asks only for the element: one that is present but empty gives an empty string
// without an error.
std::string ReadHex(const pugi::xml_node& root, const char* name, bool required) {
  const pugi::xml_node node = root.child(name);
  if (!node) {
    if (required) Malformed(std::string("no ") + name);
    return {};
  }
  const std::string_view text = node.text().get();
  if (text.empty()) return {};
  std::string bytes = DecodeHexOrEmpty(text);
  // No bytes from text that is not empty means the decoding failed, as real hex gives at least one
  // byte.
  if (bytes.empty()) Malformed(std::string(name) + " is not hexadecimal");
  return bytes;
}

// Names are short printable ASCII without blanks, so that they read back as written.
bool PlainText(std::string_view text, size_t limit) {
  // Empty text passes, so a caller that needs a name must test for that itself, as the Parameter
  // loop does.
  if (text.size() > limit) return false;
  // Bytes from 0x80 up are refused whether char is signed or not: they are either negative, and so
  // below the blank, or above '~'.
  for (char c : text)
    if (c <= ' ' || c > '~') return false;
  return true;
}

// A missing attribute reads as empty text and is refused too, so a flag has no silent default.
bool ReadFlag(const pugi::xml_node& root, const char* name) {
  const std::string_view text = root.attribute(name).value();
  if (text != "0" && text != "1") Malformed(std::string(name) + " is neither 0 nor 1");
  return text == "1";
}

}  // namespace

// The writer does not check names. The hash name, key algorithm, key id and parameter names must
// already fit the reader's PlainText limits, or the text written here is refused when it comes
// back.
std::string WriteSigningState(const TSigningState& s, std::string_view key) {
  pugi::xml_document doc;
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  pugi::xml_node root = doc.append_child("SigningState");
  root.append_attribute("version") = "1";
  root.append_attribute("method") = s.pkcs7 ? "PKCS7" : "PKCS1";
  root.append_attribute("hash") = s.hashAlgorithm.c_str();
  root.append_attribute("inputIsHash") = s.inputIsHash ? "1" : "0";
  root.append_attribute("pss") = s.pss ? "1" : "0";
  pugi::xml_node window = root.append_child("Window");
  window.append_attribute("offset") = std::to_string(s.windowOffset).c_str();
  window.append_attribute("length") = std::to_string(s.windowLength).c_str();
  const auto hex = [&root](const char* name, std::string_view bytes) {
    root.append_child(name).text().set(UpperHex(bytes).c_str());
  };
  hex("DocumentDigest", s.documentDigest);
  // For PKCS7 the attributes are left out of the text but still go into MacInput, so they must be
  // empty there for the MAC to match on reading.
  if (!s.pkcs7) hex("SignedAttributes", s.signedAttributes);
  hex("DataToSign", s.dataToSign);
  hex("Certificate", s.certificate);
  hex("UserData", s.userData);
  if (!s.keyAlgorithm.empty()) root.append_child("KeyAlgorithm").text().set(s.keyAlgorithm.c_str());
  for (const auto& [name, value] : s.parameters) {
    pugi::xml_node parameter = root.append_child("Parameter");
    parameter.append_attribute("name") = name.c_str();
    // Hex carries control characters, blanks and any other bytes of the value unchanged through
    // the XML.
    parameter.text().set(UpperHex(value).c_str());
  }
  if (!s.keyId.empty()) root.append_child("KeyID").text().set(s.keyId.c_str());
  if (!key.empty()) hex("MAC", HmacSHA256(key, MacInput(s)));
  // MacInput leaves the answer out, so the remote party can add it without holding the key.
  if (!s.signatureValue.empty()) hex("SignatureValue", s.signatureValue);
  std::ostringstream out;
  doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

TSigningState ReadSigningState(std::string_view xml, std::string_view key) {
  // Checked before parsing, so that an oversized text costs no parsing work; exactly 1048576 bytes
  // still pass.
  if (xml.size() > kMaxStateSize) Malformed("larger than " + std::to_string(kMaxStateSize) + " bytes");
  pugi::xml_document doc;
  // No entity or doctype processing: a state names nothing outside itself.
  const pugi::xml_parse_result parsed =
      doc.load_buffer(xml.data(), xml.size(), pugi::parse_default & ~pugi::parse_doctype, pugi::encoding_utf8);
  if (!parsed) Malformed(parsed.description());
  const pugi::xml_node root = doc.child("SigningState");
  if (!root || std::string_view(root.attribute("version").value()) != "1") Malformed("not a version 1 SigningState");
  TSigningState s;
  const std::string_view method = root.attribute("method").value();
  if (method != "PKCS1" && method != "PKCS7") Malformed("unknown method");
  s.pkcs7 = method == "PKCS7";
  s.hashAlgorithm = root.attribute("hash").value();
  if (!PlainText(s.hashAlgorithm, 32)) Malformed("unreadable hash name");
  s.inputIsHash = ReadFlag(root, "inputIsHash");
  s.pss = ReadFlag(root, "pss");
  const pugi::xml_node window = root.child("Window");
  if (!window) Malformed("no Window");
  s.windowOffset = ReadCount(window, "offset");
  s.windowLength = ReadCount(window, "length");
  s.documentDigest = ReadHex(root, "DocumentDigest", true);
  s.dataToSign = ReadHex(root, "DataToSign", true);
  // This depends on the method having been read above, since only a PKCS1 state has the element.
  if (!s.pkcs7) s.signedAttributes = ReadHex(root, "SignedAttributes", true);
  // A whole CMS is checked against it too: its signer must be this certificate.
  s.certificate = ReadHex(root, "Certificate", true);
  s.userData = ReadHex(root, "UserData", false);
  // An absent element reads as empty text, which matches the writer leaving out an empty key
  // algorithm.
  s.keyAlgorithm = root.child("KeyAlgorithm").text().get();
  if (!PlainText(s.keyAlgorithm, 32)) Malformed("unreadable KeyAlgorithm");
  for (const pugi::xml_node parameter : root.children("Parameter")) {
    const std::string name = parameter.attribute("name").value();
    const std::string_view text = parameter.text().get();
    std::string value = DecodeHexOrEmpty(text);
    // An empty value is valid only when its text is empty as well. A repeated name is refused
    // because emplace would keep the first value and drop the second without a word.
    if (name.empty() || !PlainText(name, 64) || (value.empty() && !text.empty()) || s.parameters.count(name))
      Malformed("unreadable Parameter");
    s.parameters.emplace(name, std::move(value));
  }
  s.keyId = root.child("KeyID").text().get();
  if (!PlainText(s.keyId, 256)) Malformed("unreadable KeyID");
  // A request without an answer reads well and leaves this empty, so the caller must test for it.
  s.signatureValue = ReadHex(root, "SignatureValue", false);
  // The check comes last because MacInput needs all the decoded fields; a malformed state is
  // therefore reported as such even under a key. Without a key, a MAC in the text is not looked
  // at.
  if (!key.empty()) {
    const std::string mac = ReadHex(root, "MAC", false);
    if (mac.empty() || !SameMac(mac, HmacSHA256(key, MacInput(s))))
      throw EElException("The signing state is not authentic");
  }
  return s;
}

}  // namespace tessolde
