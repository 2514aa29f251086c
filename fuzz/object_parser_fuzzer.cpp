// Reads every object of the input with the object parser and writes each one back.
// Parse errors are expected; a crash, a hang, a memory blow-up (bad_alloc is not
// caught) or a broken invariant (trap) is a finding.

#include <cstddef>
#include <cstdint>
#include <string>

#include "pdf/base/errors.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/object.h"
#include "pdf/syntax/stream.h"
#include "platform/io_stream.h"

namespace tessolde {
namespace {

// Finds "n g obj" by a plain text search, so that /Length references lead somewhere
// and the parser's loads through the loader (loops, chains, depth) are exercised.
class TFuzzFile : public TElPDFFile {
 public:
  TFuzzFile(TStream* stream, const std::string& bytes) : TElPDFFile(stream), FBytes(bytes) {}

  TElPDFIndirect* LoadObjByRef(TStream* stream, int32_t objN, int32_t genN) override {
    const std::string head = std::to_string(objN) + " " + std::to_string(genN) + " obj";
    const size_t at = FBytes.find(head);
    if (at == std::string::npos) return nullptr;
    const int64_t saved = stream->Position();
    struct Restore {
      TStream* stream;
      int64_t pos;
      ~Restore() { stream->SetPosition(pos); }
    } restore{stream, saved};
    stream->SetPosition(static_cast<int64_t>(at));
    Read1Obj(stream);
    Read1Obj(stream);
    return dynamic_cast<TElPDFIndirect*>(Read1Obj(stream));
  }

 private:
  const std::string& FBytes;
};

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace
}  // namespace tessolde

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessolde;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  TMemoryStream input(bytes);
  TFuzzFile file(&input, bytes);
  const auto total = static_cast<int64_t>(size);
  try {
    int64_t previous = -1;
    while (TElPDFObject* obj = file.Read1Obj(&input)) {
      const int64_t pos = input.Position();
      // Every read makes progress and stays inside the input.
      Check(pos > previous && pos <= total);
      Check(obj->OrigOffset() >= 0 && obj->OrigOffset() < total);
      previous = pos;
      if (auto* ind = dynamic_cast<TElPDFIndirect*>(obj)) {
        if (auto* s = dynamic_cast<TElPDFStream*>(ind->Obj())) {
          Check(s->StreamOffset() >= 0 && s->StreamSize() >= 0 && s->StreamSize() <= total - s->StreamOffset());
        }
      }
      TMemoryStream out;
      obj->Write(out);
      input.SetPosition(pos);
    }
  } catch (const EElException&) {
  }
  return 0;
}
