// The text encodings chart files come in: UTF-8 with or without a byte-order mark, and UTF-16
// in either byte order with one, as some charting platforms export by default. Everything
// after this is UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class TextEncoding { Utf8, Utf8Bom, Utf16Le, Utf16Be };
const char* EncodingName(TextEncoding encoding);

// Decodes a byte stream fed in pieces of any size; a character split between two pieces is
// carried over. The first bytes decide the encoding.
class TextDecoder {
 public:
  // Appends the UTF-8 text of `size` more bytes to `out`.
  void Feed(const char* data, size_t size, std::string& out);
  // Appends what is left at the end of the stream (an odd byte becomes U+FFFD).
  void Finish(std::string& out);
  TextEncoding Encoding() const { return encoding_; }
  bool Decided() const { return decided_; }
  // When the stream is UTF-8, the text can be used as it stands, without a copy.
  bool PassThrough() const { return decided_ && (encoding_ == TextEncoding::Utf8 || encoding_ == TextEncoding::Utf8Bom); }

 private:
  void Decide(std::string& out);
  void Utf16(const unsigned char* data, size_t size, std::string& out);
  void Unit(uint32_t unit, std::string& out);
  bool decided_ = false;
  TextEncoding encoding_ = TextEncoding::Utf8;
  std::string head_;        // the first bytes, until the encoding is decided
  unsigned char odd_ = 0;   // a UTF-16 byte waiting for its pair
  bool hasOdd_ = false;
  uint32_t high_ = 0;       // a high surrogate waiting for its low half
};

// Whether the bytes are well-formed UTF-8 (a file of a legacy code page, GBK or Windows-1252,
// is not, once it holds letters beyond ASCII).
bool IsUtf8(const char* begin, const char* end);

// Appends code point `c` as UTF-8.
void AppendUtf8(uint32_t c, std::string& out);

// Text from a user's file as a message may show it: at most `most` bytes (then "..."), with
// control characters (terminal escape codes among them), the C1 controls, byte-order marks,
// invisible format and direction characters and bytes that are not UTF-8 written as \xHH or
// \u{HHHH}, so that nothing from the file reaches a terminal raw.
std::string EscapeForMessage(const char* begin, const char* end, size_t most = 120);
