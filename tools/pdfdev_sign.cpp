/*
 * Parses signing option texts, signs PDF documents, extends their signatures for long-term
 * validation and verifies them. Sign has two paths: with a level, SetUpComponent fills a
 * TsbxPDFSigner and RunComponent drives it; without one, Sign sets up a public-key handler itself
 * and adds the signature to the document. SetUpBackground serves both paths, while the widget's
 * other settings are made once for each. The parse functions return false on a malformed text and
 * leave the reporting to the caller. Documents made by NewDocument stay in one process-wide list
 * until the program ends.
 */
#include "tools/pdfdev_sign.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "pdf/base/bytes.h"
#include "pdf/base/errors.h"
#include "pdf/document/document.h"
#include "pdf/document/image.h"
#include "pdf/document/signature.h"
#include "pdf/document/widget_props.h"
#include "pdf/document/widget_text.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/file.h"
#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/io_stream.h"
#include "platform/safe_file.h"
#include "platform/tsp_http.h"
#include "platform/validation.h"
#include "platform/x509.h"
#include "signing/document_open.h"
#include "signing/document_verifier.h"
#include "signing/ltv_update.h"
#include "signing/pades_handler.h"
#include "signing/publickey_handler.h"
#include "signing/signer_component.h"

namespace tessolde::pdfdev {
namespace {

// A document whose work is done when the program ends: kept reachable rather than freed
// object by object (hundreds of thousands for a large file), which the exit does at once.
// The list itself is never destroyed, so the documents stay reachable to the end.
auto* const gFinished = new std::vector<TElPDFDocument*>;

// The list holds pointers, so a reference handed out stays valid when the list grows. No
// destructor runs for these documents, so closing one, as Sign does, has to be explicit.
TElPDFDocument& NewDocument() {
  return *gFinished->emplace_back(new TElPDFDocument);
}

}  // namespace

std::string ReadFile(const std::string& path) {
  // The buffer is sized from the file before one read fills it, so the whole file has to fit in
  // memory. Binary content such as DER passes unchanged.
  TFileStream file(path, TFileStream::fmOpenRead);
  std::string bytes(static_cast<size_t>(file.Size()), '\0');
  file.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

void NoteRepairs(const std::string& in, bool encryptDropped, bool rewritten, const std::vector<std::string>& repairs) {
  // The notes go to stderr, apart from the result lines that the commands print on stdout.
  for (const std::string& repair : repairs) std::fprintf(stderr, "pdfdev: %s: %s\n", in.c_str(), repair.c_str());
  if (encryptDropped)
    std::fprintf(stderr,
                 "pdfdev: %s: its /Encrypt names no encryption dictionary; read as not encrypted and left out\n",
                 in.c_str());
  if (rewritten) std::fprintf(stderr, "pdfdev: %s needed repairs; writing a full rewrite\n", in.c_str());
}

std::vector<std::string> LoadAnchors(const std::string& path) {
  std::vector<std::string> anchors;
  // No path means no anchors and no error; a caller that needs anchors, such as Ltv, checks the
  // path itself.
  if (path.empty()) return anchors;
  const std::string text = ReadFile(path);
  static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  size_t at = text.find(kBegin);
  // Without a PEM marker the whole file is taken as one certificate.
  if (at == std::string::npos) {
    TElX509Certificate cert;
    cert.LoadFromBuffer(text);
    anchors.push_back(cert.DER());
    return anchors;
  }
  // The search resumes one character past the last marker, so each marker is found once. The
  // loader is given the text from its marker to the end of the file, and so has to take the first
  // certificate it meets there.
  for (; at != std::string::npos; at = text.find(kBegin, at + 1)) {
    TElX509Certificate cert;
    cert.LoadFromBuffer(std::string_view(text).substr(at));
    anchors.push_back(cert.DER());
  }
  return anchors;
}

namespace {

// The background image of --image (JPEG) or --image-raw (RGB samples).
void SetUpBackground(const TSignOptions& o, TElPDFImage& image) {
  // The JPEG wins when both kinds of image are given. Its size comes from its data, while raw
  // samples need theirs from the options.
  if (!o.imagePath.empty()) {
    std::string data = ReadFile(o.imagePath);
    int width = 0, height = 0;
    if (!JpegSize(data, width, height)) throw EElException("not a JPEG file: " + o.imagePath);
    image.SetImageType(pitJPEG);
    image.SetWidth(width);
    image.SetHeight(height);
    image.SetData(std::move(data));
  } else {
    std::string data = ReadFile(o.rawImagePath);
    // Three bytes a pixel without padding: 10 x 20 needs exactly 600 bytes.
    if (data.size() != static_cast<size_t>(o.rawWidth) * static_cast<size_t>(o.rawHeight) * 3)
      throw EElException("a raw RGB image of " + std::to_string(o.rawWidth) + " x " + std::to_string(o.rawHeight) +
                         " has " + std::to_string(o.rawWidth * 3 * o.rawHeight) + " bytes, not " +
                         std::to_string(data.size()) + ": " + o.rawImagePath);
    image.SetImageType(pitCustom);
    image.SetWidth(o.rawWidth);
    image.SetHeight(o.rawHeight);
    image.SetData(std::move(data));
  }
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without LF ends with the text; start then passes the size and the loop stops.
    // Blank lines are dropped, so a, CR LF, LF, b gives the two lines a and b.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// The look of the visible widget: layout, turn, texts, background and pages.
void SetUpWidget(const TSignOptions& o, TElPDFSignatureWidgetProps& props) {
  // Page, place and size are not set here: Sign sets them on the same props before it calls this.
  props.UseLegacyVisualStyle = o.legacyLayout;
  props.SetRotate(o.rotate);
  if (o.allPages) props.SetShowOnAllPages(true);
  // Either text switches the automatic texts off, and the one not given becomes an empty string.
  if (o.header || o.signerInfo) {
    props.AutoText = false;
    props.Header = o.header.value_or(u"");
    // Lines given with LF are drawn as lines: the layout cuts at CR LF.
    std::u16string info;
    // A bare LF gets a CR before it, so a LF b becomes a CR LF b, while an existing CR LF stays as
    // it is. Two LF in a row become two CR LF pairs, since the last character is then LF and not
    // CR.
    for (char16_t c : o.signerInfo.value_or(u"")) {
      if (c == u'\n' && (info.empty() || info.back() != u'\r')) info += u'\r';
      info += c;
    }
    props.SignerInfo = info;
  }
  props.DateCaptionFormat = o.dateFormat;
  for (const TSignOptions::TText& t : o.texts) props.CustomText()->Add(t.text, t.x, t.y, t.size);
  if (!o.imagePath.empty() || !o.rawImagePath.empty()) {
    SetUpBackground(o, *props.Background());
    props.BackgroundStyle = pbsCustom;
  }
}

}  // namespace

std::string Quoted(const std::u16string& text) {
  std::string out = "\"";
  // Escaping byte by byte is enough: the bytes of a multi-byte UTF-8 character are all above 127,
  // so none can be mistaken for a quote or a backslash. The text a"b comes out as "a\"b".
  for (char c : Utf16ToUtf8(text)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool ParsePolicy(const std::string& text, TPAdESSignaturePolicy& policy) {
  const size_t a = text.find(',');
  // When the first comma is missing, b takes over npos from a, so one test covers both commas. A
  // third comma ends up in hex and fails the digit check there.
  const size_t b = a == std::string::npos ? a : text.find(',', a + 1);
  if (b == std::string::npos) return false;
  const std::string oid = text.substr(0, a);
  const std::string hash = text.substr(a + 1, b - a - 1);
  const std::string hex = text.substr(b + 1);
  static const std::pair<const char*, int32_t> kHashes[] = {{"SHA1", algorithm::SHA1},
                                                            {"SHA256", algorithm::SHA256},
                                                            {"SHA384", algorithm::SHA384},
                                                            {"SHA512", algorithm::SHA512}};
  int32_t alg = 0;
  // Names match exactly, in capitals. alg stays 0 when none matches, and the next check rejects
  // that.
  for (const auto& [name, id] : kHashes)
    if (hash == name) alg = id;
  if (oid.empty() || oid.find_first_not_of("0123456789.") != std::string::npos || alg == 0) return false;
  if (hex.empty() || hex.size() % 2 != 0 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return false;
  std::string digest;
  // The checks above leave whole pairs of hex digits, so stoi has no reason to throw; 0aFF gives
  // the bytes 10 and 255.
  for (size_t i = 0; i < hex.size(); i += 2) digest += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  // The digest is made just for its length: SHA-1 has 20 bytes and so needs 40 hex digits, SHA-256
  // has 32 and needs 64.
  if (digest.size() != Digest(alg, "").size()) return false;
  // policy is written after the checks have passed, so a false return leaves it as it was.
  policy = TPAdESSignaturePolicy{};
  policy.oid = oid;
  policy.hashAlgorithm = alg;
  policy.hash = digest;
  return true;
}

bool ParseRectangle(const std::string& text, int& x, int& y, int& w, int& h) {
  int* out[] = {&x, &y, &w, &h};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 4; ++i) {
    // from_chars accepts a minus sign but no leading space or plus sign, so a space after a comma
    // fails. Numbers parsed before a failure stay in the outputs, which the caller must not use
    // after false.
    const auto [next, ec] = std::from_chars(p, end, *out[i]);
    if (ec != std::errc()) return false;
    p = next;
    if (i < 3) {
      if (p == end || *p != ',') return false;
      ++p;
    }
  }
  // Nothing may follow the fourth number. The width has to be positive because SetUpComponent and
  // Sign read a width of 0 as no rectangle given.
  return p == end && w > 0 && h > 0;
}

bool ParseText(const std::string& text, TSignOptions::TText& item) {
  double* out[] = {&item.x, &item.y, &item.size};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (double* value : out) {
    const auto [next, ec] = std::from_chars(p, end, *value);
    if (ec != std::errc() || next == end || *next != ',') return false;
    p = next + 1;
  }
  // The text is all that follows the third comma, further commas included: 10,20,12,Hello, world
  // gives x 10, y 20, size 12 and the text Hello, world.
  item.text = Utf8ToUtf16(std::string_view(p, static_cast<size_t>(end - p)));
  return item.size > 0 && !item.text.empty();
}

bool ParseRawImage(const std::string& text, int& width, int& height, std::string& path) {
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int* value : {&width, &height}) {
    const auto [next, ec] = std::from_chars(p, end, *value);
    // SetUpBackground converts both sizes to size_t, where a negative one would turn into a huge
    // number, so they have to be positive here.
    if (ec != std::errc() || next == end || *next != ',' || *value <= 0) return false;
    p = next + 1;
  }
  // Commas after the second belong to the path: 640,480,a,b.rgb names the file a,b.rgb.
  path.assign(p, end);
  return !path.empty();
}

namespace {

// SetUpComponent matches the level against these names exactly and repeats them in its error
// message, so a new level goes into both places.
const std::pair<const char*, int32_t> kLevels[] = {{"Legacy", pslLegacy},
                                                   {"BES", pslBES},
                                                   {"EPES", pslEPES},
                                                   {"LTV", pslLTV},
                                                   {"DocumentTimestamp", pslDocumentTimestamp}};

}  // namespace

void SetUpComponent(TsbxPDFSigner& signer, const TSignOptions& o, bool requireKey) {
  // -1 stands for no match, so a level constant must not be negative.
  int32_t level = -1;
  for (const auto& [name, value] : kLevels)
    if (o.level == name) level = value;
  if (level < 0) throw EElException("unknown level " + o.level + " (Legacy, BES, EPES, LTV or DocumentTimestamp)");
  const auto cert = TsbxCertificate::FromFile(o.certPath, o.certPassword);
  // The external and async runs pass false: their value is made elsewhere, and the file may hold a
  // certificate alone.
  if (requireKey && !cert->Unwrap().HasPrivateKey())
    throw EElException("the certificate file holds no private key: " + o.certPath);
  signer.SetSigningCertificate(cert.get());
  const TElMemoryCertStorage& chain = cert->Unwrap().CACertificates();
  // Each CA certificate is cloned, so that the entry in the signing chain owns its copy and does
  // not depend on the local cert.
  for (int32_t i = 0; i < chain.Count(); ++i)
    signer.SigningChain()->Add(TsbxCertificate(std::shared_ptr<TElX509Certificate>(chain.Certificates(i)->Clone())));
  signer.SetPassword(Utf16ToUtf8(o.password));
  if (o.decryptionCertificates) {
    // The options hold a storage that belongs to the caller. Its certificates are exported into a
    // shared one, which the list can hold without relying on the caller's lifetime.
    auto copy = std::make_shared<TElMemoryCertStorage>();
    o.decryptionCertificates->ExportTo(*copy);
    const TsbxCertificateList list(copy, true);
    signer.SetDecryptionCertificates(&list);
  }
  for (const std::string& path : {o.trustPath})
    for (const std::string& der : LoadAnchors(path))
      signer.TrustedCertificates()->Add(*TsbxCertificate::FromBytes(der));
  signer.SetTimestampServer(o.tsaUrl);
  signer.SetIgnoreChainValidationErrors(o.ignoreChainErrors);
  // Revocation data is collected when asked, and always for LTV, which needs it.
  signer.Config("AutoCollectRevocationInfo=" + std::string(o.collectRevocation || level == pslLTV ? "true" : "false"));
  signer.Config("IgnoreTimestampFailure=" + std::string(o.ignoreTimestampFailure ? "true" : "false"));
  if (o.timeoutSeconds > 0) {
    signer.SocketSettings()->ConnectTimeout = o.timeoutSeconds;
    signer.SocketSettings()->Timeout = o.timeoutSeconds;
  }
  // An invisible widget is listed on its page too, so that every reader finds the field.
  signer.Config("SignatureOptions=AddAnnotationForInvisibleSignature");

  CPDFSignature& sig = signer.Signature()->Unwrap();
  sig.SetLevel(level);
  sig.SetReason(Utf16ToUtf8(o.reason));
  // ParsePolicy refuses an empty oid, so an empty one here means that no policy was given. The
  // component takes the hash as an algorithm name and hex text, while the options keep an
  // identifier and raw bytes.
  if (!o.policy.oid.empty()) {
    sig.SetPolicyID(o.policy.oid);
    sig.SetPolicyHashAlgorithm(AlgorithmName(o.policy.hashAlgorithm));
    sig.SetPolicyHash(UpperHex(o.policy.hash));
  }
  sig.SetInvisible(!o.visible);
  if (o.visible) {
    // The option counts pages from 1 and the component from 0, so page 1 becomes 0.
    sig.SetPage(o.page - 1);
    // The rectangle's place and size, unless the layout sizes itself or no rectangle
    // was given.
    sig.SetAutoPos(o.w == 0);
    // With a width of 200 and autoSize, the place is x, y and the layout finds the size; with a
    // width of 0 both are automatic.
    sig.SetAutoSize(o.autoSize || o.w == 0);
    sig.SetOffsetX(o.x);
    sig.SetOffsetY(o.y);
    sig.SetWidth(o.w);
    sig.SetHeight(o.h);
    signer.Config("UseLegacyVisualStyle=" + std::string(o.legacyLayout ? "true" : "false"));
    sig.SetRotate(o.rotate);
    sig.SetShowOnAllPages(o.allPages);
    // The same rules as in SetUpWidget, which serves the path without a level; a change to one
    // belongs in the other too.
    if (o.header || o.signerInfo) {
      sig.SetAutoText(false);
      sig.SetHeader(Utf16ToUtf8(o.header.value_or(u"")));
      // Lines given with LF are drawn as lines: the layout cuts at CR LF.
      std::u16string info;
      for (char16_t c : o.signerInfo.value_or(u"")) {
        if (c == u'\n' && (info.empty() || info.back() != u'\r')) info += u'\r';
        info += c;
      }
      sig.SetSignerInfo(Utf16ToUtf8(info));
    }
    sig.SetDateCaptionFormat(Utf16ToUtf8(o.dateFormat));
    for (const TSignOptions::TText& t : o.texts)
      sig.NativeSignature()->WidgetProps()->CustomText()->Add(t.text, t.x, t.y, t.size);
    if (!o.imagePath.empty() || !o.rawImagePath.empty()) {
      // SetUpBackground fills an image object, while the component takes separate values. A
      // scratch signature, part of no document, holds the image until its size and data have been
      // passed on.
      TElPDFSignature scratch(nullptr);
      SetUpBackground(o, *scratch.WidgetProps()->Background());
      const TElPDFImage& image = *scratch.WidgetProps()->Background();
      sig.SetBackgroundImageType(o.imagePath.empty() ? pwitCustom : pwitJPEG);
      sig.SetBackgroundWidth(image.Width());
      sig.SetBackgroundHeight(image.Height());
      sig.SetBackgroundData(image.Data());
      sig.SetBackgroundStyle(pwbsCustom);
    }
  }
  // The user's lines come last, so they are applied after the settings made above.
  for (const std::string& line : o.configs) signer.Config(line);
}

namespace {

// One signing run of a set-up component; prints what sign prints.
void RunComponent(TsbxPDFSigner& signer, const std::string& in, const std::string& out) {
  signer.SetInputFile(in);
  signer.SetOutputFile(out);
  // The log is read while the signer still holds this run's messages, and the exception then goes
  // on unchanged to the caller.
  try {
    signer.Sign();
  } catch (...) {
    // The engine's text is fixed ("Chain validation failed"); why is in the log.
    for (const std::string& line : SplitLines(signer.ValidationLog()))
      if (line.find(": not valid (") != std::string::npos) std::fprintf(stderr, "chain: %s\n", line.c_str());
    throw;
  }
  std::printf("%s: signed, %lld bytes\n", out.c_str(), static_cast<long long>(std::filesystem::file_size(out)));
  NoteRepairs(in, signer.InputEncryptMalformed(), signer.InputRewrittenForRepairs(), signer.InputRepairNotes());
  for (const std::string& line : SplitLines(signer.ValidationLog()))
    if (line.find("(ignored)") != std::string::npos) std::fprintf(stderr, "validation: %s\n", line.c_str());
}

int SignWithComponent(const TSignOptions& o) {
  TsbxPDFSigner signer;
  SetUpComponent(signer, o);
  RunComponent(signer, o.in, o.out);
  return 0;
}

}  // namespace

int SignFolder(const TSignOptions& o, const std::string& folder, const std::string& outFolder) {
  if (o.level.empty()) throw EElException("sign-folder needs --level: it signs through the signer component");
  std::vector<std::string> names;
  // The names are gathered before the first file is signed, so the listing is not being read while
  // outputs are written. Subfolders are not entered.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string ext = entry.path().extension().string();
    // tolower is undefined for a negative char, hence the cast. Lower case lets A.PDF count as
    // well.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (entry.is_regular_file() && ext == ".pdf") names.push_back(entry.path().filename().string());
  }
  // directory_iterator promises no order; sorting makes the order of signing and printing
  // repeatable.
  std::sort(names.begin(), names.end());
  TsbxPDFSigner signer;
  // One component serves the whole folder, so the certificate and the anchors are loaded once. A
  // file that fails ends the run with its exception, and the outputs made before it stay.
  SetUpComponent(signer, o);
  for (const std::string& name : names) RunComponent(signer, folder + "/" + name, outFolder + "/" + name);
  std::printf("%zu files signed\n", names.size());
  return 0;
}

int Sign(const TSignOptions& o) {
  if (!o.level.empty() && !o.subfilter.empty())
    throw EElException("--level and --subfilter are never combined: a level chooses its own subfilter");
  if (!o.level.empty()) return SignWithComponent(o);
  RegisterPublicKeySecurityHandler();
  TElX509Certificate cert;
  cert.LoadFromFileAuto(o.certPath, o.certPassword);
  if (!cert.HasPrivateKey()) throw EElException("the certificate file holds no private key: " + o.certPath);
  // The handler below gets the address of this storage, so the storage is declared first and
  // outlives it. The signing certificate goes in before its chain.
  TElMemoryCertStorage storage;
  storage.Add(cert.Clone());
  const TElMemoryCertStorage& chain = cert.CACertificates();
  for (int32_t i = 0; i < chain.Count(); ++i) storage.Add(*chain.Certificates(i));

  // Without a level: the public-key handler alone (a level signs through the component).
  TElPDFPublicKeySecurityHandler handler;
  handler.Initialize();
  handler.SetCertStorage(&storage);
  handler.SetIgnoreTimestampFailure(o.ignoreTimestampFailure);
  THttpLimits limits;
  // Applied to the time stamp client further down, and just when a timeout was given; otherwise
  // the client keeps its own.
  if (o.timeoutSeconds > 0) limits.connectTimeout = limits.timeout = std::chrono::seconds(o.timeoutSeconds);
  // The filter readers know signatures by; our class names are only for our registry.
  handler.SetCustomName("Adobe.PPKLite");
  const std::string subfilter = o.subfilter.empty() ? "adbe.pkcs7.detached" : o.subfilter;
  if (subfilter == "adbe.pkcs7.detached") {
    // Both PKCS#7 subfilters use this type; the detached flag tells them apart.
    handler.SetSignatureType(pstPKCS7SHA1);
    handler.SetDetached(true);
    handler.SetHashAlgorithm(algorithm::SHA256);
  } else if (subfilter == "adbe.pkcs7.sha1") {
    handler.SetSignatureType(pstPKCS7SHA1);
    handler.SetDetached(false);
    // The content is the SHA-1 digest of the ranges, and readers compare it with their
    // own digest made with the signer's algorithm: that must be SHA-1 too.
    handler.SetHashAlgorithm(algorithm::SHA1);
  } else if (subfilter == "adbe.x509.rsa_sha1") {
    // This subfilter holds a bare RSA signature, so another kind of key is refused before the
    // output is started.
    if (cert.KeyAlgorithm() != TKeyAlgorithm::RSA)
      throw EElException("adbe.x509.rsa_sha1 needs an RSA key; this certificate's key is not one");
    handler.SetSignatureType(pstX509RSASHA1);
    handler.SetHashAlgorithm(algorithm::SHA1);
  } else {
    throw EElException("unknown subfilter " + subfilter);
  }
  // These two options act in the component path, so here they are refused rather than silently
  // dropped.
  if (o.collectRevocation) throw EElException("--collect-revocation needs --level");
  if (o.ignoreChainErrors) throw EElException("--ignore-chain-errors needs --level");
  TElHTTPTSPClient tsp;
  if (!o.tsaUrl.empty()) {
    // A bare RSA signature has no CMS attributes in which a time stamp could be carried.
    if (subfilter == "adbe.x509.rsa_sha1") throw EElException("adbe.x509.rsa_sha1 carries no time stamp");
    tsp.SetURL(o.tsaUrl);
    if (o.timeoutSeconds > 0) {
      tsp.SetConnectTimeout(limits.connectTimeout);
      tsp.SetTimeout(limits.timeout);
    }
    if (!o.trustPath.empty()) tsp.AddTrustAnchorsFromFile(o.trustPath);
    handler.SetTSPClient(&tsp);
  }

  // The output starts as a copy of the input (inside the kernel), which the document
  // reads in place and appends the signature's revision to.
  TSafeFileWriter writer(o.out, o.in);
  TElPDFDocument& doc = NewDocument();
  // The document stays encrypted: what the signature adds is encrypted like the rest.
  doc.SetDecryptionMode(dmSign);
  OpenDocumentWithPassword(doc, writer.Stream(), writer.Stream(), o.password);
  TElPDFSignature* sig = doc.Signatures(doc.AddSignature());
  sig->SetHandler(&handler);
  sig->Reason = o.reason;
  sig->Invisible = !o.visible;
  // An invisible widget is listed on its page too, so that every reader finds the field.
  sig->Options.Include(psoAddAnnotationForInvisibleSignature);
  if (o.visible) {
    // The page count is known once the document is open, which is why this check comes so late.
    // Throwing here skips Commit.
    if (o.page < 1 || o.page > doc.PageInfoCount())
      throw EElException("page " + std::to_string(o.page) + " is not in the document (" +
                         std::to_string(doc.PageInfoCount()) + " pages)");
    sig->SetPage(o.page - 1);
    TElPDFSignatureWidgetProps* props = sig->WidgetProps();
    // The rectangle's place and size, unless the layout sizes itself or no rectangle
    // was given.
    props->AutoPos = o.w == 0;
    props->AutoSize = o.autoSize || o.w == 0;
    props->OffsetX = o.x;
    props->OffsetY = o.y;
    props->Width = o.w;
    props->Height = o.h;
    SetUpWidget(o, *props);
  }
  doc.Close(true);
  // The size is read after Close, when the signature's revision is in the stream, and before
  // Commit, while the writer's stream is still in use.
  const int64_t size = writer.Stream().Size();
  writer.Commit();
  std::printf("%s: signed, %lld bytes\n", o.out.c_str(), static_cast<long long>(size));
  NoteRepairs(o.in, doc.InputEncryptMalformed(), doc.RewrittenForRepairs(), doc.RepairNotes());
  return 0;
}

int Ltv(const std::string& in, const std::string& out, const std::string& trustPath, const std::u16string& password,
        int timeoutSeconds) {
  if (trustPath.empty()) throw EElException("ltv needs --trust FILE: the anchors the chains are validated against");
  TLtvOptions options;
  // The same anchors serve for every signature that the update extends.
  options.trustAnchorsDER = LoadAnchors(trustPath);
  options.timeoutSeconds = timeoutSeconds;
  const TLtvResult r = UpdateForLtv(in, out, password, options, &NewDocument());
  std::printf("%s: %d signatures extended, %lld bytes\n", out.c_str(), r.extended, static_cast<long long>(r.size));
  NoteRepairs(in, r.encryptDropped, r.rewritten, r.repairs);
  return 0;
}

int Verify(const std::string& path, const std::u16string& password, const std::string& trustPath, int timeoutSeconds) {
  TDocumentCheckOptions options;
  options.trustAnchorsDER = LoadAnchors(trustPath);
  options.timeoutSeconds = timeoutSeconds;
  bool anyInvalid = false;
  int number = 0;
  for (const TSignatureVerdict& v : VerifyDocument(path, password, options, &NewDocument())) {
    // The exit status follows v.valid alone; the chain status is printed but not looked at here.
    // One invalid signature is enough for 1, and a document without signatures gives 0.
    anyInvalid = anyInvalid || !v.valid;
    std::string why;
    for (const std::string& w : v.why) why += (why.empty() ? "" : "; ") + w;
    // The strings built inside the call live until printf returns, so their c_str pointers hold.
    // Reasons a and b are printed as (a; b), and a missing time stamp or reason leaves no gap.
    std::printf("signature %d: field %s subfilter %s integrity %s chain %s%s%s\n", ++number, Quoted(v.field).c_str(),
                v.subfilter.c_str(), v.valid ? "valid" : "invalid", ChainStatusText(v.chain),
                v.timestamp.empty() ? "" : (" timestamp " + v.timestamp).c_str(),
                why.empty() ? "" : (" (" + why + ")").c_str());
  }
  return anyInvalid ? 1 : 0;
}

}  // namespace tessolde::pdfdev
