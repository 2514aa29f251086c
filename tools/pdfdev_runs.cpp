/*
 * Drives the signer component for signatures whose value is computed outside the program, and for
 * updating an existing signature. The runs that write a document each build their own
 * TsbxPDFSigner, configure it, name the input and output, start the operation and print the
 * output's size. SetUpRemote carries the method, state key and user data into the component for
 * the runs that take TRemoteOptions. The two async phases share no memory: the first leaves a
 * pre-signed document and a request on disk, and the second starts from the document and a reply
 * file.
 */
#include "tools/pdfdev_runs.h"

#include <cstdio>
#include <filesystem>

#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/io_stream.h"
#include "platform/process_runner.h"
#include "platform/safe_file.h"
#include "platform/text_encoding.h"
#include "signing/signer_component.h"

namespace tessolde::pdfdev {
namespace {

// The first line of a key file, so that the key never shows in the process list.
std::string ReadKey(const std::string& path) {
  // No path gives an empty key, and SetUpRemote then leaves KeyID unset. A file holding abc, CR LF
  // and def gives abc.
  if (path.empty()) return {};
  std::string text = ReadFile(path);
  const size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  return text;
}

void SetUpRemote(TsbxPDFSigner& signer, const TRemoteOptions& remote) {
  CExternalCrypto& crypto = signer.ExternalCrypto();
  if (remote.method == "pkcs1")
    crypto.Method = asmdPKCS1;
  else if (remote.method == "pkcs7")
    crypto.Method = asmdPKCS7;
  else
    throw EElException("unknown method " + remote.method + " (pkcs1 or pkcs7)");
  crypto.ExternalHashCalculation = remote.externalHash;
  crypto.KeySecret = ReadKey(remote.stateKeyPath);
  if (!crypto.KeySecret.empty()) crypto.KeyID = "pdfdev";
  crypto.Data = remote.userData;
}

void PrintWritten(const std::string& out, const char* what) {
  // file_size throws when the file is missing, so this runs after the component has written it.
  std::printf("%s: %s, %lld bytes\n", out.c_str(), what, static_cast<long long>(std::filesystem::file_size(out)));
}

// Without a level these runs make the basic CAdES level.
TSignOptions WithLevel(const TSignOptions& o) {
  // SetUpComponent throws on an empty level, so the default goes into a copy before that call.
  TSignOptions copy = o;
  if (copy.level.empty()) copy.level = "BES";
  return copy;
}

}  // namespace

int SignExternal(const TSignOptions& o, const TRemoteOptions& remote) {
  if (remote.signerProgram.empty()) throw EElException("sign-external needs --signer PROGRAM");
  TsbxPDFSigner signer;
  SetUpComponent(signer, WithLevel(o), false);
  SetUpRemote(signer, remote);
  // Set before SignExternal starts, since the value is asked for through this callback. It holds
  // remote by reference, which belongs to the caller and outlives the signer.
  signer.OnExternalSign = [&remote](TsbxPDFSigner&, const std::string&, const std::string& hashAlgorithm,
                                    const std::string& pars, const std::string& data, std::string& signedData) {
    std::string output;
    TProcessOptions options;
    options.Timeout = std::chrono::seconds(60);
    const uint32_t status = RunProcess({remote.signerProgram, hashAlgorithm, pars, data}, output, options);
    if (status != 0)
      throw EElException("the signer program ended with status " + std::to_string(status) + ": " + output);
    signedData = output;
  };
  signer.SetInputFile(o.in);
  signer.SetOutputFile(o.out);
  signer.SignExternal();
  PrintWritten(o.out, "signed");
  return 0;
}

int SignAsyncBegin(const TSignOptions& o, const TRemoteOptions& remote) {
  if (remote.requestPath.empty()) throw EElException("sign-async-begin needs --request FILE");
  TsbxPDFSigner signer;
  SetUpComponent(signer, WithLevel(o), false);
  SetUpRemote(signer, remote);
  signer.SetInputFile(o.in);
  signer.SetOutputFile(o.out);
  const std::string request = signer.SignAsyncBegin();
  // The request is written after the first phase has returned, so a phase that throws leaves no
  // new request.
  TSafeFileWriter writer(remote.requestPath);
  writer.Stream().WriteBytes(request);
  writer.Commit();
  PrintWritten(o.out, "pre-signed");
  return 0;
}

int SignAsyncEnd(const TSignOptions& o, const TRemoteOptions& remote) {
  if (remote.replyPath.empty()) throw EElException("sign-async-end needs --reply FILE");
  TsbxPDFSigner signer;
  // SetUpComponent is not used: this phase loads no signing certificate, so the anchors and time
  // stamp settings are given to the signer directly.
  SetUpRemote(signer, remote);
  for (const std::string& der : LoadAnchors(o.trustPath))
    signer.TrustedCertificates()->Add(*TsbxCertificate::FromBytes(der));
  signer.SetTimestampServer(o.tsaUrl);
  signer.Config("IgnoreTimestampFailure=" + std::string(o.ignoreTimestampFailure ? "true" : "false"));
  for (const std::string& line : o.configs) signer.Config(line);
  signer.SetInputFile(o.in);
  signer.SetOutputFile(o.out);
  signer.SignAsyncEnd(ReadFile(remote.replyPath));
  PrintWritten(o.out, "signed");
  return 0;
}

int ExtractAsyncData(const TRemoteOptions& remote) {
  TsbxPDFSigner signer;
  SetUpRemote(signer, remote);
  std::printf("%s\n", signer.ExtractAsyncData(ReadFile(remote.replyPath)).c_str());
  return 0;
}

int Update(const TSignOptions& o, int field) {
  TsbxPDFSigner signer;
  for (const std::string& der : LoadAnchors(o.trustPath))
    signer.TrustedCertificates()->Add(*TsbxCertificate::FromBytes(der));
  signer.SetPassword(Utf16ToUtf8(o.password));
  signer.SetTimestampServer(o.tsaUrl);
  signer.SetIgnoreChainValidationErrors(o.ignoreChainErrors);
  signer.SetFieldIndex(field);
  // Zero or less keeps the component's own timeouts.
  if (o.timeoutSeconds > 0) {
    signer.SocketSettings()->ConnectTimeout = o.timeoutSeconds;
    signer.SocketSettings()->Timeout = o.timeoutSeconds;
  }
  // The user's configuration lines are applied after the fixed settings above.
  for (const std::string& line : o.configs) signer.Config(line);
  signer.SetInputFile(o.in);
  signer.SetOutputFile(o.out);
  signer.Update();
  PrintWritten(o.out, "updated");
  return 0;
}

}  // namespace tessolde::pdfdev
