/*
 * Turns a byte stream fed in pieces into UTF-8, and renders or checks stretches of text. Feed
 * holds back the first three bytes until Decide has picked the encoding from them. After that,
 * UTF-8 is appended unchanged and unchecked, while UTF-16 goes through Utf16, which pairs bytes,
 * and Unit, which pairs surrogates, to AppendUtf8. A half pair of either kind is kept between
 * calls, so Finish must follow the last Feed to flush it. EscapeForMessage and IsUtf8 keep no
 * state and work on a range of bytes.
 */
#include "chart_reader/text_decoding.h"

const char* EncodingName(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::Utf8: return "UTF-8";
    case TextEncoding::Utf8Bom: return "UTF-8 with BOM";
    case TextEncoding::Utf16Le: return "UTF-16LE";
    case TextEncoding::Utf16Be: return "UTF-16BE";
  }
  return "?";
}

void AppendUtf8(uint32_t c, std::string& out) {
  // Surrogates and values past U+10FFFF have no UTF-8 form, so U+FFFD stands in for them. U+20AC,
  // for one, takes the three-byte branch: E2 82 AC.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void TextDecoder::Feed(const char* data, size_t size, std::string& out) {
  if (!decided_) {
    // Three bytes tell every byte-order mark apart.
    const size_t take = size < 3 - head_.size() ? size : 3 - head_.size();
    head_.append(data, take);
    data += take, size -= take;
    // A stream of one or two bytes yields nothing here; its text comes out of Finish.
    if (head_.size() < 3) return;
    Decide(out);
  }
  if (PassThrough())
    out.append(data, size);
  else
    Utf16(reinterpret_cast<const unsigned char*>(data), size, out);
}

// Runs once, with up to three bytes in `head_`. A mark is dropped from the output. UTF-16 marks
// are two bytes, so the third byte is already text: after FF FE 41 the 41 waits in `odd_` for the
// next piece. Without a mark the stream counts as UTF-8.
void TextDecoder::Decide(std::string& out) {
  decided_ = true;
  const auto* b = reinterpret_cast<const unsigned char*>(head_.data());
  std::string rest;
  if (head_.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    encoding_ = TextEncoding::Utf8Bom;
  } else if (head_.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
    encoding_ = TextEncoding::Utf16Le, rest = head_.substr(2);
  } else if (head_.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
    encoding_ = TextEncoding::Utf16Be, rest = head_.substr(2);
  } else {
    encoding_ = TextEncoding::Utf8, rest = head_;
  }
  head_.clear();
  if (PassThrough())
    out += rest;
  else
    Utf16(reinterpret_cast<const unsigned char*>(rest.data()), rest.size(), out);
}

void TextDecoder::Unit(uint32_t unit, std::string& out) {
  if (high_ != 0) {
    const uint32_t high = high_;
    // Cleared before the test, so that a unit which is no low half is then handled on its own
    // below, and may itself be a high half that waits.
    high_ = 0;
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      // D83D then DE00 gives 10000 + (3D << 10) + 200 = 1F600, all in hex.
      AppendUtf8(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00), out);
      return;
    }
    AppendUtf8(0xFFFD, out);  // a lone high surrogate
  }
  if (unit >= 0xD800 && unit <= 0xDBFF)
    high_ = unit;
  else
    AppendUtf8(unit, out);  // a lone low surrogate becomes U+FFFD there
}

void TextDecoder::Utf16(const unsigned char* data, size_t size, std::string& out) {
  const bool little = encoding_ == TextEncoding::Utf16Le;
  size_t i = 0;
  // The byte left from the last piece comes first in the stream, so it is the low byte in
  // little-endian and the high one in big-endian.
  if (hasOdd_ && size > 0) {
    hasOdd_ = false;
    Unit(little ? odd_ | (data[0] << 8) : (odd_ << 8) | data[0], out);
    i = 1;
  }
  for (; i + 1 < size; i += 2)
    Unit(little ? data[i] | (data[i + 1] << 8) : (data[i] << 8) | data[i + 1], out);
  if (i < size) odd_ = data[i], hasOdd_ = true;
}

void TextDecoder::Finish(std::string& out) {
  // Must come first: deciding a short stream may itself leave an odd byte for the next line.
  if (!decided_) Decide(out);
  if (hasOdd_) AppendUtf8(0xFFFD, out), hasOdd_ = false;
  if (high_ != 0) AppendUtf8(0xFFFD, out), high_ = 0;
}

std::string EscapeForMessage(const char* begin, const char* end, size_t most) {
  static const char* const hex = "0123456789ABCDEF";
  std::string text;
  const auto* p = reinterpret_cast<const unsigned char*>(begin);
  const auto* const stop = reinterpret_cast<const unsigned char*>(end);
  // `most` counts bytes of the input, not of the escaped text. A character that begins before the
  // limit is read up to `stop`, so the cut does not split it.
  const auto* const limit = static_cast<size_t>(stop - p) > most ? p + most : stop;
  while (p < limit) {
    const unsigned char c = *p;
    if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c), ++p;
      continue;
    }
    if (c == '\t') {
      text += "\\t", ++p;
      continue;
    }
    // The length and code point of a well-formed UTF-8 sequence; 0 when it is none.
    size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    uint32_t code = n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    if (n == 0 || static_cast<size_t>(stop - p) < n) n = 0;
    for (size_t i = 1; i < n; ++i) {
      if ((p[i] & 0xC0) != 0x80) {
        n = 0;
        break;
      }
      code = code << 6 | (p[i] & 0x3F);
    }
    // Refuses overlong forms and surrogates: E0 80 AF would decode to 2F. Two-byte forms need no
    // such test, as a lead of C2 starts at 80.
    if (n != 0 && ((n == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
                   (n == 4 && (code < 0x10000 || code > 0x10FFFF))))
      n = 0;
    if (n == 0) {
      // Only one byte is passed over, so the next is judged afresh: C3 41 becomes \xC3A. ASCII
      // control characters also end here, ESC as \x1B.
      text += "\\x", text += hex[c >> 4], text += hex[c & 15], ++p;
      continue;
    }
    const bool invisible = code < 0xA0 || code == 0xAD || (code >= 0x200B && code <= 0x200F) ||
                           (code >= 0x2028 && code <= 0x202E) || (code >= 0x2060 && code <= 0x206F) ||
                           code == 0xFEFF || (code >= 0xFFF9 && code <= 0xFFFB);
    if (invisible) {
      text += "\\u{";
      for (int shift = code > 0xFFFF ? 16 : 12; shift >= 0; shift -= 4) text += hex[(code >> shift) & 15];
      text += '}';
    } else {
      text.append(reinterpret_cast<const char*>(p), n);
    }
    p += n;
  }
  if (limit < stop) text += "...";
  return text;
}

// An empty range passes. A character cut off at `end` fails, so the range must end on a character
// boundary.
bool IsUtf8(const char* begin, const char* end) {
  const auto* p = reinterpret_cast<const unsigned char*>(begin);
  const auto* stop = reinterpret_cast<const unsigned char*>(end);
  while (p < stop) {
    const unsigned c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    const size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    // 80 to C1 and F5 to FF cannot begin a character.
    if (n == 0 || static_cast<size_t>(stop - p) < n) return false;
    uint32_t code = n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (size_t i = 1; i < n; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      code = code << 6 | (p[i] & 0x3F);
    }
    // ED A0 80 has the right shape but decodes to D800, a surrogate, and is refused.
    if ((n == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) || (n == 4 && (code < 0x10000 || code > 0x10FFFF)))
      return false;
    p += n;
  }
  return true;
}
