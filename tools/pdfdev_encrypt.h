#pragma once
// pdfdev encrypt-cert: the options that describe the recipient groups, and the command.

#include <string>

#include "signing/certificate_encryption.h"

namespace tessolde::pdfdev {

// Takes the option at argv[i] (and its value) into options when it is one of
// encrypt-cert's: --cipher aes128|aes256|rc4, --metadata-in-clear, --group (a new group),
// --recipient FILE, --permissions LIST and --envelope-cipher NAME (of the current group,
// made by the first of them when there is none). ok turns false on a bad value.
bool TakeEncryptOption(int argc, char** argv, int& i, TCertificateEncryptionOptions& options, bool& ok);

// Encrypts in into out for the groups and prints what was written.
int EncryptCert(const std::string& in, const std::string& out, const TCertificateEncryptionOptions& options);

}  // namespace tessolde::pdfdev
