#pragma once
// pdfdev's signing runs whose value is made elsewhere, and the update run, all through
// the signer component:
//   sign-external    the value comes from a signer program (see SignExternal);
//   sign-async-begin the first phase of a distributed signature: the pre-signed document
//                    and the request (the signing state) the remote party answers;
//   sign-async-end   the second phase: the reply completes the pre-signed document;
//   update           revocation data for a signature, and a document time stamp.

#include <string>

#include "tools/pdfdev_sign.h"

namespace tessolde::pdfdev {

struct TRemoteOptions {
  std::string method = "pkcs1";  // pkcs1 (the value of the signed attributes) or pkcs7 (a CMS)
  bool externalHash = false;     // the signer hashes the signed attributes itself
  std::string signerProgram;     // sign-external
  std::string requestPath;       // sign-async-begin: where the request goes
  std::string replyPath;         // sign-async-end
  std::string stateKeyPath;      // the state's MAC key, the first line of this file
  std::string userData;          // carried by the request
};

// Signs o.in into o.out; the signer program runs as PROGRAM HASH PARS HEXDATA (no shell)
// and prints the value in hexadecimal. Prints "OUT: signed, N bytes".
int SignExternal(const TSignOptions& o, const TRemoteOptions& remote);
// Writes the pre-signed document to o.out and the request to remote.requestPath. Prints
// "OUT: pre-signed, N bytes".
int SignAsyncBegin(const TSignOptions& o, const TRemoteOptions& remote);
// Completes o.in (the first phase's document) into o.out with the reply; o.tsaUrl and
// o.trustPath set up the signature time stamp. Prints "OUT: signed, N bytes".
int SignAsyncEnd(const TSignOptions& o, const TRemoteOptions& remote);
// Prints the user data a request or reply carries.
int ExtractAsyncData(const TRemoteOptions& remote);
// The update of the signature at field (from 0) of o.in into o.out: revocation data
// validated against o.trustPath, and with o.tsaUrl a document time stamp. Prints "OUT:
// updated, N bytes".
int Update(const TSignOptions& o, int field);

}  // namespace tessolde::pdfdev
