#pragma once
// What a signature needs of a time-stamp authority: a token over a digest. The signing
// layer holds this interface; the HTTP client that speaks RFC 3161 is one
// implementation, and tests can supply their own.

#include <cstdint>
#include <string>
#include <string_view>

namespace tessolde {

class TElCustomTSPClient {
 public:
  virtual ~TElCustomTSPClient() = default;
  // A time-stamp token (the DER ContentInfo of its SignedData) over digest, made with
  // hashAlgorithm (an algorithm:: identifier), already checked against the request.
  // Raises EElException on any failure: transport, refusal or a reply that does not
  // verify.
  virtual std::string Timestamp(int32_t hashAlgorithm, std::string_view digest) = 0;
  // Bytes to reserve in a signature for one token of this authority.
  virtual int64_t EstimatedTokenSize() const { return 8192; }
};

}  // namespace tessolde
