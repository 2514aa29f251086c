/*
 * Turns command-line words into the options for encrypting a PDF to groups of certificate holders,
 * then runs the encryption. TakeEncryptOption takes one option per call and builds the options up
 * step by step, so the order of arguments matters: group settings go to the last group in the
 * list. EncryptCert hands the finished options to EncryptToCertificates and prints the result.
 */
#include "tools/pdfdev_encrypt.h"

#include <cstdio>
#include <sstream>

#include "platform/crypto.h"

namespace tessolde::pdfdev {
namespace {

// A comma-separated list of permission names; false on an unknown one.
bool ParsePermissions(const std::string& list, TElPDFPermissions& p) {
  // Names act in order, starting from nothing allowed: none,print allows print, while print,none
  // allows nothing. An empty list also parses, with the permissions left off.
  p.DisableAll();
  std::istringstream in(list);
  for (std::string name; std::getline(in, name, ',');) {
    if (name == "all")
      p.SwitchAll(true);
    else if (name == "none")
      p.DisableAll();
    else if (name == "print")
      p.SetLowQualityPrint(true);
    else if (name == "print-high")
      p.SetHighQualityPrint(true);
    else if (name == "modify")
      p.SetModify(true);
    else if (name == "extract")
      p.SetExtract(true);
    else if (name == "annotations")
      p.SetAnnotations(true);
    else if (name == "forms")
      p.SetFillInForms(true);
    else if (name == "accessibility")
      p.SetExtractAcc(true);
    else if (name == "assemble")
      p.SetAssemble(true);
    else
      return false;
  }
  return true;
}

bool ParseEnvelopeCipher(const std::string& name, int32_t& cipher) {
  static const struct {
    const char* name;
    int32_t id;
  } kCiphers[] = {{"rc2", algorithm::RC2},        {"rc4", algorithm::RC4},       {"des", algorithm::DES},
                  {"3des", algorithm::TripleDES}, {"aes128", algorithm::AES128}, {"aes192", algorithm::AES192},
                  {"aes256", algorithm::AES256}};
  for (const auto& c : kCiphers)
    if (name == c.name) {
      cipher = c.id;
      return true;
    }
  return false;
}

}  // namespace

bool TakeEncryptOption(int argc, char** argv, int& i, TCertificateEncryptionOptions& options, bool& ok) {
  const std::string arg = argv[i];
  const bool hasValue = i + 1 < argc;
  // The reference points into the groups vector, so it is used at once and not kept: a later
  // emplace_back may move the groups.
  const auto current = [&]() -> TRecipientGroupOptions& {
    if (options.groups.empty()) options.groups.emplace_back();
    return options.groups.back();
  };
  if (arg == "--group") {
    options.groups.emplace_back();
  } else if (arg == "--metadata-in-clear") {
    options.encryptMetadata = false;
  } else if (arg == "--cipher" && hasValue) {
    const std::string name = argv[++i];
    if (name == "aes128")
      options.algorithm = algorithm::AES128;
    else if (name == "aes256")
      options.algorithm = algorithm::AES256;
    else if (name == "rc4")
      options.algorithm = algorithm::RC4;
    else
      ok = false;
  } else if (arg == "--recipient" && hasValue) {
    current().certificateFiles.push_back(argv[++i]);
  } else if (arg == "--permissions" && hasValue) {
    // Parsing stands first in the expression, so the value is consumed even after an earlier
    // failure, and the && ok keeps that failure.
    ok = ParsePermissions(argv[++i], current().permissions) && ok;
  } else if (arg == "--envelope-cipher" && hasValue) {
    ok = ParseEnvelopeCipher(argv[++i], current().keyEncryptionAlgorithm) && ok;
  } else {
    // Also reached by a known option that is the last argument and so lacks its value; i and
    // options are then unchanged.
    return false;
  }
  return true;
}

int EncryptCert(const std::string& in, const std::string& out, const TCertificateEncryptionOptions& options) {
  const TCertificateEncryptionResult result = EncryptToCertificates(in, out, options);
  std::printf("%s: encrypted for %zu recipient groups, %s, %lld bytes\n", out.c_str(), options.groups.size(),
              result.subFilter.c_str(), static_cast<long long>(result.size));
  return 0;
}

}  // namespace tessolde::pdfdev
