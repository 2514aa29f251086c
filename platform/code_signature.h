#pragma once
// The check of a downloaded program before it is started. Linux executables carry no code
// signature, so a program comes with a detached CMS signature over its exact bytes
// ("<name>.sig", DER), made by the publisher's certificate that the settings pin. The
// checked bytes are copied into a sealed memory file first, and that file is what runs:
// nothing can change the program between the check and the start.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessolde {

// Who must have signed: the pinned certificate (DER) and the publisher's name, which must
// be the certificate's common name. The certificate must allow code signing.
struct TPublisher {
  std::string certificateDER;
  std::string name;
};

// The extension of the signature file beside a program.
inline constexpr const char* kSignatureExtension = ".sig";

// A program that passed the check, held in a sealed memory file.
class TVerifiedProgram {
 public:
  TVerifiedProgram() = default;
  ~TVerifiedProgram();
  TVerifiedProgram(TVerifiedProgram&& other) noexcept;
  TVerifiedProgram& operator=(TVerifiedProgram&& other) noexcept;
  TVerifiedProgram(const TVerifiedProgram&) = delete;
  TVerifiedProgram& operator=(const TVerifiedProgram&) = delete;

  // Starts the checked bytes with argv (argv[0] is the name the program sees) and the
  // present environment, in a session of its own, detached from this process: it goes on
  // when this one ends, and leaves no zombie. Returns once it runs (exec succeeded).
  // EElException naming the program and the system's reason when it cannot be started.
  void Start(const std::vector<std::string>& argv) const;
  // The memory file (for tests): its bytes are the checked ones.
  int Fd() const { return FFd; }

 private:
  friend TVerifiedProgram VerifyProgram(const std::string&, std::string_view, const TPublisher&, int64_t);
  int FFd = -1;
  std::string FName;
};

// Reads the program at path (a regular file, not through a symbolic link; at most maxSize
// bytes) and checks signatureDER over its bytes. EElException "<name>: <reason>" when the
// publisher is not configured, the file cannot be read, the signature is empty or not
// readable, does not verify over these bytes, was made by another certificate than the
// pinned one, or the certificate lacks code signing or is not the named publisher's.
TVerifiedProgram VerifyProgram(const std::string& path, std::string_view signatureDER, const TPublisher& publisher,
                               int64_t maxSize = int64_t{256} << 20);

}  // namespace tessolde
