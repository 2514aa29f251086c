#pragma once
// A small INI file kept in memory: sections of "key=value" lines. What the program does not
// know (other sections, other keys, comments) is kept in place and written back unchanged;
// a new section or key goes after the existing ones, so a new file follows the order in
// which the values were written. Files are UTF-8 with LF line ends; a leading BOM and CR
// line ends are accepted on reading.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessolde {

class TIniFile {
 public:
  // An empty file that UpdateFile will write to path.
  explicit TIniFile(std::string path);

  // Reads path; a missing file gives an empty one. EElException naming the path when the file
  // exists but cannot be read.
  static TIniFile Load(const std::string& path);
  // Parses text as the content of a file at path.
  static TIniFile Parse(std::string path, std::string_view text);

  const std::string& FileName() const { return FPath; }

  // Section and key names compare without regard to ASCII letter case, as on the system the
  // format comes from; surrounding blanks are not part of a name or value.
  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  std::optional<std::string> Value(std::string_view section, std::string_view key) const;
  std::string ReadString(std::string_view section, std::string_view key, const std::string& defecto) const;
  // A decimal 32-bit integer with an optional sign; defecto for anything else.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t defecto) const;

  // Sets the value, keeping the key's place; a new key goes last in its section and a new
  // section last in the file. A value with blanks at either end, or enclosed in double
  // quotes, is written quoted so that it reads back as it was. A line break cannot be
  // kept in one line: it is an EElException, as is a name that would not read back.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int32_t value);

  // The file's text as UpdateFile writes it.
  std::string Text() const;
  // Writes the text to the path atomically (a temporary file renamed over it): a failure
  // leaves the file as it was. EElException naming the path on failure.
  void UpdateFile() const;

 private:
  struct TLinea {
    std::string raw;  // the line as read, for a line that is no key (comment, blank, odd)
    std::string key;  // empty for a raw line
    std::string value;
  };
  struct TSeccion {
    std::string header;  // the header line as read or written; empty for the lines before any section
    std::string name;
    std::vector<TLinea> lineas;
  };

  const TSeccion* Buscar(std::string_view section) const;
  const TLinea* Buscar(std::string_view section, std::string_view key) const;

  std::string FPath;
  std::vector<TSeccion> FSecciones;  // the first is the part before any section header
};

}  // namespace tessolde
