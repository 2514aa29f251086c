/*
 * Checks a program file against a detached signature and a configured publisher, then holds it
 * ready to start. VerifyProgram copies the file into sealed memory, checks the signature over the
 * bytes read back from there, and returns an object owning that memory's descriptor. Start
 * launches from this descriptor, not from the path, so replacing the file on disk after the check
 * does not change what runs. Failures are reported by exceptions, and the descriptor is closed on
 * the way out.
 */
#include "platform/code_signature.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/cms.h"
#include "platform/detached_start.h"
#include "platform/errors.h"
#include "platform/x509.h"

namespace tessolde {
namespace {

constexpr const char* kCodeSigning = "1.3.6.1.5.5.7.3.3";
constexpr const char* kCommonName = "2.5.4.3";

// "/opt/app/run" gives "run", a path without a slash comes back whole, and one ending in a slash
// gives an empty name.
std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

class TFd {
 public:
  explicit TFd(int fd = -1) : FFd(fd) {}
  ~TFd() {
    if (FFd >= 0) close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  // Gives the descriptor to the caller and leaves -1, so the destructor no longer closes it.
  int Release() { return std::exchange(FFd, -1); }

 private:
  int FFd;
};

// Copies the program into a memory file, sealed against every change, and returns its bytes
// as read back from that file: they are what is checked and what runs.
int SealedCopy(const std::string& path, const std::string& name, int64_t maxSize, std::string& bytes) {
  // O_NOFOLLOW makes the open fail if the last path component is a symbolic link; links in parent
  // directories are still followed.
  const TFd in(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (in.Get() < 0 || fstat(in.Get(), &st) != 0)
    throw EElException(name + ": cannot be read (" + std::strerror(errno) + ")");
  if (!S_ISREG(st.st_mode)) throw EElException(name + ": not a regular file");
  if (st.st_size > maxSize) throw EElException(name + ": larger than " + std::to_string(maxSize) + " bytes");
  // Without MFD_ALLOW_SEALING the later F_ADD_SEALS call would fail.
  TFd memory(memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (memory.Get() < 0) throw EElException(name + ": no memory file (" + std::strerror(errno) + ")");
  char buffer[65536];
  int64_t total = 0;
  for (;;) {
    const ssize_t n = read(in.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EElException(name + ": cannot be read (" + std::strerror(errno) + ")");
    if (n == 0) break;
    total += n;
    // The file can grow after fstat, so the limit is applied again to what was really read, before
    // the chunk is written.
    if (total > maxSize) throw EElException(name + ": larger than " + std::to_string(maxSize) + " bytes");
    // A write may be short: if 40000 of 65536 bytes go through, the next pass writes the remaining
    // 25536 from offset 40000.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(memory.Get(), buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) throw EElException(name + ": cannot be copied (" + std::strerror(errno) + ")");
      done += w;
    }
  }
  // Sealing comes after the last write and before the read back, so the bytes checked can no
  // longer change. F_SEAL_SEAL also fixes the set of seals itself.
  if (fcntl(memory.Get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
    throw EElException(name + ": cannot be sealed (" + std::strerror(errno) + ")");
  bytes.assign(static_cast<size_t>(total), '\0');
  for (int64_t at = 0; at < total;) {
    // The file position stands at the end after the writes, so pread is given its own offset.
    const ssize_t n = pread(memory.Get(), bytes.data() + at, static_cast<size_t>(total - at), at);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure here: an early end of file would otherwise loop forever.
    if (n <= 0) throw EElException(name + ": cannot be read back");
    at += n;
  }
  return memory.Release();
}

void CheckSignature(const std::string& name, const std::string& bytes, std::string_view signatureDER,
                    const TPublisher& publisher) {
  if (publisher.certificateDER.empty() || publisher.name.empty())
    throw EElException(name + ": no publisher is configured to check it against");
  if (signatureDER.empty()) throw EElException(name + ": the file is not signed");
  TElX509Certificate pinned;
  pinned.LoadFromBuffer(publisher.certificateDER);
  TCMSVerifier verifier;
  const TCMSResult result = verifier.Verify(signatureDER, bytes);
  if (result != TCMSResult::Valid)
    throw EElException(name + ": the signature is not valid (" + CMSResultText(result) + ")");
  // A valid signature alone does not say who signed, so the signer must also equal the configured
  // certificate; another one bearing the same name is refused.
  if (verifier.SignerCertificate() != pinned.DER())
    throw EElException(name + ": signed by another certificate than the publisher's");
  const std::vector<std::string> usages = pinned.ExtendedKeyUsages();
  if (std::find(usages.begin(), usages.end(), kCodeSigning) == usages.end())
    throw EElException(name + ": the publisher's certificate does not allow code signing");
  // With several common names the last one counts. With none this stays empty and cannot match,
  // since an empty publisher name was refused above.
  std::string commonName;
  for (const auto& [oid, value] : pinned.SubjectAttributes())
    if (oid == kCommonName) commonName = value;
  if (commonName != publisher.name)
    throw EElException(name + ": the certificate is not the publisher " + publisher.name + "'s");
}

}  // namespace

TVerifiedProgram::~TVerifiedProgram() {
  if (FFd >= 0) close(FFd);
}

TVerifiedProgram::TVerifiedProgram(TVerifiedProgram&& other) noexcept
    : FFd(std::exchange(other.FFd, -1)), FName(std::move(other.FName)) {}

TVerifiedProgram& TVerifiedProgram::operator=(TVerifiedProgram&& other) noexcept {
  if (this != &other) {
    // The descriptor already held is closed first, or it would leak when overwritten.
    if (FFd >= 0) close(FFd);
    FFd = std::exchange(other.FFd, -1);
    FName = std::move(other.FName);
  }
  return *this;
}

void TVerifiedProgram::Start(const std::vector<std::string>& argv) const {
  // A moved-from object holds -1 and ends here.
  if (FFd < 0) throw EElException("No verified program to start");
  StartDetached(argv, FFd);
}

TVerifiedProgram VerifyProgram(const std::string& path, std::string_view signatureDER, const TPublisher& publisher,
                               int64_t maxSize) {
  const std::string name = BaseName(path);
  std::string bytes;
  TVerifiedProgram program;
  program.FName = name;
  // The descriptor is stored before the check, so if CheckSignature throws, the destructor of
  // program closes it.
  program.FFd = SealedCopy(path, name, maxSize, bytes);
  CheckSignature(name, bytes, signatureDER, publisher);
  return program;
}

}  // namespace tessolde
