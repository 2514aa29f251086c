#pragma once
// What a signature needs of a time-stamp authority: a token over a digest. The signing
// layer holds this interface; the HTTP client that speaks RFC 3161 is one
// implementation, and tests can supply their own.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/errors.h"

namespace tessolde {

// The authority answered, and refused: its status (2 rejection and up) and its failure
// information as an integer whose bit n is the PKIFailureInfo's bit n (badAlg 1,
// badRequest 4, ...; 0 when it gave none).
class ETSPRefusedError : public EElException {
 public:
  ETSPRefusedError(const std::string& message, int32_t status, int32_t failureInfo)
      : EElException(message), FStatus(status), FFailureInfo(failureInfo) {}
  int32_t Status() const { return FStatus; }
  int32_t FailureInfo() const { return FFailureInfo; }
  const char* ClassName() const override { return "ETSPRefusedError"; }

 private:
  int32_t FStatus;
  int32_t FFailureInfo;
};

class TElCustomTSPClient {
 public:
  virtual ~TElCustomTSPClient() = default;
  // A time-stamp token (the DER ContentInfo of its SignedData) over digest, made with
  // hashAlgorithm (an algorithm:: identifier), already checked against the request.
  // Raises EElException on any failure: transport, refusal (ETSPRefusedError) or a reply
  // that does not verify.
  virtual std::string Timestamp(int32_t hashAlgorithm, std::string_view digest) = 0;
  // Bytes to reserve in a signature for one token of this authority.
  virtual int64_t EstimatedTokenSize() const { return 8192; }
};

}  // namespace tessolde
