#pragma once
// Small byte-array routines shared by the parser, the writer and the containers.
// PDF data are bytes held in std::string.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text_encoding.h"

namespace tessolde {

class TStream;

// Appends to a growable buffer whose used length (count) is held apart from its size.
void AddB(std::string& buf, int64_t& count, uint8_t byte);
void AddB(std::string& buf, int64_t& count, std::string_view bytes);
// The first count bytes of the buffer as an array of exactly that length.
void NormB(const std::string& buf, int64_t count, std::string& result);
// Copies up to count bytes, clipped so that neither range runs past its array.
void ArrCpy(const std::string& src, int64_t srcIndex, std::string& dst, int64_t count, int64_t dstIndex);
bool ArrCmp(std::string_view a, std::string_view b);
void WriteArr(TStream& stream, std::string_view bytes);
void SafeWriteToStream(TStream& stream, const void* buffer, int64_t count);
// Reads up to buf.size() bytes into buf; returns the number read.
int64_t ReadArr(TStream& stream, std::string& buf);
// Three octal digits of the byte, most significant first.
std::string tooct(uint8_t byte);
// Escapes whitespace, delimiters and "#" as "#XX".
std::string FormatName(std::string_view name);
std::string FormatName(std::u16string_view name);
// Left-pads with "0" to width; a longer text keeps its last width characters.
std::string AddZeroesOrCut(std::string_view text, size_t width);
// Removes 0x00, 0x09, 0x0A, 0x0D and 0x20 from both ends.
void TrimArray(std::string& bytes);
std::string IntToByteArray(uint32_t value, bool littleEndian);

// Text <-> bytes, one byte per character (characters above 0xFF keep their low byte).
std::string BytesOfString(std::u16string_view text);
std::u16string StringOfBytes(std::string_view bytes);
// UTF-8 for paths, consoles and logs.
// Bytes as upper-case hexadecimal, two digits each.
std::string UpperHex(std::string_view bytes);
// The bytes of hexadecimal text (either letter case); empty for an odd length or a
// character that is no hex digit.
std::string DecodeHexOrEmpty(std::string_view text);

}  // namespace tessolde
